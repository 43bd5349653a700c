// Shared set-up of the headless shell tests: the program's resources, the
// scripted services double (message boxes recorded, pickers answered from a
// queue) and a scratch working folder for the status pages.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/base/paths.h"
#include "platform/base/services.h"
#include "res/resources.h"

namespace tw_app_test {

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tw_res::InstallResources();
    SetServices(&services);
  }
  void TearDown() override { SetServices(nullptr); }
  ScriptedServices services;
};

inline std::string ReadAll(const std::filesystem::path& path) {
  std::string out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    std::fclose(f);
  }
  return out;
}

inline CString U(const std::filesystem::path& path) { return CString::FromUtf8(path.string()); }

}  // namespace tw_app_test
