// Whole list export runs on the store samples of both layouts, headless:
// a folder is scanned and listed as the program lists it, every row is
// checked, and the run writes into a scratch destination. Every output is
// read back by an independent reader; every row is either written or
// logged as skipped or failed; no name leaves the destination or
// overwrites anything; the end message comes once and says success only
// when nothing failed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/folder_opens.h"
#include "common/other_process.h"
#include "edbwriter/edb_writer.h"
#include "edbwriter/store_layouts.h"
#include "edbwriter/store_samples.h"
#include "export/end_message.h"
#include "export/files/list_export_run.h"
#include "export/files/list_row_items.h"
#include "export/item_work_files.h"
#include "store/attachment_spool.h"
#include "util/spool_lock.h"
#include "util/util_globals.h"
#include "export/item_dates.h"
#include "platform/base/held_folder.h"
#include "platform/outlook/pst/backend/pst_backend.h"
#include "store/folder_listing.h"
#include "store/store_globals.h"
#include "tests/export/export_test_util.h"
#include "tests/export_files/checked_rows.h"
#include "tests/store/store_test_support.h"
#include "tests/tools/pst-verify/pst_verify.h"
#include "tests/tools/store-dump/store_dump.h"

namespace {

namespace fs = std::filesystem;
using tw_export_test::HaveProgram;
using tw_export_test::HavePython;
using tw_export_test::Quote;
using tw_export_test::ReadBytes;
using tw_export_test::RunCommand;
using tw_export_test::ScratchDir;
using tw_export_test::WriteBytes;

// A sample scanned and one of its folders listed, every row checked.
class ListedFolder {
 public:
  struct EdbFile {
    std::string path;
  };
  ListedFolder(const std::string& sample, const char* layout, const CString& folder_name)
      : ListedFolder(EdbFile{tw_store_test::SampleFile(sample)}, layout, folder_name) {}
  ListedFolder(const EdbFile& edb, const char* layout, const CString& folder_name) {
    InstallPstBackend();
    scan_.Run(CString::FromUtf8(edb.path), CString::FromUtf8(layout));
    layout_ = CString::FromUtf8(layout);
    CMainDlgMembers& dialog = scan_.Dialog();
    const HTREEITEM mailbox = dialog.m_wndTree.GetChildItem(dialog.m_hRootItem);
    folder_ = mailbox ? Find(mailbox, folder_name) : nullptr;
    if (!folder_) return;
    g_SelectedTreeItem = folder_;
    LoadFolderItems(&dialog, folder_);
  }

  bool Ok() { return folder_ != nullptr && scan_.Dialog().m_wndList.GetItemCount() > 0; }

  // The settings the dialog takes at Start, every row checked.
  ListExportSettings Settings(ListExportMode mode, const std::string& chosen_folder) {
    return CheckedRowsSettings(scan_.Dialog(), folder_, mode, layout_, CString::FromUtf8(chosen_folder), scan_.Folder());
  }

 private:
  HTREEITEM Find(HTREEITEM parent, const CString& name) {
    const CTreeCtrl& tree = scan_.Dialog().m_wndTree;
    for (HTREEITEM child = tree.GetChildItem(parent); child; child = tree.GetNextSiblingItem(child)) {
      if (tree.GetItemText(child) == name) return child;
      if (HTREEITEM below = Find(child, name)) return below;
    }
    return nullptr;
  }

  tw_store_dump::HeadlessScan scan_;
  CString layout_;
  HTREEITEM folder_ = nullptr;
};

struct RunRecord {
  ListExportResult result;
  std::vector<std::pair<std::string, bool>> lines;  // text, red
  std::vector<std::string> end_messages;
  int skipped_lines = 0, failed_lines = 0;
};

// `on_line` sees each log line as it is logged.
RunRecord RunExport(const ListExportSettings& settings, int abort_value = 0,
                    const std::function<void(const std::string&)>& on_line = nullptr) {
  RunRecord record;
  ListExportCallbacks callbacks;
  callbacks.log = [&](const CString& line, std::uint32_t colour) {
    const bool red = colour == kListLogFailureColour;
    record.lines.emplace_back(line.ToUtf8(), red);
    if (on_line) on_line(record.lines.back().first);
    if (red && line.Left(9) == u"Skipped: ") ++record.skipped_lines;
    if (red && line.Left(8) == u"Failed: ") ++record.failed_lines;
  };
  callbacks.end_message = [&](const CString& message, const CString&) {
    record.end_messages.push_back(message.ToUtf8());
  };
  const std::atomic<int> abort{abort_value};
  record.result = RunListExport(settings, callbacks, abort);
  return record;
}

std::string LogText(const RunRecord& record) {
  std::string text;
  for (const auto& [line, red] : record.lines) text += (red ? "! " : "  ") + line + "\n";
  return text;
}

// Every regular file below `root`, with its extension.
std::vector<fs::path> FilesBelow(const fs::path& root, const std::string& extension = "") {
  std::vector<fs::path> files;
  std::error_code ec;
  if (!fs::exists(root, ec)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root, ec))
    if (entry.is_regular_file() && (extension.empty() || entry.path().extension() == extension))
      files.push_back(entry.path());
  return files;
}

bool Inside(const fs::path& root, const fs::path& path) {
  const std::string r = fs::weakly_canonical(root).string() + "/";
  return fs::weakly_canonical(path).string().rfind(r, 0) == 0;
}

// The independent reader's verdict on one output ("" when it reads).
std::string ReadBack(ListExportMode mode, const fs::path& file) {
  std::string out;
  switch (mode) {
    case ListExportMode::kEml: {
      const auto fields = tw_export_test::ReadEmlWithPython(file.string());
      const auto error = fields.find("error");
      return error == fields.end() ? "" : error->second;
    }
    case ListExportMode::kMsg:
      if (RunCommand("/usr/bin/python3 -c " +
                         Quote("import sys, olefile\n"
                               "o = olefile.OleFileIO(sys.argv[1])\n"
                               "assert o.exists('__properties_version1.0'), 'no property stream'\n") +
                         " " + Quote(file.string()),
                     &out) != 0)
        return out;
      return "";
    case ListExportMode::kHtml:
      if (RunCommand("/usr/bin/python3 -c " +
                         Quote("import sys, html.parser\n"
                               "p = html.parser.HTMLParser()\n"
                               "p.feed(open(sys.argv[1], encoding='utf-8', errors='strict').read())\n"
                               "p.close()\n") +
                         " " + Quote(file.string()),
                     &out) != 0)
        return out;
      return "";
    default:
      return "";
  }
}

const char* ModeName(ListExportMode mode) {
  switch (mode) {
    case ListExportMode::kEml: return "eml";
    case ListExportMode::kPst: return "pst";
    case ListExportMode::kMsg: return "msg";
    case ListExportMode::kHtml: return "html";
    case ListExportMode::kAttachments: return "att";
  }
  return "?";
}

struct LayoutSample {
  const char* sample;
  const char* layout;
};
constexpr LayoutSample kSamples[] = {{"store-2007-private", "2007"}, {"store-2010-private", "2010"}};

// The number of items in folder `folder` of the PST as pffexport sees
// them (readpst must open the file too); -1 when neither reader is there,
// -2 when the file does not open.
int PstItemCount(const fs::path& pst, const std::string& folder = "Inbox") {
  std::string out;
  ScratchDir into;
  if (HaveProgram("readpst") &&
      RunCommand("readpst -q -e -o " + Quote(into.path().string()) + " " + Quote(pst.string()), &out) != 0)
    return -2;
  if (!HaveProgram("pffexport")) return -1;
  const std::string target = (into.path() / "pff").string();
  if (RunCommand("pffexport -q -t " + Quote(target) + " " + Quote(pst.string()), &out) != 0) return -2;
  int items = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::path(target + ".export") / "Top of Personal Folders" / folder, ec))
    if (entry.is_directory()) ++items;
  return items;
}

// Every checked row of the Inbox (all item kinds) in each file mode and
// in the list PST: the outputs are the checked rows minus the logged
// skips and failures, each output reads back, the end message comes once.
TEST(ListExportRun, every_checked_row_is_written_or_logged_with_its_reason) {
  if (!HavePython()) GTEST_SKIP() << "python3 missing: the outputs cannot be read back";
  std::string report;
  for (const LayoutSample& s : kSamples) {
    ListedFolder folder(s.sample, s.layout, u"Inbox");
    ASSERT_TRUE(folder.Ok()) << s.sample;
    for (ListExportMode mode : {ListExportMode::kEml, ListExportMode::kMsg, ListExportMode::kHtml, ListExportMode::kPst}) {
      SCOPED_TRACE(std::string(s.sample) + " " + ModeName(mode));
      ScratchDir dest;
      const ListExportSettings settings = folder.Settings(mode, dest.path().string());
      const RunRecord run = RunExport(settings);
      const int rows = static_cast<int>(settings.rows.size());
      ASSERT_EQ(run.end_messages.size(), 1u) << LogText(run);
      EXPECT_EQ(run.result.saved + run.result.skipped + run.result.failed, rows) << LogText(run);
      EXPECT_EQ(run.skipped_lines, run.result.skipped) << LogText(run);
      EXPECT_GE(run.failed_lines, run.result.failed) << LogText(run);
      EXPECT_EQ(run.end_messages[0],
                ExportEndMessage(ExportCounts{run.result.saved, run.result.failed, run.result.skipped, 0}).ToUtf8());
      EXPECT_EQ(run.result.failed, 0) << LogText(run);
      const fs::path out = run.result.destination.ToUtf8();
      ASSERT_TRUE(Inside(dest.path(), out)) << out;
      if (mode == ListExportMode::kPst) {
        ASSERT_FALSE(run.result.pst_path.IsEmpty()) << LogText(run);
        EXPECT_EQ(fs::path(run.result.pst_path.ToUtf8()).filename(), "List-MailBox.pst");
        const int items = PstItemCount(run.result.pst_path.ToUtf8());
        EXPECT_NE(items, -2) << "the list PST does not open";
        if (items >= 0) {
          EXPECT_EQ(items, run.result.saved);
        }
      } else {
        const std::string extension = std::string(".") + ModeName(mode);
        const auto files = FilesBelow(dest.path(), extension);
        EXPECT_EQ(static_cast<int>(files.size()), rows - run.skipped_lines - run.result.failed) << LogText(run);
        for (const fs::path& file : files) {
          EXPECT_TRUE(Inside(out, file)) << file;
          EXPECT_EQ(ReadBack(mode, file), "") << file;
        }
      }
      report += std::string(s.sample) + " " + ModeName(mode) + ": " + std::to_string(run.result.saved) + " saved, " +
                std::to_string(run.result.skipped) + " skipped, " + std::to_string(run.result.failed) + " failed of " +
                std::to_string(rows) + "\n";
    }
  }
  // What the writers make of the Inbox (kinds the mode has no writer for
  // show up as skipped; exact counts per kind: tests/export_counts).
  std::printf("%s", report.c_str());
}

// Each .eml below `root`: its subject and the "name|address" of every
// mailbox of From, To, Cc and Bcc (";"-joined), as Python's email reads
// them.
struct MailAddresses {
  std::string subject, from, to, cc, bcc;
};
std::vector<MailAddresses> ReadMailAddresses(const fs::path& root) {
  static const char* kScript = R"PY(
import sys, email.policy
from email.parser import BytesParser
for path in sys.argv[1:]:
    with open(path, 'rb') as f:
        msg = BytesParser(policy=email.policy.default).parse(f)
    fields = [str(msg['subject'] or '')]
    for key in ('from', 'to', 'cc', 'bcc'):
        h = msg[key]
        fields.append(';'.join('%s|%s' % (a.display_name, a.addr_spec) for a in (h.addresses if h is not None else ())))
    print('\t'.join(f.encode('utf-8', 'surrogateescape').hex() for f in fields))
)PY";
  std::string command = "/usr/bin/python3 -c " + Quote(kScript);
  for (const fs::path& file : FilesBelow(root, ".eml")) command += " " + Quote(file.string());
  std::string out;
  std::vector<MailAddresses> mails;
  EXPECT_EQ(RunCommand(command, &out), 0) << out;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::istringstream cells(line);
    std::string cell;
    while (std::getline(cells, cell, '\t')) {
      std::string text;
      for (size_t i = 0; i + 1 < cell.size(); i += 2) text += static_cast<char>(std::stoi(cell.substr(i, 2), nullptr, 16));
      fields.push_back(text);
    }
    fields.resize(5);
    mails.push_back({fields[0], fields[1], fields[2], fields[3], fields[4]});
  }
  return mails;
}

std::string PeopleText(const std::vector<tw_store_samples::Person>& people) {
  std::string text;
  for (const auto& person : people)
    text += (text.empty() ? "" : ";") + CString(person.name).ToUtf8() + "|" + CString(person.address).ToUtf8();
  return text;
}

// The 2007 sample written again with the "To: " header line of every mail
// to two or more recipients folded after each comma (the listing keeps a
// field's first line only).
std::string FoldedToLineDatabase() {
  tw_edbw::Database db = tw_store_samples::StoreDatabase("store-2007-private");
  tw_edbw::Table* msg = db.FindTable("Msg");
  EXPECT_NE(msg, nullptr);
  int folded = 0;
  for (const auto& mailbox : tw_store_samples::StoreSample("store-2007-private").mailboxes)
    for (const tw_store_samples::Folder* folder : tw_store_samples::AllFolders(mailbox))
      for (const tw_store_samples::Item* item : folder->ListedItems()) {
        if (!msg || item->kind != "mail" || item->to.size() < 2) continue;
        std::u16string headers = item->transport_headers;
        const size_t to = headers.find(u"\r\nTo: ");
        const size_t end = headers.find(u"\r\n", to + 2);
        for (size_t comma = headers.find(u", ", to); comma < end; comma = headers.find(u", ", comma)) {
          headers.replace(comma, 2, u",\r\n ");
          comma += 4;
        }
        const tw_edbw::Bytes stored = tw_edbw::Utf16(item->transport_headers).data;
        for (tw_edbw::Row& row : msg->rows)
          for (tw_edbw::Cell& cell : row)
            if (cell.column.name == "S7d" && cell.value.data == stored) {
              cell.value = tw_edbw::Utf16(headers).Long();
              ++folded;
            }
      }
  EXPECT_GE(folded, 1);
  return tw_store_test::WriteFile(db, "folded-to-line-2007.edb");
}

// The list export writes a 2007 mail's sender and recipients as its list
// row shows them, and nothing of the sample is lost: a recipient named
// with a comma ("Smith, John", which the row keeps without its quotes)
// stays one whole mailbox, a mail sent by the mailbox's owner (whose row
// shows the owner's name alone) keeps the sender's address, and a folded
// To line keeps the recipients of its further lines.
TEST(ListExportRun, eml_of_a_2007_mail_names_the_sender_and_every_recipient_of_the_sample) {
  if (!HavePython()) GTEST_SKIP() << "python3 missing: the outputs cannot be read back";
  const tw_store_samples::Store& sample = tw_store_samples::StoreSample("store-2007-private");
  int checked = 0;
  for (const std::string& edb : {tw_store_test::SampleFile("store-2007-private"), FoldedToLineDatabase()})
    for (const char16_t* folder_name : {u"Inbox", u"Sent Items"}) {
      SCOPED_TRACE(edb + " " + CString(folder_name).ToUtf8());
      ListedFolder folder(ListedFolder::EdbFile{edb}, "2007", folder_name);
      ASSERT_TRUE(folder.Ok());
      ScratchDir dest;
      const RunRecord run = RunExport(folder.Settings(ListExportMode::kEml, dest.path().string()));
      EXPECT_EQ(run.result.failed, 0) << LogText(run);
      const std::vector<MailAddresses> mails = ReadMailAddresses(dest.path());
      EXPECT_EQ(static_cast<int>(mails.size()), run.result.saved);
      for (const MailAddresses& mail : mails) {
        // Both mailboxes hold mails of one subject: the one whose sender and
        // recipients all agree is the match.
        std::string wanted;
        bool matched = false;
        for (const auto& mailbox : sample.mailboxes)
          for (const tw_store_samples::Folder* f : tw_store_samples::AllFolders(mailbox))
            for (const tw_store_samples::Item* item : f->ListedItems()) {
              if (item->kind != "mail" || CString(item->FullSubject()).ToUtf8() != mail.subject) continue;
              const std::string from = PeopleText({item->sender}), to = PeopleText(item->to),
                                cc = PeopleText(item->cc), bcc = PeopleText(item->bcc);
              matched = matched || (mail.from == from && mail.to == to && mail.cc == cc && mail.bcc == bcc);
              wanted += "\n  from " + from + " to " + to + " cc " + cc + " bcc " + bcc;
            }
        EXPECT_TRUE(matched) << mail.subject << ": from " << mail.from << " to " << mail.to << " cc " << mail.cc
                             << " bcc " << mail.bcc << "\nthe sample:" << wanted;
        ++checked;
      }
    }
  EXPECT_GE(checked, 10);
}

// "att" mode: one folder per row with attachments, every attachment's
// bytes as stored, hostile names and subjects kept inside the destination
// and never overwriting each other or an earlier run's files.
TEST(ListExportRun, attachment_mode_keeps_every_attachment_inside_the_destination) {
  for (const LayoutSample& s : kSamples) {
    SCOPED_TRACE(s.sample);
    ListedFolder folder(s.sample, s.layout, u"Inbox");
    ASSERT_TRUE(folder.Ok());
    ScratchDir dest;
    ListExportSettings settings = folder.Settings(ListExportMode::kAttachments, dest.path().string());
    // Hostile subjects on the rows with attachments (the row's subject names
    // the folder), two of them the same.
    const char* hostile[] = {"../../evil", "a/b", "\xF0\x9F\x98\x80 emoji", "same", "same"};
    int with_attachments = 0, renamed = 0;
    for (ListExportRow& row : settings.rows) {
      if (row.att != u"true") continue;
      ++with_attachments;
      if (renamed < 5) row.subject = CString::FromUtf8(hostile[renamed++]);
      else if (renamed++ == 5) row.subject = CString(std::u16string(300, u'L'));
    }
    ASSERT_GE(with_attachments, 3);
    const RunRecord first = RunExport(settings);
    ASSERT_EQ(first.end_messages.size(), 1u);
    // Rows without attachments have nothing to write in this mode: no line, no count.
    EXPECT_EQ(first.result.saved + first.result.skipped + first.result.failed, with_attachments) << LogText(first);
    EXPECT_EQ(first.lines.size(), static_cast<size_t>(with_attachments)) << LogText(first);
    EXPECT_EQ(first.result.failed, 0) << LogText(first);
    EXPECT_EQ(first.end_messages[0], ExportEndMessage(ExportCounts{first.result.saved, 0, first.result.skipped, 0}).ToUtf8());
    const fs::path out = first.result.destination.ToUtf8();
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(out)) folders.push_back(entry.path());
    EXPECT_EQ(static_cast<int>(folders.size()), first.result.saved) << LogText(first);
    EXPECT_EQ(first.result.saved, with_attachments) << LogText(first);
    for (const fs::path& made : folders) {
      EXPECT_TRUE(Inside(out, made)) << made;
      EXPECT_LE(made.filename().string().size(), 255u);
    }
    // Nothing next to the destination's top folder: nothing escaped.
    std::vector<fs::path> top;
    for (const auto& entry : fs::directory_iterator(dest.path())) top.push_back(entry.path().filename());
    EXPECT_EQ(top, std::vector<fs::path>{"Tarnwell"});
    // The attachments read back as the sample stored them.
    std::multiset<std::string> expected, written;
    for (const auto& mailbox : tw_store_samples::StoreSample(s.sample).mailboxes) {
      const auto* inbox = tw_store_samples::FindFolder(mailbox, u"Inbox");
      if (!inbox) continue;
      for (const auto* item : inbox->ListedItems())
        for (const auto& attachment : item->attachments) expected.insert(attachment.bytes);
      break;
    }
    const auto files = FilesBelow(out);
    for (const fs::path& file : files) written.insert(ReadBytes(file.string()));
    EXPECT_EQ(written, expected);

    // A second run into the same destination overwrites nothing.
    std::map<std::string, std::string> before;
    for (const fs::path& file : files) before[file.string()] = ReadBytes(file.string());
    const RunRecord second = RunExport(settings);
    EXPECT_EQ(second.result.saved, first.result.saved);
    EXPECT_EQ(FilesBelow(out).size(), 2 * files.size());
    for (const auto& [path, bytes] : before) EXPECT_EQ(ReadBytes(path), bytes) << path;
  }
}

// Hostile subjects name the item files: every file stays inside the
// destination, reads back, and a second run into the same destination
// adds numbered files without touching the first run's.
TEST(ListExportRun, hostile_subjects_stay_inside_and_never_overwrite) {
  if (!HavePython()) GTEST_SKIP() << "python3 missing: the outputs cannot be read back";
  const std::string emoji = "\xF0\x9F\x98\x80\xF0\x9F\x98\x81 party";
  std::string long_emoji;
  for (int i = 0; i < 150; ++i) long_emoji += "\xF0\x9F\x98\x80";
  const std::vector<std::string> hostile = {"../../evil", "a/b", emoji, std::string(300, 'S'), long_emoji,
                                            "same", "same", ".", "..", "con\x01trol"};
  for (const LayoutSample& s : kSamples) {
    ListedFolder folder(s.sample, s.layout, u"Inbox");
    ASSERT_TRUE(folder.Ok());
    for (ListExportMode mode : {ListExportMode::kEml, ListExportMode::kMsg}) {
      SCOPED_TRACE(std::string(s.sample) + " " + ModeName(mode));
      ScratchDir dest;
      ListExportSettings settings = folder.Settings(mode, dest.path().string());
      std::vector<ListExportRow> mails;
      for (const ListExportRow& row : settings.rows)
        if (row.type == u"mail" && mails.size() < hostile.size()) mails.push_back(row);
      ASSERT_EQ(mails.size(), hostile.size());
      for (size_t i = 0; i < mails.size(); ++i) mails[i].subject = CString::FromUtf8(hostile[i]);
      settings.rows = mails;
      const RunRecord first = RunExport(settings);
      EXPECT_EQ(first.result.saved, static_cast<int>(mails.size())) << LogText(first);
      const std::string extension = std::string(".") + ModeName(mode);
      const auto files = FilesBelow(dest.path(), extension);
      EXPECT_EQ(files.size(), mails.size()) << LogText(first);
      std::map<std::string, std::string> before;
      for (const fs::path& file : files) {
        EXPECT_TRUE(Inside(first.result.destination.ToUtf8(), file)) << file;
        EXPECT_LE(file.filename().string().size(), 255u) << file;
        EXPECT_EQ(ReadBack(mode, file), "") << file;
        before[file.string()] = ReadBytes(file.string());
      }
      const RunRecord second = RunExport(settings);
      EXPECT_EQ(second.result.saved, static_cast<int>(mails.size())) << LogText(second);
      EXPECT_EQ(FilesBelow(dest.path(), extension).size(), 2 * mails.size());
      for (const auto& [path, bytes] : before) EXPECT_EQ(ReadBytes(path), bytes) << path;
      std::vector<fs::path> top;
      for (const auto& entry : fs::directory_iterator(dest.path())) top.push_back(entry.path().filename());
      EXPECT_EQ(top, std::vector<fs::path>{"Tarnwell"});
    }
  }
}

// A destination that cannot be written: a clear failure, nothing saved;
// every row the mode writes fails, every row it has no writer for is
// skipped as in a run that writes (in attachment mode only the rows with
// attachments count), so the counts add up to the same items.
TEST(ListExportRun, read_only_destination_fails_and_reports_nothing_saved) {
  ListedFolder folder("store-2010-private", "2010", u"Inbox");
  ASSERT_TRUE(folder.Ok());
  ScratchDir dest;
  const std::string chosen = dest.File("picked");
  fs::create_directory(chosen);
  // Root writes through mode bits; an immutable folder stops it too.
  const bool immutable = geteuid() == 0 && RunCommand("chattr +i " + Quote(chosen), nullptr) == 0;
  if (!immutable) chmod(chosen.c_str(), 0555);
  if (mkdir((chosen + "/probe").c_str(), 0777) == 0) {
    rmdir((chosen + "/probe").c_str());
    GTEST_SKIP() << "cannot make a read-only folder here";
  }
  for (ListExportMode mode : {ListExportMode::kEml, ListExportMode::kMsg, ListExportMode::kPst,
                              ListExportMode::kAttachments}) {
    SCOPED_TRACE(ModeName(mode));
    const RunRecord written = RunExport(folder.Settings(mode, dest.File(std::string("writable-") + ModeName(mode))));
    ASSERT_EQ(written.result.failed, 0) << LogText(written);
    ASSERT_GT(written.result.saved, 0) << LogText(written);
    const ListExportSettings settings = folder.Settings(mode, chosen);
    const RunRecord run = RunExport(settings);
    EXPECT_EQ(run.result.saved, 0);
    EXPECT_EQ(run.result.failed, written.result.saved) << LogText(run);
    EXPECT_EQ(run.result.skipped, written.result.skipped) << LogText(run);
    EXPECT_EQ(run.skipped_lines, run.result.skipped) << LogText(run);
    EXPECT_EQ(run.result.ItemsCounted(), written.result.ItemsCounted());
    ASSERT_EQ(run.end_messages.size(), 1u);
    EXPECT_EQ(run.end_messages[0],
              ExportEndMessage(ExportCounts{0, run.result.failed, run.result.skipped, 0}).ToUtf8());
    ASSERT_FALSE(run.lines.empty());
    EXPECT_TRUE(run.lines[0].second);
    EXPECT_EQ(run.lines[0].first.rfind("Failed: the destination folder cannot be used: ", 0), 0u) << run.lines[0].first;
    for (const auto& [line, red] : run.lines) EXPECT_EQ(line.find("Export Message"), std::string::npos) << line;
  }
  if (immutable) RunCommand("chattr -i " + Quote(chosen), nullptr);
  chmod(chosen.c_str(), 0755);
  EXPECT_TRUE(FilesBelow(chosen).empty());
}

// The destination deleted once the first row is written: the list PST or
// the folder of files went with it, so its items are failed, one red line
// for it, and nothing counts as saved that is not on disk.
TEST(ListExportRun, items_written_into_a_destination_deleted_during_the_run_are_not_counted_saved) {
  ListedFolder folder("store-2010-private", "2010", u"Inbox");
  ASSERT_TRUE(folder.Ok());
  for (ListExportMode mode : {ListExportMode::kEml, ListExportMode::kPst}) {
    SCOPED_TRACE(ModeName(mode));
    ScratchDir dest;
    bool removed = false;
    const RunRecord run = RunExport(folder.Settings(mode, dest.path().string()), 0, [&](const std::string& line) {
      if (!removed && line.rfind("Export Message", 0) == 0) removed = fs::remove_all(dest.path() / "Tarnwell") > 0;
    });
    ASSERT_TRUE(removed) << LogText(run);
    EXPECT_EQ(run.result.saved, static_cast<int>(FilesBelow(dest.path()).size())) << LogText(run);
    EXPECT_NE(LogText(run).find(": it is no longer where it was written (deleted or replaced during the run): "),
              std::string::npos)
        << LogText(run);
    ASSERT_EQ(run.end_messages.size(), 1u);
    EXPECT_EQ(run.end_messages[0].rfind("Save completed with errors: ", 0), 0u) << run.end_messages[0];
  }
}

// Files removed from the destination after the last row is written, the
// folder itself staying: the end check finds each file gone by what the
// writer took of it (inode, size, time) and fails its item, one red line
// for the folder; a file written again at one of the names is not the
// file the run wrote. What stays counted saved is on disk.
TEST(ListExportRun, files_removed_after_their_row_from_a_folder_that_stays_are_not_counted_saved) {
  ListedFolder folder("store-2010-private", "2010", u"Inbox");
  ASSERT_TRUE(folder.Ok());
  for (ListExportMode mode : {ListExportMode::kEml, ListExportMode::kMsg, ListExportMode::kAttachments}) {
    SCOPED_TRACE(ModeName(mode));
    // A clean run tells how many rows are written: the last one's line is the fixed point.
    ScratchDir clean, dest;
    const int wanted_lines = RunExport(folder.Settings(mode, clean.path().string())).result.saved;
    const ListExportSettings settings = folder.Settings(mode, dest.path().string());
    int saved_lines = 0;
    std::vector<fs::path> removed;
    // After the last row's line, before the check: the first two files go,
    // and the third is written again with other bytes.
    const RunRecord run = RunExport(settings, 0, [&](const std::string& line) {
      if (line.rfind("Export Message", 0) != 0 || ++saved_lines != wanted_lines) return;
      std::vector<fs::path> files = FilesBelow(dest.path());
      std::sort(files.begin(), files.end());
      if (files.size() < 3) return;
      fs::remove(files[0]);
      fs::remove(files[1]);
      fs::remove(files[2]);
      WriteBytes(files[2].string(), "written again");
      removed = {files[0], files[1], files[2]};
    });
    ASSERT_EQ(removed.size(), 3u) << LogText(run);
    const std::string log = LogText(run);
    const bool one_folder = mode != ListExportMode::kAttachments;
    if (one_folder) {
      EXPECT_NE(log.find("! Failed: folder " + run.result.destination.ToUtf8() +
                         ": 3 files written there were deleted or replaced during the run: 3 items lost with them"),
                std::string::npos)
          << log;
    } else {
      EXPECT_NE(log.find(" files written there were deleted or replaced during the run: 1 items lost with them"),
                std::string::npos)
          << log;
    }
    // Every item counted saved has all its files on disk.
    int on_disk_items = 0;
    if (one_folder) {
      on_disk_items = static_cast<int>(FilesBelow(dest.path()).size()) - 1;  // less the file written again
    } else {
      for (const auto& entry : fs::directory_iterator(run.result.destination.ToUtf8())) {
        bool whole = true;
        for (const fs::path& gone : removed) whole = whole && gone.parent_path() != entry.path();
        on_disk_items += whole;
      }
    }
    EXPECT_EQ(run.result.saved, on_disk_items) << log;
    EXPECT_GE(run.result.failed, one_folder ? 3 : 1) << log;
    ASSERT_EQ(run.end_messages.size(), 1u);
    EXPECT_EQ(run.end_messages[0].rfind("Save completed with errors: ", 0), 0u) << run.end_messages[0];
  }
}

// The destination folder replaced by a link to elsewhere once the third
// row is written: no later file or attachment folder goes through the
// link, each later row fails saying why, and the rows written before are
// lost with the folder that is no longer at its path.
TEST(ListExportRun, a_link_swapped_in_for_the_destination_during_the_run_is_never_followed) {
  ListedFolder folder("store-2010-private", "2010", u"Inbox");
  ASSERT_TRUE(folder.Ok());
  for (ListExportMode mode : {ListExportMode::kEml, ListExportMode::kHtml, ListExportMode::kAttachments}) {
    SCOPED_TRACE(ModeName(mode));
    ScratchDir dest, elsewhere;
    const ListExportSettings settings = folder.Settings(mode, dest.path().string());
    int saved_lines = 0;
    fs::path moved;
    const RunRecord run = RunExport(settings, 0, [&](const std::string& line) {
      if (line.rfind("Export Message", 0) != 0 || ++saved_lines != 3) return;
      // The folder the files (or the attachment folders) are written into.
      const fs::path first_file = FilesBelow(dest.path()).front();
      const fs::path swapped =
          mode == ListExportMode::kAttachments ? first_file.parent_path().parent_path() : first_file.parent_path();
      moved = dest.path() / "moved-away";
      fs::rename(swapped, moved);
      fs::create_directory_symlink(elsewhere.path(), swapped);
    });
    ASSERT_FALSE(moved.empty()) << LogText(run);
    const std::string log = LogText(run);
    EXPECT_TRUE(fs::is_empty(elsewhere.path())) << "written through the link\n" << log;
    EXPECT_EQ(run.result.saved, 0) << log;
    EXPECT_NE(log.find("not a folder of its own (a link or a file)"), std::string::npos) << log;
    EXPECT_NE(log.find("! Failed: the destination folder " + run.result.destination.ToUtf8() +
                       ": it is no longer where it was written (deleted or replaced during the run): 3 items lost with it"),
              std::string::npos)
        << log;
    ASSERT_EQ(run.end_messages.size(), 1u);
    EXPECT_EQ(run.end_messages[0].rfind("Save completed with errors: ", 0), 0u) << run.end_messages[0];
  }
}

// The destination stays open for the run: each row's files are made from
// it, where each row once walked every level from "Tarnwell" down to it
// twice (six folders for an Inbox three levels down).
TEST(ListExportRun, the_rows_written_do_not_walk_to_the_destination_one_by_one) {
  ListedFolder folder("store-2010-private", "2010", u"Inbox");
  ASSERT_TRUE(folder.Ok());
  for (ListExportMode mode : {ListExportMode::kEml, ListExportMode::kMsg}) {
    SCOPED_TRACE(ModeName(mode));
    ScratchDir dest;
    long previous_opens = -1, opens_between = 0;
    int intervals = 0;
    // From one saved row's line to the next: the whole of the next row's writing.
    const RunRecord run = RunExport(folder.Settings(mode, dest.path().string()), 0, [&](const std::string& line) {
      if (line.rfind("Export Message", 0) != 0) return;
      const long opens = tw_test::FolderOpens();
      if (previous_opens >= 0) {
        opens_between += opens - previous_opens;
        ++intervals;
      }
      previous_opens = opens;
    });
    EXPECT_EQ(run.result.failed, 0) << LogText(run);
    ASSERT_GE(intervals, 5) << LogText(run);
    EXPECT_LT(opens_between, intervals) << "folders opened while " << intervals << " rows were written";
  }
}

// A destination whose "Tarnwell" folder is a link to elsewhere is refused.
TEST(ListExportRun, destination_linked_outside_the_chosen_folder_is_refused) {
  ListedFolder folder("store-2010-private", "2010", u"Inbox");
  ASSERT_TRUE(folder.Ok());
  ScratchDir dest, elsewhere;
  fs::create_directory_symlink(elsewhere.path(), dest.path() / "Tarnwell");
  const RunRecord run = RunExport(folder.Settings(ListExportMode::kAttachments, dest.path().string()));
  EXPECT_EQ(run.result.saved, 0);
  ASSERT_EQ(run.end_messages.size(), 1u);
  EXPECT_NE(run.end_messages[0], "Save Successfully");
  EXPECT_TRUE(FilesBelow(elsewhere.path()).empty());
}

// Another run holds the "Tarnwell" folder (another process), or the list
// PST: this run is refused at once, writes nothing and says why.
TEST(ListExportRun, a_destination_another_run_holds_is_refused_and_nothing_is_written) {
  ListedFolder folder("store-2010-private", "2010", u"Inbox");
  ASSERT_TRUE(folder.Ok());
  ScratchDir dest;
  const fs::path tarnwell = dest.path() / "Tarnwell";
  const auto refusal = [](const std::string& path) {
    return "Another export is writing into " + path + ". Wait for it to end or choose another destination.";
  };
  {
    const auto end_other = tw_test::RunInAnotherProcess([&] {
      CString why;
      return (new HeldFolder)->Hold(CString::FromUtf8(tarnwell.string()), &why) == HoldOutcome::kHeld;
    });
    for (ListExportMode mode : {ListExportMode::kEml, ListExportMode::kPst, ListExportMode::kAttachments}) {
      SCOPED_TRACE(ModeName(mode));
      const RunRecord run = RunExport(folder.Settings(mode, dest.path().string()));
      EXPECT_TRUE(run.result.destination_busy);
      EXPECT_EQ(run.result.saved + run.result.failed + run.result.skipped, 0);
      ASSERT_EQ(run.end_messages.size(), 1u);
      EXPECT_EQ(run.end_messages[0], refusal(tarnwell.string()));
      EXPECT_TRUE(run.lines.empty()) << LogText(run);
      EXPECT_TRUE(fs::is_empty(tarnwell)) << "the refused run wrote into the destination";
    }
    end_other();
  }
  const RunRecord first = RunExport(folder.Settings(ListExportMode::kPst, dest.path().string()));
  ASSERT_EQ(first.result.failed, 0) << LogText(first);
  const std::string pst = first.result.pst_path.ToUtf8();
  const int items = PstItemCount(pst);
  const auto end_other = tw_test::RunInAnotherProcess([&] {
    CString why;
    return (new HeldFile)->Hold(CString::FromUtf8(pst), &why) == HoldOutcome::kHeld;
  });
  const RunRecord refused = RunExport(folder.Settings(ListExportMode::kPst, dest.path().string()));
  EXPECT_TRUE(refused.result.destination_busy);
  ASSERT_EQ(refused.end_messages.size(), 1u);
  EXPECT_EQ(refused.end_messages[0], refusal(pst));
  EXPECT_EQ(refused.result.saved + refused.result.failed, 0);
  end_other();
  EXPECT_EQ(PstItemCount(pst), items);
}

TEST(ListExportRun, layout_2013_ends_once_with_nothing_to_export) {
  ScratchDir dest;
  ListExportSettings settings;
  settings.mode = ListExportMode::kMsg;
  settings.layout = u"2013";
  settings.rows.resize(3);
  settings.list_row_count = 3;
  settings.chosen_folder = CString::FromUtf8(dest.path().string());
  const RunRecord run = RunExport(settings);
  EXPECT_EQ(run.end_messages, std::vector<std::string>{"Nothing to export for this database layout."});
  EXPECT_TRUE(run.result.nothing_for_layout);
  EXPECT_EQ(run.result.saved, 0);
  EXPECT_TRUE(fs::is_empty(dest.path()));
}

// Rows that do not name an item of the current scan are not written, and
// counted as failed: never is another record exported in their place.
TEST(ListExportRun, rows_not_matching_the_scan_never_export_another_record) {
  for (const LayoutSample& s : kSamples) {
    SCOPED_TRACE(s.sample);
    ListedFolder folder(s.sample, s.layout, u"Inbox");
    ASSERT_TRUE(folder.Ok());
    for (ListExportMode mode : {ListExportMode::kMsg, ListExportMode::kAttachments}) {
      ScratchDir dest;
      ListExportSettings settings = folder.Settings(mode, dest.path().string());
      // The rows with attachments, so that the attachment mode would write.
      std::vector<ListExportRow> rows;
      for (const ListExportRow& row : settings.rows)
        if (row.att == u"true" && row.type == u"mail") rows.push_back(row);
      ASSERT_GE(rows.size(), 3u);
      rows.resize(3);
      rows[0].key.Empty();            // an empty key
      rows[1].key = u"123456789abc";  // a key of no item
      if (std::string(s.layout) == "2007")
        rows[2].number = rows[2].number + u"0";  // a record number the index disagrees with
      else
        rows[2].Column(kItemColumnFolderId) = u"no-such-folder";  // a row of a folder the tables do not hold
      settings.rows = rows;
      const RunRecord run = RunExport(settings);
      EXPECT_EQ(run.result.saved, 0) << LogText(run);
      EXPECT_EQ(run.result.failed, 3) << LogText(run);
      EXPECT_EQ(run.failed_lines, 3) << LogText(run);
      EXPECT_EQ(run.result.skipped, 0) << LogText(run);
      EXPECT_TRUE(FilesBelow(dest.path()).empty()) << LogText(run);
    }
  }
}

// Whole days, both ends inclusive, whatever the times of day.
TEST(ListExportRun, date_filter_takes_whole_days_both_inclusive) {
  ListedFolder folder("store-2010-private", "2010", u"Inbox");
  ASSERT_TRUE(folder.Ok());
  ScratchDir dest;
  ListExportSettings settings = folder.Settings(ListExportMode::kMsg, dest.path().string());
  // The two "Same subject" mails are dated 3 and 4 March 2023, 10:00.
  settings.date_filter = true;
  settings.from_day = *ParseItemDate(u"3/3/2023 11:59:59 PM");
  settings.to_day = *ParseItemDate(u"3/4/2023 12:00:00 AM");
  const RunRecord run = RunExport(settings);
  EXPECT_EQ(run.result.filtered_out, static_cast<int>(settings.rows.size()) - 2) << LogText(run);
  EXPECT_EQ(run.result.saved + run.result.skipped + run.result.failed, 2) << LogText(run);
}

// A first list PST run of the 2010 sample's Inbox (every row checked)
// into a fresh destination, which made "List-MailBox.pst".
class ListPstRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.Ok());
    settings = folder.Settings(ListExportMode::kPst, dest.path().string());
    first = RunExport(settings);
    pst = first.result.pst_path.ToUtf8();
    ASSERT_EQ(pst.filename(), "List-MailBox.pst") << LogText(first);
  }
  ListedFolder folder{"store-2010-private", "2010", u"Inbox"};
  ScratchDir dest;
  ListExportSettings settings;
  RunRecord first;
  fs::path pst;
};

// An existing list PST is appended to only when our engine parses it; a
// file it cannot parse stays as it was and a numbered file is made.
TEST_F(ListPstRun, list_pst_is_appended_only_when_it_parses) {
  const RunRecord second = RunExport(settings);
  EXPECT_EQ(fs::path(second.result.pst_path.ToUtf8()), pst) << LogText(second);
  for (const auto& [line, red] : second.lines) EXPECT_EQ(line.find("list PST"), std::string::npos) << line;

  ScratchDir other;
  const fs::path broken = fs::path(other.path()) / "Tarnwell";
  ListExportSettings again = folder.Settings(ListExportMode::kPst, other.path().string());
  const RunRecord probe = RunExport(again);  // finds where the destination lies
  const fs::path out = probe.result.destination.ToUtf8();
  fs::remove_all(broken);
  fs::create_directories(out);
  WriteBytes((out / "List-MailBox.pst").string(), "not a PST file at all");
  const RunRecord third = RunExport(again);
  EXPECT_EQ(ReadBytes((out / "List-MailBox.pst").string()), "not a PST file at all");
  EXPECT_EQ(fs::path(third.result.pst_path.ToUtf8()).filename(), "List-MailBox (2).pst") << LogText(third);
  EXPECT_NE(PstItemCount(third.result.pst_path.ToUtf8()), -2);
}

// A list PST an earlier run left that no longer reads whole (a page of it
// zeroed, its checksums failing) is never added to: its bytes stay as they
// are, the items go into a new numbered file that reads whole, the log
// names the fault, and nothing is counted failed for it.
TEST_F(ListPstRun, a_damaged_list_pst_is_left_as_it_is_and_the_items_go_into_a_numbered_file) {
  ASSERT_GT(first.result.saved, 0) << LogText(first);
  constexpr std::size_t kPage = 4096, kDamagedPage = 40;
  std::string bytes = ReadBytes(pst.string());
  ASSERT_GE(bytes.size(), (kDamagedPage + 1) * kPage) << "the list PST is too small to damage where a reader fails";
  bytes.replace(kDamagedPage * kPage, kPage, kPage, '\0');
  WriteBytes(pst.string(), bytes);
  const pst_verify::Report damage = pst_verify::VerifyFile(pst.string());
  ASSERT_FALSE(damage.ok()) << "the zeroed page left the file whole";

  const RunRecord second = RunExport(settings);
  EXPECT_TRUE(ReadBytes(pst.string()) == bytes) << "the damaged list PST was written into";
  const fs::path numbered = second.result.pst_path.ToUtf8();
  EXPECT_EQ(numbered, pst.parent_path() / "List-MailBox (2).pst") << LogText(second);
  EXPECT_TRUE(pst_verify::VerifyFile(numbered.string()).ok()) << pst_verify::VerifyFile(numbered.string()).Text();
  EXPECT_EQ(second.result.saved, first.result.saved) << LogText(second);
  EXPECT_EQ(second.result.failed, 0) << LogText(second);
  EXPECT_EQ(second.end_messages, first.end_messages);
  const bool fault_named = std::any_of(second.lines.begin(), second.lines.end(), [&](const auto& line) {
    return line.first.find(pst.string()) != std::string::npos &&
           line.first.find(damage.problems.front()) != std::string::npos;
  });
  EXPECT_TRUE(fault_named) << "no line names " << damage.problems.front() << "\n" << LogText(second);
  const int read_back = PstItemCount(numbered);
  if (read_back == -1) GTEST_SKIP() << "pffexport not installed: the independent reader's count was skipped";
  EXPECT_EQ(read_back, second.result.saved);
}

// A new list PST is made whole under a work name ("List-MailBox.pst.part"
// + six characters) and only then named; work files a killed run left in
// the destination are removed by the next list PST run, but only regular
// files of exactly that form: a link of that form and what it points to,
// and names of another form, stay.
TEST(ListExportRun, list_pst_work_files_left_by_a_killed_run_are_removed_and_nothing_else) {
  ListedFolder folder("store-2010-private", "2010", u"Inbox");
  ASSERT_TRUE(folder.Ok());
  ScratchDir dest;
  ScratchDir elsewhere;
  const ListExportSettings settings = folder.Settings(ListExportMode::kMsg, dest.path().string());
  const fs::path out = RunExport(settings).result.destination.ToUtf8();  // where a list PST goes
  ASSERT_FALSE(out.empty());
  const fs::path theirs = fs::path(elsewhere.path()) / "List-MailBox.pst.partAbC123";
  WriteBytes(theirs.string(), "theirs");
  WriteBytes((out / "List-MailBox.pst.partXy9Z01").string(), "half a list PST");
  WriteBytes((out / "List-MailBox.pst.partXy9Z0").string(), "five characters");
  fs::create_symlink(theirs, out / "Link.pst.partAbC123");
  const RunRecord run = RunExport(folder.Settings(ListExportMode::kPst, dest.path().string()));
  ASSERT_EQ(fs::path(run.result.pst_path.ToUtf8()).filename(), "List-MailBox.pst") << LogText(run);
  EXPECT_FALSE(fs::exists(out / "List-MailBox.pst.partXy9Z01"));
  EXPECT_TRUE(fs::exists(out / "List-MailBox.pst.partXy9Z0"));
  EXPECT_TRUE(fs::is_symlink(out / "Link.pst.partAbC123"));
  EXPECT_EQ(ReadBytes(theirs.string()), "theirs");
  // The new file was named once whole: no work file of it is left.
  for (const auto& entry : fs::directory_iterator(out)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name.find(".pst.part") == std::string::npos || name == "List-MailBox.pst.partXy9Z0" ||
                name == "Link.pst.partAbC123")
        << name;
  }
  EXPECT_NE(PstItemCount(run.result.pst_path.ToUtf8()), -2) << LogText(run);
}

TEST(ListExportRun, abort_before_the_first_row_ends_once_with_the_abort_message) {
  ListedFolder folder("store-2007-private", "2007", u"Inbox");
  ASSERT_TRUE(folder.Ok());
  ScratchDir dest;
  const RunRecord run = RunExport(folder.Settings(ListExportMode::kEml, dest.path().string()), 1);
  EXPECT_TRUE(run.result.aborted);
  EXPECT_EQ(run.result.saved, 0);
  EXPECT_EQ(run.end_messages, std::vector<std::string>{"Abort process has been successfully completed"});
}

}  // namespace

namespace {

// Before each item the previous item's work files and attachments are
// gone: an item without a body or attachments never carries another's.
TEST(ListRowItemsPrepare, no_work_file_or_attachment_of_the_previous_item_is_left) {
  for (const LayoutSample& s : kSamples) {
    SCOPED_TRACE(s.sample);
    ListedFolder folder(s.sample, s.layout, u"Inbox");
    ASSERT_TRUE(folder.Ok());
    ScratchDir dest;
    const ListExportSettings settings = folder.Settings(ListExportMode::kMsg, dest.path().string());
    const ListExportRow* with_attachments = nullptr;
    const ListExportRow* bare = nullptr;
    for (const ListExportRow& row : settings.rows) {
      if (row.subject == u"Quarterly figures (\u00c5sa)") with_attachments = &row;
      if (row.subject == u"Cached body only") bare = &row;
    }
    ASSERT_TRUE(with_attachments && bare);
    ListRowItems items(std::string(s.layout) == "2007" ? 2007 : 2010, g_ExportHandle, settings.dialog);
    CSpoolLock spool_lock;
    ExportItem item;
    CString why;
    ASSERT_TRUE(items.Prepare(*with_attachments, u"mail", true, &item, &why)) << why.ToUtf8();
    EXPECT_EQ(item.attachments.size(), 3u);
    EXPECT_NE(item.body_kind, 0);
    items.Release(&item);
    // Stale copies of every work file, as a crashed earlier item could leave.
    for (const CString& name : ItemWorkFileNames()) WriteBytes((g_TempFolder + name).ToUtf8(), "stale");
    ASSERT_TRUE(items.Prepare(*bare, u"mail", true, &item, &why)) << why.ToUtf8();
    EXPECT_TRUE(item.attachments.empty());
    EXPECT_TRUE(fs::is_empty(AttachmentFolder().ToUtf8()));
    for (const CString& name : ItemWorkFileNames()) {
      const CString path = g_TempFolder + name;
      if (path == item.body_file) continue;  // this item's own body
      EXPECT_FALSE(fs::exists(path.ToUtf8())) << path.ToUtf8();
    }
    if (!item.body_file.IsEmpty()) {
      EXPECT_NE(ReadBytes(item.body_file.ToUtf8()), "stale");
    }
    items.Release(&item);
  }
}

}  // namespace

namespace {

// export-run's list modes run the same export headless: the log lines,
// "end: " and the end message, exit 0 only when nothing failed (skipped
// kinds do not count).
TEST(ExportRunListModes, each_list_mode_runs_the_export_and_exits_by_its_end_message) {
  const std::string tool = std::string(TARNWELL_BINARY_DIR) + "/tests/tools/export-run/export-run";
  if (!fs::exists(tool)) GTEST_SKIP() << "export-run is not built";
  const std::string edb = tw_store_test::SampleFile("store-2010-private");
  const std::string folder = "\xC3\x85sa \xC3\x96" "berg/Top of Information Store/Inbox";
  for (const char* mode : {"list-eml", "list-msg", "list-att"}) {
    SCOPED_TRACE(mode);
    ScratchDir dest;
    std::string out;
    const int rc = RunCommand(Quote(tool) + " " + Quote(edb) + " 2010 " + mode + " " + Quote(dest.path().string()) +
                                  " --folder " + Quote(folder),
                              &out);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("end: Save Successfully"), std::string::npos) << out;
    EXPECT_EQ(out.find("Failed: "), std::string::npos) << out;
    EXPECT_FALSE(FilesBelow(dest.path()).empty());
  }
  ScratchDir dest;
  std::string out;
  EXPECT_EQ(RunCommand(Quote(tool) + " " + Quote(edb) + " 2010 list-msg " + Quote(dest.path().string()) +
                           " --folder " + Quote("No such mailbox/Inbox"),
                       &out),
            2)
      << out;
}

// The folder-path form: split at "/" first, then "%2F" and "%25" inside a
// name; every other "%" is the name's own.
TEST(ExportRunListModes, folder_path_names_are_split_at_slashes_then_decoded) {
  struct Case {
    const char* path;
    std::vector<const char16_t*> names;
  };
  const std::vector<Case> cases = {
      {"Box/Inbox", {u"Box", u"Inbox"}},
      {"Box/Q3%2FQ4/50%25 done", {u"Box", u"Q3/Q4", u"50% done"}},
      {"Box/%252F", {u"Box", u"%2F"}},
      {"Box/100% sure/%2f %41 %", {u"Box", u"100% sure", u"%2f %41 %"}},
      {"Box//Inbox/", {u"Box", u"Inbox"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<CString> expected;
    for (const char16_t* name : c.names) expected.emplace_back(name);
    EXPECT_EQ(tw_store_dump::DecodeFolderPath(c.path), expected);
  }
  for (const char16_t* name : {u"Q3/Q4", u"50% done", u"%2F", u"a%25/b"}) {
    const std::vector<CString> back = tw_store_dump::DecodeFolderPath(tw_store_dump::EncodeFolderPathName(name));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0], CString(name));
  }
}

// A folder whose name holds "/" and "%" is chosen by the path store-dump
// prints for it.
TEST(ExportRunListModes, a_folder_named_with_slash_and_percent_is_chosen_by_its_dumped_path) {
  const std::string tool = std::string(TARNWELL_BINARY_DIR) + "/tests/tools/export-run/export-run";
  if (!fs::exists(tool)) GTEST_SKIP() << "export-run is not built";
  tw_edbw::Database db = tw_store_samples::StoreDatabase("store-2010-private");
  tw_edbw::Table* folders = db.FindTable("Folders-101");
  ASSERT_NE(folders, nullptr);
  const tw_edbw::Value inbox = tw_edbw::Utf16(u"Inbox");
  int renamed = 0;
  for (tw_edbw::Row& row : folders->rows)
    for (tw_edbw::Cell& cell : row)
      if (cell.column.name == "S3001" && cell.value.data == inbox.data) {
        cell.value = tw_edbw::Utf16(u"In/box 100%");
        ++renamed;
      }
  ASSERT_EQ(renamed, 1);
  const std::string edb = tw_store_test::WriteFile(db, "slash-percent-folder.edb");
  std::string path;
  {
    tw_store_dump::HeadlessScan scan;
    scan.Run(CString::FromUtf8(edb), u"2010");
    const std::string paths = scan.FolderPaths();
    const std::string suffix = "/Top of Information Store/In%2Fbox 100%25\n";
    const size_t end = paths.find(suffix);
    ASSERT_NE(end, std::string::npos) << paths;
    const size_t start = paths.rfind("\npath ", end);
    ASSERT_NE(start, std::string::npos);
    path = paths.substr(start + 6, end + suffix.size() - 1 - (start + 6));
  }
  ScratchDir dest;
  std::string out;
  EXPECT_EQ(RunCommand(Quote(tool) + " " + Quote(edb) + " 2010 list-eml " + Quote(dest.path().string()) +
                           " --folder " + Quote(path),
                       &out),
            0)
      << path << "\n" << out;
  // The Inbox's kinds other than mail are skipped in EML: still a success.
  EXPECT_NE(out.find("end: Save Successfully"), std::string::npos) << out;
  EXPECT_EQ(out.find("Failed: "), std::string::npos) << out;
  EXPECT_FALSE(FilesBelow(dest.path()).empty());
}

}  // namespace
