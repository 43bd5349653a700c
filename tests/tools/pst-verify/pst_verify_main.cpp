// pst-verify FILE [--dump]: checks a PST file whole (pst_verify.h); prints the
// problems found (exit 1) or "OK" (exit 0). --dump lists its nodes instead.
#include <cstdio>
#include <cstring>
#include <exception>

#include "platform/outlook/pst/pst_verify.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: pst-verify FILE [--dump]\n");
    return 2;
  }
  try {
    if (argc > 2 && std::strcmp(argv[2], "--dump") == 0) {
      std::fputs(pst_verify::DumpFile(argv[1]).c_str(), stdout);
      return 0;
    }
    pst_verify::Report r = pst_verify::VerifyFile(argv[1]);
    std::fputs(r.Text().c_str(), stdout);
    return r.ok() ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pst-verify: %s\n", e.what());
    return 2;
  }
}
