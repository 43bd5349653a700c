/*
 * Runs a store scan without a display and turns the resulting mailbox and folder tree into stable
 * text lines. A HeadlessScan sets up the program's globals and a private temporary folder, Run
 * lets a worker thread fill the tree, and Dump or FolderPaths then walks it from the root item
 * that Run inserted. Input and result travel through globals such as g_EdbPath, g_ExchangeVersion
 * and g_LastScanEnding, so Run comes first and scans cannot overlap. Dump can also list each
 * folder and spool its rows, reading the spooled files back to hash them. SpoolFailed tells
 * something only after a Dump that spools.
 */
#include "tests/tools/store-dump/store_dump.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

#include "platform/base/paths.h"
#include "platform/base/thread.h"
#include "ese/edb_wanted_columns.h"
#include "store/attachment_spool.h"
#include "store/body_spool.h"
#include "store/column_map.h"
#include "store/column_numbers.h"
#include "store/folder_listing.h"
#include "store/item_list_row.h"
#include "store/table_damage.h"
#include "store/table_list.h"
#include "tests/tools/store-dump/sha256.h"
#include "util/spool_lock.h"
#include "store/record_lists.h"
#include "store/scan_driver.h"
#include "store/store_globals.h"
#include "util/status_page.h"
#include "util/util_globals.h"

namespace tw_store_dump {

// Works on UTF-16 units and converts to UTF-8 once at the end, so both halves of a surrogate pair
// pass through together. A blank is escaped only at index 0: " a b" becomes "\x20a b".
std::string EscapeDumpText(const CString& text) {
  std::u16string out;
  const std::u16string& units = text.str();
  for (size_t i = 0; i < units.size(); ++i) {
    const char16_t c = units[i];
    if (c == u'\\') {
      out += u"\\\\";
    } else if (c == u'\t') {
      out += u"\\t";
    } else if (c == u'\r') {
      out += u"\\r";
    } else if (c == u'\n') {
      out += u"\\n";
    } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || (c == u' ' && i == 0)) {
      char buffer[8];
      // The value here is at most 0x9F, so two hex digits are enough and the text is four
      // characters plus the terminator, within the buffer.
      std::snprintf(buffer, sizeof buffer, "\\x%02x", static_cast<unsigned>(c));
      for (const char* p = buffer; *p; ++p) out += static_cast<char16_t>(*p);
    } else {
      out += c;
    }
  }
  return Utf16ToUtf8(out);
}

// Going byte by byte is sound because "%" and "/" are ASCII and never occur inside a multi-byte
// UTF-8 sequence. "%" must be encoded too, or a name that really contains "%2F" would decode to a
// slash: "a%2Fb" is written as "a%252Fb".
std::string EncodeFolderPathName(const CString& name) {
  std::string out;
  for (char c : name.ToUtf8()) {
    if (c == '%') out += "%25";
    else if (c == '/') out += "%2F";
    else out += c;
  }
  return out;
}

std::vector<CString> DecodeFolderPath(const std::string& path) {
  std::vector<CString> names;
  size_t start = 0;
  // A path without a final slash ends with start at size + 1, which stops the loop; one with a
  // final slash takes one more turn with an empty piece, which is dropped. "A//B%2FC" gives "A"
  // and "B/C".
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    const std::string piece = path.substr(start, slash - start);
    start = slash + 1;
    if (piece.empty()) continue;
    std::string name;
    for (size_t i = 0; i < piece.size(); ++i) {
      // Decoding happens after the split, so a decoded slash cannot separate names. The comparison
      // is case-sensitive and is cut at the end of the piece, so "%2f" and a final "%2" stay as
      // they are. Each match skips its three characters and is not read again: "%252F" gives
      // "%2F", not "/".
      if (piece.compare(i, 3, "%2F") == 0) {
        name += '/';
        i += 2;
      } else if (piece.compare(i, 3, "%25") == 0) {
        name += '%';
        i += 2;
      } else {
        name += piece[i];
      }
    }
    names.push_back(CString::FromUtf8(name));
  }
  return names;
}

bool TempDirectoryUsable(std::string* why) {
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
  // The standard library reports an error when the path does not exist or is not a directory.
  // `why` is written only after such an error and must then point to a string.
  if (!ec) return true;
  const char* tmpdir = std::getenv("TMPDIR");
  *why = std::string("the temporary folder cannot be used: TMPDIR ") + (tmpdir ? tmpdir : "") + ": " + ec.message();
  return false;
}

HeadlessScan::HeadlessScan() : dialog_(std::make_unique<CMainDlgMembers>()) {
  SetServices(&services_);
  // Without a usable temporary folder the scan runs without a folder of
  // its own (the tools refuse to start first: TempDirectoryUsable).
  std::error_code ec;
  std::string pattern = (std::filesystem::temp_directory_path(ec) / "store-dump-XXXXXX").string();
  // mkdtemp replaces the X characters in the pattern's own buffer and creates the folder. If there
  // was an error before, or it fails, folder_ stays empty, which the destructor checks before it
  // removes anything.
  if (char* made = ec ? nullptr : mkdtemp(pattern.data())) folder_ = CString::FromUtf8(made);
  g_CurrentDir = folder_;
  g_WorkFolder = folder_;
  g_TempFolder = folder_;
  SetStatusPagePath(PathJoin(folder_, u"temp.html"));
  g_MainDlg = dialog_.get();
  dialog_->RecordStatusLines(true);
}

HeadlessScan::~HeadlessScan() {
  SetServices(nullptr);
  // The globals are cleared only while they still point to this dialog, so a pointer that has
  // since been set to another dialog is kept.
  if (g_MainDlg == dialog_.get()) g_MainDlg = nullptr;
  if (g_WorkerDlg == dialog_.get()) g_WorkerDlg = nullptr;
  // The tree items of the lists belong to this dialog's tree.
  std::error_code ec;
  if (!folder_.IsEmpty()) std::filesystem::remove_all(std::filesystem::path(folder_.ToUtf8()), ec);
}

void HeadlessScan::Run(const CString& path, const CString& layout, int pause_every_us) {
  CMainDlgMembers& dialog = *dialog_;
  dialog.m_wndTree.DeleteAllItems();
  // This handle is where Dump and FolderPaths start their walks; the mailboxes are its children.
  dialog.m_hRootItem = dialog.m_wndTree.InsertFolderItem(TVI_ROOT, path, nullptr);
  dialog.m_hMailboxItem = nullptr;
  // The path and the layout are set before the worker starts, so the new thread sees them from its
  // first step.
  g_EdbPath = path;
  g_ExchangeVersion = layout;
  CWinThread* worker = AfxBeginThread(ScanThreadProc, &dialog, THREAD_PRIORITY_HIGHEST);
  dialog.m_pWorkerThread = worker;
  if (pause_every_us > 0) {
    // The fixed seed gives the same sequence of delays on each run.
    unsigned seed = 12345;
    while (!worker->IsFinished()) {
      seed = seed * 1103515245u + 12345u;
      // The delay runs from half of pause_every_us to just under one and a half times it: for 100
      // it is 50 to 149 microseconds.
      std::this_thread::sleep_for(std::chrono::microseconds(pause_every_us / 2 + seed % pause_every_us));
      worker->SuspendThread();
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      worker->ResumeThread();
    }
  }
  worker->Join();
}

namespace {

// A file that cannot be opened gives an empty string, the same as an empty file; the caller learns
// of failures through the spool outcomes instead.
std::string ReadWhole(const CString& path) {
  std::string bytes;
  if (FILE* file = std::fopen(path.ToUtf8().c_str(), "rb")) {
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
    std::fclose(file);
  }
  return bytes;
}

std::string Described(const std::string& what, const std::string& bytes) {
  return what + " bytes=" + std::to_string(bytes.size()) + " sha256=" + Sha256Hex(bytes) + "\n";
}

// Tries one spooler in the preview order: true when it spooled the body.
// A body that is there but could not be spooled is a failure, recorded in
// `failed`; an absent one is not.
template <typename Spooler>
bool TrySpool(Spooler spooler, edb_record_t* record, int column, bool* failed) {
  // The outcome belongs to the latest spooler call, so it is read before another spooler runs. A
  // returned path alone does not count as success; the outcome must be kSpooled as well.
  const bool spooled = !spooler(record, column, nullptr).IsEmpty();
  if (LastBodySpoolOutcome() == BodySpoolOutcome::kFailed) *failed = true;
  return spooled && LastBodySpoolOutcome() == BodySpoolOutcome::kSpooled;
}

// The body the layout's preview order chooses first, spooled: 2007 text,
// HTML, RTF, then the body cache of the listing; 2010 RTF, HTML, text; the
// 2013 layout has no body tables. A 2010 body row that cannot be read is a
// failure.
std::string SpoolBody(const CString& key, int msg_record, const EmbeddedItemNode* body_row, CString* kind,
                      bool* failed) {
  // Held until the function returns, so the lock also covers reading back the file at
  // g_BodyFilePath, a path shared by all spoolers.
  CSpoolLock lock;
  g_BodyKind = 0;
  std::string bytes;
  if (g_ExchangeVersion == u"2007") {
    edb_record_t* record = nullptr;
    if (g_MsgTableHandle && msg_record >= 0) edb_table_get_record(g_MsgTableHandle.get(), msg_record, &record, nullptr);
    if (record) {
      // The chain stops at the first body that spools. A failure on the way stays recorded in
      // `failed` even if a later format succeeds.
      if (TrySpool(SpoolTextBody, record, g_ColMsgS1000, failed)) *kind = u"text";
      else if (TrySpool(SpoolHtmlBodyUtf8, record, g_ColMsgN1013, failed)) *kind = u"html";
      else if (TrySpool(ReadRtfBody, record, g_ColMsgN1009, failed)) *kind = u"rtf";
      edb_record_free(&record, nullptr);
    }
    // Reached with no kind when the record is missing or no format spooled. The cached pieces with
    // this key are joined in list order and returned directly, without a file.
    if (kind->IsEmpty()) {
      for (const PairNode& cached : g_BodyTextCache)
        if (cached.first == key) {
          *kind = u"text";
          bytes += cached.second.ToUtf8();
        }
      return bytes;
    }
    return ReadWhole(g_BodyFilePath);
  }
  if (g_ExchangeVersion != u"2010" || !body_row) return bytes;
  EdbTablePtr table = OpenTableByIndex(g_ExportHandle, body_row->table_index);
  if (!table) {
    *failed = true;
    return bytes;
  }
  // The body row names its own table, so the columns are mapped for that table before the g_ColMsg
  // numbers are used below.
  MapMessageColumns(table.get(), nullptr);
  edb_record_t* record = nullptr;
  if (edb_table_get_record(table.get(), body_row->record_number, &record, nullptr) != 1 || !record) {
    *failed = true;
    return bytes;
  }
  if (TrySpool(ReadRtfBody, record, g_ColMsgN1009, failed)) *kind = u"rtf";
  else if (TrySpool(SpoolHtmlBody, record, g_ColMsgN1013, failed)) *kind = u"html";
  else if (TrySpool(SpoolColumnText, record, g_ColMsgS1000, failed)) *kind = u"text";
  edb_record_free(&record, nullptr);
  return kind->IsEmpty() ? bytes : ReadWhole(g_BodyFilePath);
}

}  // namespace

std::string HeadlessScan::SpoolRow(CMainDlgMembers* dialog, int row, int depth, bool* failed) {
  const CListCtrl& list = dialog->m_wndList;
  const CString key = list.GetItemText(row, kItemColumnKey);
  const std::string indent(static_cast<size_t>(depth) * 2, ' ');
  const EmbeddedItemNode* body_row = nullptr;
  // The first node with this key wins; later duplicates are ignored. Without a match body_row
  // stays null, and a 2010 row then has neither body nor attachments.
  for (const EmbeddedItemNode& node : g_EmbeddedItemList)
    if (!body_row && node.message_id == key) body_row = &node;
  CString kind;
  const std::string body =
      SpoolBody(key, std::atoi(list.GetItemText(row, kItemColumnNumber).ToUtf8().c_str()), body_row, &kind, failed);
  std::string out = kind.IsEmpty() ? indent + "body kind=none bytes=0\n" : indent + Described("body kind=" + kind.ToUtf8(), body);
  BeginItemAttachments();
  if (g_ExchangeVersion == u"2007") {
    if (const _MsgTable* entry = FindMsgTable(key)) CollectAttachments(dialog, entry->text);
  } else if (g_ExchangeVersion == u"2010" && body_row) {
    ExtractMessageAttachments(dialog, body_row->embedded_key);
  }
  for (const PairNode& saved : g_SavedAttachments)
    out += indent + Described("attachment " + EscapeDumpText(saved.first), ReadWhole(AttachmentFolder() + u"/" + saved.first));
  if (g_AttachmentFailures > 0) *failed = true;
  return out;
}

std::string HeadlessScan::Dump(bool with_rows, bool with_spool) {
  with_rows = with_rows || with_spool;
  CMainDlgMembers& dialog = *dialog_;
  std::map<HTREEITEM, CString> kinds;
  // The tree holds only names, so folder kinds and mailbox numbers are looked up by tree item. An
  // item found in no list gets an empty text, printed as "-" for a kind.
  for (const FolderNode2007& node : g_FolderList2007) kinds[node.tree_item] = node.folder_kind;
  for (const FolderNode& node : g_FolderList) kinds[node.tree_item] = node.folder_kind;
  std::map<HTREEITEM, CString> numbers;
  for (const MailboxNode& node : g_MailboxList) numbers[node.tree_item] = node.number;

  const std::string ending = g_LastScanEnding == ScanEnding::kSuccess   ? "ending success\n"
                             : g_LastScanEnding == ScanEnding::kFailure ? "ending failure\n"
                                                                        : "ending none\n";
  std::string out;
  const CTreeCtrl& tree = dialog.m_wndTree;
  // Depth first, without recursion: folder trees of the damaged samples run deep.
  for (HTREEITEM mailbox = tree.GetChildItem(dialog.m_hRootItem); mailbox; mailbox = tree.GetNextSiblingItem(mailbox)) {
    out += "mailbox " + EscapeDumpText(tree.GetItemText(mailbox)) + " number=" + EscapeDumpText(numbers[mailbox]) + "\n";
    std::vector<std::pair<HTREEITEM, int>> stack;
    for (HTREEITEM child = tree.GetChildItem(mailbox); child; child = tree.GetNextSiblingItem(child))
      stack.emplace_back(child, 1);
    // The stack is taken from the back, so the children are reversed to come out in tree order.
    std::reverse(stack.begin(), stack.end());
    while (!stack.empty()) {
      auto [item, depth] = stack.back();
      stack.pop_back();
      const CString kind = kinds[item];
      out += std::string(static_cast<size_t>(depth) * 2, ' ') + "folder " + EscapeDumpText(tree.GetItemText(item)) +
             " kind=" + (kind.IsEmpty() ? std::string("-") : EscapeDumpText(kind)) + "\n";
      std::vector<std::pair<HTREEITEM, int>> children;
      for (HTREEITEM child = tree.GetChildItem(item); child; child = tree.GetNextSiblingItem(child))
        children.emplace_back(child, depth + 1);
      if (with_rows) {
        // The one list control is filled again for each folder, so its rows are written out before
        // the next folder is taken.
        LoadFolderItems(&dialog, item);
        const CListCtrl& list = dialog.m_wndList;
        for (int row = 0; row < list.GetItemCount(); ++row) {
          out += std::string(static_cast<size_t>(depth + 1) * 2, ' ') + "row";
          const ItemListRow texts = ReadItemListRow(list, row);
          for (int column = 0; column < kItemListColumnCount; ++column) {
            out += '\t';
            out += EscapeDumpText(texts.Column(column));
          }
          out += "\n";
          if (with_spool) out += SpoolRow(&dialog, row, depth + 2, &spool_failed_);
        }
      }
      // Pushed in reverse, and only after the rows are written: a folder's rows come before its
      // subfolders, and children A and B are pushed as B, A so that A is next.
      stack.insert(stack.end(), children.rbegin(), children.rend());
    }
  }
  // The damage met by the scan and by the listing above, right after the
  // ending line.
  std::string damage;
  // Read only now because listing the folders can meet more damage, though the lines are placed
  // ahead of the tree.
  for (const DamagedTable& table : ReadDamagedTables(g_ExportHandle))
    damage += "table damaged: " + EscapeDumpText(table.name) + " pages=" + std::to_string(table.pages) + "\n";
  return ending + damage + out;
}

// Each stack entry carries its full encoded path, so a child adds just a slash and its own name.
// Mailbox "Ann", folder "A/B" and subfolder "50%" give "Ann/A%2FB/50%25".
std::string HeadlessScan::FolderPaths() {
  CMainDlgMembers& dialog = *dialog_;
  std::string out = g_LastScanEnding == ScanEnding::kSuccess   ? "ending success\n"
                    : g_LastScanEnding == ScanEnding::kFailure ? "ending failure\n"
                                                               : "ending none\n";
  const CTreeCtrl& tree = dialog.m_wndTree;
  // Depth first, without recursion, as Dump walks the tree; a mailbox has
  // no line of its own (export-run takes folders only).
  for (HTREEITEM mailbox = tree.GetChildItem(dialog.m_hRootItem); mailbox; mailbox = tree.GetNextSiblingItem(mailbox)) {
    const std::string mailbox_path = EncodeFolderPathName(tree.GetItemText(mailbox));
    std::vector<std::pair<HTREEITEM, std::string>> stack;
    for (HTREEITEM child = tree.GetChildItem(mailbox); child; child = tree.GetNextSiblingItem(child))
      stack.emplace_back(child, mailbox_path + "/" + EncodeFolderPathName(tree.GetItemText(child)));
    std::reverse(stack.begin(), stack.end());
    while (!stack.empty()) {
      auto [item, path] = stack.back();
      stack.pop_back();
      // Escaping runs over the joined path, so a leading blank is escaped only at the start of the
      // mailbox name, and a reader must undo this step before decoding the path.
      out += "path " + EscapeDumpText(CString::FromUtf8(path)) + "\n";
      std::vector<std::pair<HTREEITEM, std::string>> children;
      for (HTREEITEM child = tree.GetChildItem(item); child; child = tree.GetNextSiblingItem(child))
        children.emplace_back(child, path + "/" + EncodeFolderPathName(tree.GetItemText(child)));
      stack.insert(stack.end(), children.rbegin(), children.rend());
    }
  }
  return out;
}

}  // namespace tw_store_dump
