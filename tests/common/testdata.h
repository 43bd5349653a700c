// Where the tests find their inputs: the shared folder of real Windows and
// Outlook files beside the checkout, and a fresh scratch folder per test.
#pragma once
#include <filesystem>
#include <string>
#include <gtest/gtest.h>

namespace tw_test {

// The shared test data folder, or an empty path when it is absent.
inline std::filesystem::path TestDataDir() {
  std::filesystem::path dir(TARNWELL_TESTDATA_DIR);
  std::error_code ec;
  return std::filesystem::is_directory(dir, ec) ? dir : std::filesystem::path();
}

// A fresh, empty scratch folder under the build tree, unique per test case.
inline std::filesystem::path ScratchDir() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "scratch";
  for (char& c : name) if (c == '/') c = '_';
  std::filesystem::path dir = std::filesystem::path(TARNWELL_BINARY_DIR) / "test-scratch" / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace tw_test

// Skips the current test with a message when the shared test data is absent.
#define TW_REQUIRE_TESTDATA(subpath)                                              \
  do {                                                                            \
    if (tw_test::TestDataDir().empty() ||                                         \
        !std::filesystem::exists(tw_test::TestDataDir() / (subpath)))             \
      GTEST_SKIP() << "shared test data not found: ../shared/testdata/" << (subpath); \
  } while (0)
