// PST exports into a destination that fills up part-way (a small file
// system of its own, mounted in a private namespace where the machine
// allows one): every PST the run leaves passes our verifier, and each
// mailbox's files hold exactly the items the run counted saved: its items
// in a run with room, less those it said failed. The PST writer runs in the
// sibling program for Save Mailbox and in this process for the list export;
// both are run here through export-run.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "tests/export/export_test_util.h"
#include "tests/store/store_test_support.h"

namespace {

namespace fs = std::filesystem;
using tw_export_test::Quote;
using tw_export_test::RunCommand;

const std::string kTools = std::string(TARNWELL_BINARY_DIR) + "/tests/tools/";
const std::string kExportRun = kTools + "export-run/export-run";
const std::string kPstVerify = kTools + "pst-verify/pst-verify";

struct RunResult {
  std::string said;
  int saved = -1;                         // from the end line
  std::map<std::string, int> failed;      // mailbox -> items said failed
  std::map<std::string, int> in_psts;     // mailbox -> items its PSTs hold
  std::string verifier_problems;          // files pst-verify refused, with why
};

// A list export writes one mailbox's items: counted under this name.
const std::string kListedMailbox = "(listed)";

// A split file's name is the mailbox's with "(n)" after it.
std::string WithoutSplitNumber(const std::string& name) {
  return std::regex_replace(name, std::regex(R"(\(\d+\)$)"), "");
}

// The mailbox a PST of Save Mailbox belongs to: "name.pst" or "name(n).pst".
std::string MailboxOfPst(const fs::path& pst, bool list) {
  return list ? kListedMailbox : WithoutSplitNumber(pst.stem().string());
}

// The items said failed, per mailbox: a line per item, or one line with
// the count for all a file should have held.
std::map<std::string, int> FailedPerMailbox(const std::string& said) {
  std::map<std::string, int> failed;
  std::string mailbox = kListedMailbox;
  std::istringstream lines(said);
  const std::regex mailbox_line(R"(MailBoxName: (.*)<br>)");
  const std::regex not_written(R"(: (\d+) items not written)");
  std::smatch m;
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_search(line, m, mailbox_line)) mailbox = WithoutSplitNumber(m[1]);
    if (line.rfind("! Failed: ", 0) != 0) continue;
    failed[mailbox] += std::regex_search(line, m, not_written) ? std::stoi(m[1]) : 1;
  }
  return failed;
}

// Every PST below dest, through the verifier: the items each mailbox's
// files hold, and the files it refuses.
void ReadPsts(const fs::path& dest, bool list, RunResult& result) {
  const std::regex counts(R"(messages (\d+),)");
  for (const auto& entry : fs::recursive_directory_iterator(dest)) {
    if (entry.path().extension() != ".pst") continue;
    std::string report;
    const int rc = RunCommand(Quote(kPstVerify) + " " + Quote(entry.path().string()) + " 2>&1", &report);
    if (rc != 0) result.verifier_problems += entry.path().string() + ":\n" + report;
    std::smatch m;
    if (std::regex_search(report, m, counts)) result.in_psts[MailboxOfPst(entry.path(), list)] += std::stoi(m[1]);
  }
}

// export-run into dest; with fs_size set, dest is the root of a file
// system of that size, and what it holds is copied out to kept for reading.
RunResult Export(const std::string& mode, const std::string& options, const fs::path& dest, const fs::path& kept,
                 const std::string& fs_size) {
  RunResult result;
  const std::string edb = tw_store_test::SampleFile("store-2010-private");
  const std::string run = "timeout 600 " + Quote(kExportRun) + " " + Quote(edb) + " 2010 " + mode + " " +
                          Quote(dest.string()) + options;
  fs::create_directories(dest);
  if (fs_size.empty()) {
    RunCommand(run + " 2>&1", &result.said);
  } else {
    fs::create_directories(kept);
    const std::string script = "mount -t tmpfs -o size=" + fs_size + " tmpfs " + Quote(dest.string()) + " && " + run +
                               "; cp -a " + Quote(dest.string()) + "/. " + Quote(kept.string());
    RunCommand("unshare -Urm sh -c " + Quote(script) + " 2>&1", &result.said);
  }
  std::smatch m;
  if (std::regex_search(result.said, m, std::regex(R"(end: .*?(\d+) items saved)"))) result.saved = std::stoi(m[1]);
  result.failed = FailedPerMailbox(result.said);
  ReadPsts(fs_size.empty() ? dest : kept, mode.rfind("list-", 0) == 0, result);
  return result;
}

TEST(FullDiskPst, every_pst_a_refused_write_leaves_passes_the_verifier_and_holds_the_items_counted_saved) {
  if (!fs::exists(kExportRun) || !fs::exists(kPstVerify)) GTEST_SKIP() << "export-run or pst-verify is not built";
  std::string said;
  if (RunCommand("unshare -Urm true 2>&1", &said) != 0)
    GTEST_SKIP() << "no private mount namespace here, the full disk cannot be made: " << said;
  tw_export_test::ScratchDir scratch;
  struct Case {
    std::string mode;
    std::string options;
    const char* fs_size;  // fills up part-way through the items
  };
  // "Дмитрий", whose Inbox holds the larger items.
  const std::string inbox = Quote("\xD0\x94\xD0\xBC\xD0\xB8\xD1\x82\xD1\x80\xD0\xB8\xD0\xB9/Top of Information Store/Inbox");
  int number = 0;
  for (const Case& c : {Case{"save-pst", "", "600k"}, Case{"save-pst", " --split-bytes 400000", "700k"},
                        Case{"list-pst", " --folder " + inbox, "160k"}}) {
    SCOPED_TRACE(c.mode + c.options + " on " + c.fs_size);
    const fs::path at = scratch.path() / std::to_string(++number);
    const RunResult roomy = Export(c.mode, c.options, at / "roomy", {}, "");
    ASSERT_EQ(roomy.verifier_problems, "");
    ASSERT_NE(roomy.said.find("end: Save Successfully"), std::string::npos) << roomy.said;
    const RunResult full = Export(c.mode, c.options, at / "full", at / "kept", c.fs_size);
    EXPECT_NE(full.said.find("end: Save completed with errors: "), std::string::npos) << full.said;
    EXPECT_EQ(full.verifier_problems, "");
    int held = 0;
    for (const auto& [mailbox, items] : roomy.in_psts) {
      const auto in = full.in_psts.find(mailbox);
      const int kept = in == full.in_psts.end() ? 0 : in->second;
      const auto failed = full.failed.find(mailbox);
      EXPECT_EQ(kept + (failed == full.failed.end() ? 0 : failed->second), items) << mailbox << "\n" << full.said;
      held += kept;
    }
    EXPECT_EQ(held, full.saved) << full.said;
    EXPECT_GT(full.failed.size(), 0u) << "the file system never filled up: " << full.said;
  }
}

}  // namespace
