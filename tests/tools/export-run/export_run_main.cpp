#include "tests/tools/export-run/export_run.h"

int main(int argc, char** argv) { return ExportRunMain(argc, argv); }
