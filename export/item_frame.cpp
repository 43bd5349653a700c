/*
 * Carries one item from an empty output to a counted log line: MakeItemOutput sets the paths in
 * context.target and creates the item, the writer fills it, and FinishItemOutput commits it and
 * has LogItemWritten count it as saved or failed. WriteItemOutput runs that chain around a
 * writer's fill callback. context.target holds the paths of one MSG or HTML item at a time, so an
 * item has to be finished before the next is made.
 */
#include "export/item_frame.h"

#include <unistd.h>

#include <memory>

#include "export/body_text.h"
#include "export/output_names.h"
#include "platform/base/paths.h"

namespace {

CString TempMsgPath(const ItemExportContext& context) { return PathJoin(context.temp_folder, u"temp.msg"); }

void Log(ItemExportContext& context, const CString& line, bool failure) {
  if (context.log) context.log(line, failure);
}

}  // namespace

ItemKindSpec ItemKindSpecFor(const CString& writer_kind, int layout) {
  if (writer_kind == u"contact") {
    if (layout == 2007) return {_variant_t(2), u"IPM.Contact"};
    return {_variant_t(CString(u"IPM.Contact")), u"IPM.Contact"};
  }
  if (writer_kind == u"appointment") return {_variant_t(1), u"IPM.Appointment"};
  if (writer_kind == u"task") return {_variant_t(3), u"IPM.Task"};
  if (writer_kind == u"notes") return {_variant_t(5), u"IPM.StickyNote"};
  if (writer_kind == u"activity") return {_variant_t(CString(u"IPM.Activity")), u"IPM.Activity"};
  if (writer_kind == u"distlist") return {_variant_t(CString(u"IPM.DistList")), u"IPM.DistList"};
  return {_variant_t(0), u"IPM.Note"};
}

OutputItem MakeItemOutput(const ExportItem& item, ItemExportContext& context, const ItemKindSpec& kind) {
  ItemOutputTarget& target = context.target;
  if (target.mode == ItemOutputMode::kMsg || target.mode == ItemOutputMode::kHtml) {
    // Cleared before the first early return, so an item that fails here leaves no path or identity
    // of the item before it in the target. PST and EML pass this block by and leave those fields
    // as they are.
    target.msg_path.Empty();
    target.html_path.Empty();
    target.file_path.Empty();
    target.next_file_path = nullptr;
    target.file_identity = FileIdentity();
    OutputItem none;
    if (!context.output_path) {
      none.failure = u"no output path rule";
      return none;
    }
    const CString extension = target.mode == ItemOutputMode::kMsg ? u".msg" : u".html";
    if (target.mode == ItemOutputMode::kHtml) {
      if (context.temp_folder.IsEmpty()) {
        none.failure = u"no temporary folder";
        return none;
      }
      // The work item of an HTML page lives in one fixed file; a stale one
      // from an earlier item must not be opened as this item.
      target.msg_path = TempMsgPath(context);
      ::unlink(target.msg_path.ToUtf8().c_str());
    }
    // The file is written beside its name and published under it (or the
    // rule's next name) only on commit.
    target.file_path = context.output_path(item, extension);
    if (target.file_path.IsEmpty()) {
      none.failure = u"no free file name in " + context.output_folder;
      return none;
    }
    // Captured as copies, because the callback stays in the target after this call returns. The
    // copied item shares its table and record pointers with the original, so a rule must not
    // follow them once the record is freed.
    target.next_file_path = [rule = context.output_path, item, extension] { return rule(item, extension); };
  }
  OutputItem output = CreateOutputItem(target, kind);
  // Save Mailbox marks every item it puts into a PST with the key of its
  // source item: a later run into the same folder passes those over.
  if (target.mode == ItemOutputMode::kPst && context.export_kind == ExportKind::kSaveMailbox)
    output.source_key = SourceKeyOf(context.source_database, item.key);
  return output;
}

// The tag keeps equal item keys of two databases apart: key 12 gives A/12 for tag A and B/12 for
// tag B. Items already in a PST carry this form, so changing it would stop them from matching.
CString SourceKeyOf(const CString& database_tag, const CString& item_key) { return database_tag + u"/" + item_key; }

ItemWriteResult FinishItemOutput(const ExportItem& item, ItemExportContext& context, OutputItem& output,
                                 const CString& subject, const CString& label, const std::vector<CString>& problems) {
  CString why;
  if (!output) return LogItemFailed(context, subject, output.failure.IsEmpty() ? CString(u"no item") : output.failure);
  if (!CommitOutputItem(context.target, output, &why)) return LogItemFailed(context, subject, why);
  // Listed before the losses are judged: a file published without one of its attachments is in
  // written_files although its item counts as failed.
  if (context.target.mode != ItemOutputMode::kPst && !context.target.file_path.IsEmpty())
    context.written_files.push_back({context.target.file_path, context.target.file_identity});
  return LogItemWritten(context, item, subject, label, problems);
}

ItemWriteResult FinishItemOutput(const ExportItem& item, ItemExportContext& context, OutputItem& output,
                                 const CString& label) {
  return FinishItemOutput(item, context, output, item.subject, label, {});
}

// problems is held by reference and read only after fill has run, so a fill that appends to the
// same vector gets its entries into the log line.
ItemWriteResult WriteItemOutput(const ExportItem& item, ItemExportContext& context, const ItemKindSpec& kind,
                                const CString& label, const std::function<void(IRdoMailWrap&)>& fill,
                                const std::vector<CString>& problems) {
  if (context.target.mode == ItemOutputMode::kEml) return ItemWriteResult::kSkipped;
  OutputItem output = MakeItemOutput(item, context, kind);
  if (!output) return FinishItemOutput(item, context, output, label);
  // Only fill is guarded: making and committing report through output.failure and why. After an
  // exception the return below comes before the commit.
  try {
    if (fill) fill(output.item);
  } catch (const std::exception& error) {
    // The collection is fetched again for the next item rather than trusted
    // after a failure inside it.
    if (context.target.mode == ItemOutputMode::kPst) context.target.pst_items = IRdoItemsWrap();
    return LogItemFailed(context, item.subject, DescribeItemError(error));
  }
  return FinishItemOutput(item, context, output, item.subject, label, problems);
}

CString ItemBodyText(const ExportItem& item) {
  // Cached text wins over a named file, but only for kind 0: an item of kind 2 with no file gives
  // an empty text even when cached text is there.
  if (item.body_kind == 0 && !item.cached_body_text.IsEmpty()) return item.cached_body_text;
  if (item.body_file.IsEmpty()) return CString();
  return ReadBodyFileText(item.body_file);
}

CString ItemBodyKindText(const ExportItem& item, const CString& body_text) {
  if (item.body_kind == 2) return u"html";
  // The prefix is five characters long, so the count and the literal change together. It has to
  // stand at the very start: {\rtf1 passes, while plain text of kind 3 falls through to txt.
  if (item.body_kind == 3 && body_text.Left(5) == u"{\\rtf") return u"rtf";
  return u"txt";
}

void PutItemBody(IRdoMailWrap& output, const ExportItem& item) {
  const CString text = ItemBodyText(item);
  PutBodyByKind(output, ItemBodyKindText(item, text), text);
}

std::function<CString(const ExportItem&, const CString& extension)> SaveMailboxOutputPath(const CString& folder) {
  // Copies of the returned function, such as the one MakeItemOutput keeps for the next name, share
  // this book through the pointer. A book held by value would be copied too, and the copies would
  // not know the names the others handed out.
  auto names = std::make_shared<OutputNames>();
  return [folder, names](const ExportItem& item, const CString& extension) {
    CString number;
    // A 2007 mail with key 4711 and subject Hello asks for Hello4711.msg; without a key, or for
    // another kind or layout, the running number takes that place.
    if (item.layout == 2007 && item.writer_kind == u"mail" && !item.key.IsEmpty()) number = item.key;
    else number.Format(u"%d", item.running_number);
    // The name rule already removes the separators; the cleaner also takes
    // control characters out of the record's text, so the path always
    // stays inside `folder`. Subject and number side by side can meet
    // ("Invoice 1" + 23, "Invoice 12" + 3): the book numbers the second.
    return names->TakeFile(folder, MakeSafeSubject2010(item.subject) + number, extension, number);
  };
}

std::vector<CString> ItemReadLosses(const ExportItem& item) {
  std::vector<CString> losses;
  if (item.record_missing) losses.push_back(u"its record (missing or unreadable in the database)");
  if (item.body_failed) losses.push_back(u"a body form that could not be read");
  if (item.attachment_failures > 0) {
    CString text;
    text.Format(u"%d attachment(s) that could not be read", item.attachment_failures);
    losses.push_back(text);
  }
  return losses;
}

ItemWriteResult LogItemWritten(ItemExportContext& context, const ExportItem& item, const CString& subject,
                               const CString& label, const std::vector<CString>& problems) {
  // Read losses come first, then the writer's own: two failed attachments and the problem "a
  // recipient" give "written without 2 attachment(s) that could not be read; a recipient".
  std::vector<CString> losses = ItemReadLosses(item);
  losses.insert(losses.end(), problems.begin(), problems.end());
  if (losses.empty()) return LogItemSaved(context, label, subject);
  CString list;
  for (const CString& loss : losses) list += (list.IsEmpty() ? u"" : u"; ") + loss;
  return LogItemFailed(context, subject, u"written without " + list);
}

ItemWriteResult LogItemSaved(ItemExportContext& context, const CString& label, const CString& subject) {
  ++context.saved;
  if (!label.IsEmpty()) Log(context, label + subject, false);
  return ItemWriteResult::kSaved;
}

ItemWriteResult LogItemFailed(ItemExportContext& context, const CString& subject, const CString& why) {
  ++context.failed;
  Log(context, u"Failed: " + subject + u": " + why, true);
  return ItemWriteResult::kFailed;
}

ItemWriteResult LogItemSkipped(ItemExportContext& context, const CString& subject, const CString& why) {
  ++context.skipped;
  Log(context, u"Skipped: " + subject + u": " + why, true);
  return ItemWriteResult::kSkipped;
}

CString KindNotWrittenReason(const CString& kind_word, ItemOutputMode mode, KindRemedy remedy) {
  static const char16_t* const kKindNames[][2] = {
      {u"appointment", u"appointment"}, {u"task", u"task"},       {u"notes", u"note"},
      {u"distlist", u"distribution list"}, {u"contact", u"contact"}, {u"activity", u"journal entry"},
      {u"rss", u"RSS post"}};
  CString kind = kind_word;
  // Compared with kind_word, not with kind, so a replaced word is not looked up again. "notes" in
  // EML with kOtherSaveMailboxTypes gives "note items are not written as EML; choose PST, MSG or
  // HTML".
  for (const auto& name : kKindNames)
    if (kind_word == name[0]) kind = name[1];
  const char16_t* type = u"PST";
  switch (mode) {
    case ItemOutputMode::kEml: type = u"EML"; break;
    case ItemOutputMode::kMsg: type = u"MSG"; break;
    case ItemOutputMode::kHtml: type = u"HTML"; break;
    case ItemOutputMode::kPst: type = u"PST"; break;
  }
  // Stays empty for a remedy that has no case below; the line would then end after its semicolon.
  const char16_t* text = u"";
  switch (remedy) {
    case KindRemedy::kOtherSaveMailboxTypes: text = u"choose PST, MSG or HTML"; break;
    case KindRemedy::kListOtherDialog: text = u"use Export to PST,MSG,HTML,Attachment"; break;
    case KindRemedy::kSaveMailbox: text = u"Save Mailbox writes them"; break;
    case KindRemedy::kSaveMailboxOtherTypes: text = u"Save Mailbox writes them as PST, MSG or HTML"; break;
  }
  return kind + u" items are not written as " + type + u"; " + text;
}

ItemWriteResult LogKindNotWritten(ItemExportContext& context, const ExportItem& item) {
  const KindRemedy remedy =
      context.export_kind == ExportKind::kSaveMailbox ? KindRemedy::kOtherSaveMailboxTypes : KindRemedy::kListOtherDialog;
  return LogItemSkipped(context, item.subject, KindNotWrittenReason(item.writer_kind, context.target.mode, remedy));
}

CString DescribeItemError(const std::exception& error) {
  if (const auto* com = dynamic_cast<const _com_error*>(&error)) {
    CString text;
    // COM error codes are signed; the cast to unsigned prints E_FAIL as 0x80004005.
    text.Format(u"0x%08X %s", static_cast<unsigned>(com->Error()), com->Description().GetString());
    return text;
  }
  return CString::FromUtf8(error.what());
}
