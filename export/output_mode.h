// Where an exported item goes: a new item in a PST folder, a .msg file, or
// an .html page saved from a throw-away .msg item; EML files are written by
// the MIME writer (mime_writer.h) or the managed builder, not here. Both
// exports call this one switch with their own paths, kinds and flags: the
// target is always passed in, never read from globals. Nothing here logs:
// a failure comes back as a text for the caller's log.
#pragma once
#include <functional>
#include <memory>
#include <optional>

#include "platform/base/CString.h"
#include "platform/base/file.h"
#include "platform/outlook/rdo.h"

enum class ItemOutputMode { kPst, kMsg, kHtml, kEml };

// The mode a g_ExportType text names ("pst", "msg", "html", "eml"; exact,
// case-sensitive); nothing for any other text ("att" included).
std::optional<ItemOutputMode> ItemOutputModeFromText(const CString& text);

struct ItemOutputTarget {
  ItemOutputMode mode = ItemOutputMode::kMsg;
  IRdoFolderWrap pst_folder;  // kPst: the target folder
  IRdoItemsWrap pst_items;    // kPst: its items; fetched from the folder when empty and kept here
  CString msg_path;           // kMsg: the .msg work file; kHtml: the work .msg file (never saved)
  CString html_path;          // kHtml: the page's work file
  // kMsg/kHtml: the name the export's rule gave the file, and its next
  // name should another writer take that one first. The item is written to
  // a work file beside it (msg_path or html_path, owned by the OutputItem)
  // and published under it on commit: nothing on disk is ever replaced.
  CString file_path;
  std::function<CString()> next_file_path;
  // The published file as it was written (CommitOutputItem sets it).
  FileIdentity file_identity;
};

// What kind of item a writer makes: the argument of IRdoItemsWrap::Add in a
// PST folder (an item kind number or a message class) and the class of a
// .msg file item.
struct ItemKindSpec {
  _variant_t pst_kind;
  CString message_class;
};

struct OutputItem {
  IRdoSessionWrap session;  // kMsg/kHtml: the item's own session
  IRdoMailWrap item;        // empty when the item could not be made
  CString failure;          // why it could not, for the log
  // kPst: the source item's key, put on the item as it is committed (an
  // export that resumes a folder finds it there); "" puts none.
  CString source_key;
  // kMsg/kHtml: the work file the item is written to; removed when the
  // item is dropped without being committed.
  std::shared_ptr<WorkFile> work_file;
  explicit operator bool() const { return static_cast<bool>(item); }
};

// Makes the new item for `target` (kEml is not a Redemption output and
// gives a failure). Never raises: a COM error becomes `failure`.
OutputItem CreateOutputItem(ItemOutputTarget& target, const ItemKindSpec& kind);

// Commits a filled item: Save for kPst (with its source key, when it has
// one) and kMsg, the HTML page for kHtml (the work .msg is not saved); a
// file is then published under target.file_path, or the rule's next name
// (target.file_path then holds the name it got). False with `failure` set
// when it fails; the writers behind Save and SaveAsFile write to a
// temporary name, so a failed commit leaves no partial file.
bool CommitOutputItem(ItemOutputTarget& target, OutputItem& output, CString* failure);

// The body setter for a body kind text: "html" PutHtmlBody, "rtf"
// PutRtfBody, anything else PutTextBody. Raises as the setters do.
void PutBodyByKind(IRdoMailWrap& item, const CString& kind, const CString& text);

// Puts the item date of a date text into PutDate113 (delivery time) and
// PutDate84 (submit time). A text that gives no date sets nothing and
// returns false. Raises as the setters do.
bool PutItemDates(IRdoMailWrap& item, const CString& date_text);
