// Tarnwell Exchange Recovery: the program a user starts. It reads no
// command-line arguments and keeps no settings between runs.
#include "app/EDBExportApp.h"
#include "platform/base/paths.h"
#include "platform/outlook/pst/backend/pst_backend.h"
#include "res/resources.h"

int main(int argc, char** argv) {
  // The start folder is where status pages go; record it before anything
  // can change the working folder.
  GetStartFolder();
  tw_res::InstallResources();
  // The Outlook stand-in writes PST files through our engine.
  InstallPstBackend();
  CEDBExportApp app;
  return tw_ui::RunApp(argc, argv);
}
