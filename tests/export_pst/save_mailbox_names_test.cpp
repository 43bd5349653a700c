// Save Mailbox's file names: the subject's first 20 characters glued to a
// number can give two items one name ("Invoice 1" + 23 and "Invoice 12" +
// 3 are both "Invoice-123"), and a second run meets the first run's files.
// Every item still gets a file of its own, numbered " (2)", " (3)", and
// nothing already on disk (a file, a dangling link, a file that appears
// while the item is written) is ever replaced, in the MSG, HTML and EML
// routes alike.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "export/item_export.h"
#include "export/item_frame.h"
#include "tests/export/export_test_util.h"

namespace {

namespace fs = std::filesystem;
using tw_export_test::ReadBytes;
using tw_export_test::ScratchDir;
using tw_export_test::WriteBytes;

struct Route {
  ItemOutputMode mode;
  const char* extension;
};
constexpr Route kRoutes[] = {{ItemOutputMode::kMsg, ".msg"}, {ItemOutputMode::kHtml, ".html"}, {ItemOutputMode::kEml, ".eml"}};

// What a written file holds of its subject: the MSG keeps it as UTF-16LE.
std::string SubjectBytes(const std::string& subject, ItemOutputMode mode) {
  if (mode != ItemOutputMode::kMsg) return subject;
  std::string utf16;
  for (char c : subject) {
    utf16 += c;
    utf16 += '\0';
  }
  return utf16;
}

// The regular files of a folder (links left out) with their bytes.
std::map<std::string, std::string> FilesIn(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.is_regular_file() && !entry.is_symlink())
      files[entry.path().filename().string()] = ReadBytes(entry.path().string());
  return files;
}

class SaveMailboxFileNames : public ::testing::Test {
 protected:
  // A context of the Save Mailbox export writing into `out` by the name rule.
  ItemExportContext Context(ItemOutputMode mode, const fs::path& out) {
    ItemExportContext context;
    context.export_kind = ExportKind::kSaveMailbox;
    context.target.mode = mode;
    const fs::path temp = dir_.path() / "temp";
    fs::create_directories(temp);
    context.temp_folder = CString::FromUtf8(temp.string());
    context.output_folder = CString::FromUtf8(out.string());
    context.output_path = SaveMailboxOutputPath(context.output_folder);
    context.log = [this](const CString& line, bool failure) {
      if (failure) failures_ += line.ToUtf8() + "\n";
    };
    return context;
  }
  // A 2010 mail without a record: its name comes from subject and number.
  static ExportItem Mail(const char* subject, int number) {
    ExportItem item;
    item.writer_kind = u"mail";
    item.subject = CString::FromUtf8(subject);
    item.running_number = number;
    return item;
  }
  ScratchDir dir_;
  std::string failures_;
};

TEST_F(SaveMailboxFileNames, colliding_names_give_distinct_files_and_nothing_on_disk_is_replaced) {
  const struct {
    const char* subject;
    int number;
    const char* name;  // the file it gets, before the extension
  } cases[] = {
      {"Invoice 1", 23, "Invoice-123"},           {"Invoice 12", 3, "Invoice-123 (2)"},
      {"Same", 5, "Same5"},                       {"Same", 5, "Same5 (2)"},
      {"Placed", 7, "Placed7 (2)"},               // an earlier file stands at "Placed7"
      {"Dangling", 8, "Dangling8 (2)"},           // a link to nothing stands at "Dangling8"
  };
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.extension);
    const fs::path out = dir_.path() / (std::string("out") + route.extension);
    fs::create_directories(out);
    const std::string ext = route.extension;
    WriteBytes((out / ("Placed7" + ext)).string(), "an earlier file");
    fs::create_symlink("/nonexistent/target", out / ("Dangling8" + ext));

    std::map<std::string, std::string> first_run;
    for (int run = 1; run <= 2; ++run) {
      // Each run has a rule (and so a book of names) of its own, as each
      // Save Mailbox run has.
      ItemExportContext context = Context(route.mode, out);
      for (const auto& c : cases)
        EXPECT_EQ(WriteExportItem(Mail(c.subject, c.number), context), ItemWriteResult::kSaved) << c.subject;
      EXPECT_EQ(context.saved, 6);
      EXPECT_EQ(failures_, "");
      const std::map<std::string, std::string> files = FilesIn(out);
      if (run == 1) {
        std::set<std::string> wanted = {"Placed7" + ext};
        for (const auto& c : cases) wanted.insert(c.name + ext);
        std::set<std::string> got;
        for (const auto& [name, bytes] : files) got.insert(name);
        EXPECT_EQ(got, wanted);
        const mode_t mask = umask(0);
        umask(mask);
        for (const auto& c : cases) {
          const auto file = files.find(c.name + ext);
          if (file == files.end()) continue;
          EXPECT_NE(file->second.find(SubjectBytes(c.subject, route.mode)), std::string::npos) << c.name;
          // The usual mode of a new file, not the work file's 0600.
          struct stat info {};
          ASSERT_EQ(stat((out / (c.name + ext)).c_str(), &info), 0);
          EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask) << c.name;
        }
        // "Invoice 1" is a part of "Invoice 12": the first file holds only the first.
        EXPECT_EQ(files.at("Invoice-123" + ext).find(SubjectBytes("Invoice 12", route.mode)), std::string::npos);
        first_run = files;
      } else {
        // The second run adds six files of its own and leaves the first
        // run's as they were.
        EXPECT_EQ(files.size(), first_run.size() + 6);
        for (const auto& [name, bytes] : first_run) {
          const auto still = files.find(name);
          ASSERT_NE(still, files.end()) << name;
          EXPECT_TRUE(still->second == bytes) << name << " was replaced";
        }
      }
    }
    EXPECT_EQ(ReadBytes((out / ("Placed7" + ext)).string()), "an earlier file");
    EXPECT_TRUE(fs::is_symlink(out / ("Dangling8" + ext)));
    EXPECT_EQ(fs::read_symlink(out / ("Dangling8" + ext)), fs::path("/nonexistent/target"));
    for (const auto& entry : fs::directory_iterator(out))
      EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos) << "a work file was left behind";
  }
}

// The name is free when the rule hands it out and taken a moment later
// (another program, another run into the same folder): the item goes to
// the rule's next name and the other file stays whole.
TEST_F(SaveMailboxFileNames, a_name_taken_while_the_item_is_written_is_left_to_its_owner) {
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.extension);
    const fs::path out = dir_.path() / (std::string("race") + route.extension);
    fs::create_directories(out);
    ItemExportContext context = Context(route.mode, out);
    const auto rule = context.output_path;
    bool raced = false;
    context.output_path = [&](const ExportItem& item, const CString& extension) {
      const CString path = rule(item, extension);
      if (!raced) WriteBytes(path.ToUtf8(), "the other writer's file");
      raced = true;
      return path;
    };
    ASSERT_EQ(WriteExportItem(Mail("Race", 1), context), ItemWriteResult::kSaved) << failures_;
    const std::string ext = route.extension;
    EXPECT_TRUE(ReadBytes((out / ("Race1" + ext)).string()) == "the other writer's file");
    const std::string mine = ReadBytes((out / ("Race1 (2)" + ext)).string());
    EXPECT_NE(mine.find(SubjectBytes("Race", route.mode)), std::string::npos);
    EXPECT_EQ(FilesIn(out).size(), 2u);
  }
}

}  // namespace
