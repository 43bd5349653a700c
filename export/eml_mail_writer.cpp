#include "export/eml_mail_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "bridge/mregex.h"
#include "export/body_text.h"
#include "export/item_dates.h"
#include "export/item_frame.h"
#include "export/item_record.h"
#include "export/mime_writer.h"
#include "export/transport_headers.h"
#include "ese/edb_long_value_read.h"
#include "platform/base/file.h"
#include "platform/base/paths.h"
#include "store/column_numbers.h"
#include "util/address_extract.h"
#include "util/value_text.h"

namespace {

// A header block is a few kilobytes; a long value claiming more than this
// is damage, and the headers are then read as absent.
constexpr size_t kMaxHeaderBytes = 4u << 20;

// Text columns keep UTF-16LE (code page 1200); a header block is ASCII, so
// its UTF-16 form has a zero in nearly every odd byte.
CString HeaderBytesToText(const std::string& bytes) {
  size_t odd_zeros = 0;
  for (size_t i = 1; i < bytes.size(); i += 2) odd_zeros += bytes[i] == 0;
  if (bytes.size() >= 2 && odd_zeros * 4 >= bytes.size()) {
    std::u16string units;
    units.reserve(bytes.size() / 2);
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
      const char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                  (static_cast<unsigned char>(bytes[i + 1]) << 8));
      if (unit != 0) units.push_back(unit);
    }
    return CString(units);
  }
  return BytesToText(bytes);
}

CString Text(edb_record_t* record, int column) {
  if (!record || !ColumnFound(column)) return CString();
  return RecordTextValueToBstr(record, column, nullptr);
}

// The address of one address entry: inside the angle brackets, else the
// entry itself when it is a bare address; "" for a name alone.
CString AddressOfEntry(const CString& entry) {
  const int open = entry.ReverseFind(u'<');
  const int close = entry.ReverseFind(u'>');
  if (open >= 0 && close > open) return CString(entry.Mid(open + 1, close - open - 1)).Trim();
  CString bare(entry);
  bare.Trim();
  return bare.Find(u'@') >= 0 && bare.Find(u' ') < 0 ? bare : CString();
}

CString JoinEntries(const std::vector<CString>& entries) {
  CString joined;
  for (const CString& entry : entries) {
    if (entry.IsEmpty()) continue;
    if (!joined.IsEmpty()) joined += u", ";
    joined += entry;
  }
  return joined;
}

// A text the 2007 listing keeps (addresses in square brackets) with its
// angle brackets again.
CString AngleBracketed(CString text) {
  text.Replace(u'[', u'<');
  text.Replace(u']', u'>');
  return text;
}

// A recipient text the listing keeps (addresses in square brackets, lists
// separated by "," or ";") as entries with angle brackets again.
std::vector<CString> ListedRecipientEntries(const CString& text) {
  return SplitAddressList(CleanHeaderValue(AngleBracketed(text)));
}

CString ListedRecipients(const CString& text) { return JoinEntries(ListedRecipientEntries(text)); }

// The 2010 recipient column: its blanks are padding between the characters
// of the stored text, and a double blank is a real blank.
CString RecipientColumnText(CString text) {
  text.Replace(u"  ", u"XXXXXX");
  text.Remove(u' ');
  text.Replace(u"XXXXXX", u" ");
  return CleanRecipientList(text);
}

CString FirstHeaderAddress(const CString& headers, const char16_t* field) {
  for (const CString& entry : TransportHeaderAddresses(headers, field)) {
    const CString address = AddressOfEntry(entry);
    if (!address.IsEmpty()) return address;
  }
  return CString();
}

CString FirstListedAddress(const CString& cleaned_list) {
  for (const CString& entry : SplitTerminatedList(cleaned_list, u',')) {
    const CString address = AddressOfEntry(entry);
    if (!address.IsEmpty()) return address;
  }
  return CString();
}

// A display name holding a separator ("Smith, John") as a quoted string, so
// that the From line names one mailbox and the name stays whole beside its
// address; other names as they are. `name` holds no double quotes.
CString QuotedDisplayName(CString name) {
  name.Trim();
  if (name.FindOneOf(u",;<>@:()[]\\") < 0) return name;
  return u"\"" + name + u"\"";
}

// The item's sender text as one entry: "Name <address>" with the name
// quoted when it must be, else the text as it is (no double quotes).
CString SenderEntry(const CString& text) {
  CString from = CleanHeaderValue(text);
  from.Remove(u'"');
  if (from.Find(u'@') < 0) return from;
  const int open = from.ReverseFind(u'<');
  if (open <= 0 || from.GetAt(from.GetLength() - 1) != u'>' || from.Find(u'@', open) < 0) return from;
  const CString name = QuotedDisplayName(from.Left(open));
  if (name.IsEmpty()) return from.Mid(open);
  return name + u" " + from.Mid(open);
}

// The sender: the item's text, with one address appended when it has none.
CString SenderOf(const ExportItem& item, const CString& headers, edb_record_t* record) {
  const CString from = SenderEntry(item.from);
  if (from.Find(u'@') >= 0) return from;
  CString address = FirstHeaderAddress(headers, u"From");
  if (address.IsEmpty()) address = FirstListedAddress(CleanRecipientList(Text(record, g_ColMsgS4025)));
  if (address.IsEmpty()) return from;
  if (from.IsEmpty()) return address;
  return QuotedDisplayName(from) + u" <" + address + u">";
}

CString RecipientsOf(const CString& headers, const char16_t* field, const CString& listed) {
  CString entries = JoinEntries(TransportHeaderAddresses(headers, field));
  if (entries.IsEmpty()) entries = ListedRecipients(listed);
  return entries;
}

// The list export addresses a 2007 mail as its list row shows it. The row
// holds the first line of each header field without the quotes around a
// name, and the mailbox owner's name alone as the sender of the owner's
// mail, so it can lose what the transport headers hold: the sender's
// address, the recipients on a folded field's further lines, or a name
// holding a comma, which the row's text splits into two entries. Such a
// field takes the header's entries; every other field keeps the row's.
bool RowLostHeaderEntries(const std::vector<CString>& row, const std::vector<CString>& header) {
  if (!header.empty() && row.size() > header.size()) return true;
  for (const CString& entry : header) {
    const CString address = AddressOfEntry(entry);
    if (address.IsEmpty()) continue;
    const bool in_row = std::any_of(row.begin(), row.end(), [&](const CString& listed) {
      return AddressOfEntry(listed).CompareNoCase(address) == 0;
    });
    if (!in_row) return true;
  }
  return false;
}

CString RowEntriesOr(const CString& headers, const char16_t* field, const std::vector<CString>& row) {
  const std::vector<CString> header = TransportHeaderAddresses(headers, field);
  return JoinEntries(RowLostHeaderEntries(row, header) ? header : row);
}

CString SubjectOf(const ExportItem& item, edb_record_t* record) {
  if (!item.subject.IsEmpty() || item.layout != 2007 || !record || !ColumnFound(g_ColMsgS70)) return item.subject;
  return RecordValueToString(record, g_ColMsgS70, nullptr);
}

bool FileExists(const CString& path) { return !path.IsEmpty() && ::access(path.ToUtf8().c_str(), F_OK) == 0; }

CString AttachmentPathList(const std::vector<ItemAttachmentFile>& files) {
  CString list;
  for (const ItemAttachmentFile& file : files) list += file.path + u";";
  return list;
}

bool DisplayNamesAreFileNames(const std::vector<ItemAttachmentFile>& files) {
  for (const ItemAttachmentFile& file : files)
    if (!file.display_name.IsEmpty() && file.display_name != FileNameOf(file.path)) return false;
  return true;
}

EmlMessage MimeWriterMessage(const MailEmlFields& fields) {
  EmlMessage message;
  message.from = fields.from;
  message.to = fields.to;
  message.cc = fields.cc;
  message.bcc = fields.bcc;
  message.date = fields.date;
  message.subject = fields.subject;
  message.body_kind = fields.body_kind;
  message.body_path = fields.body_path;
  message.attachments = fields.attachments;
  return message;
}

bool WriteWithMimeWriter(const MailEmlFields& fields, const CString& path, CString* why,
                         std::vector<CString>* skipped_attachments) {
  const EmlWriteResult result = WriteEmlFile(path, MimeWriterMessage(fields));
  if (skipped_attachments) *skipped_attachments = result.skipped_attachments;
  if (!result.written) {
    if (why) *why = u"the message file could not be written: " + result.failure;
    return false;
  }
  return true;
}

// The builder names a part after its file and dates an undated mail with
// the time of writing; the MIME writer keeps the original names and writes
// no Date line, so such a mail goes to it directly.
bool GoesToMimeWriter(const MailEmlFields& fields) {
  return !DisplayNamesAreFileNames(fields.attachments) || fields.date.IsEmpty();
}

}  // namespace

CString ReadTransportHeaders(edb_record_t* record) {
  if (!record || !ColumnFound(g_ColMsgS7d)) return CString();
  const uint8_t* data = nullptr;
  size_t size = 0;
  uint8_t flags = 0;
  if (edb_record_get_value(record, g_ColMsgS7d, &data, &size, &flags, nullptr) != 1) return CString();
  if (flags & EDB_VALUE_FLAG_MULTI_VALUE) return CString();
  if (flags & EDB_VALUE_FLAG_LONG_VALUE) {
    std::string bytes;
    return edb_record_get_long_value_data(record, g_ColMsgS7d, kMaxHeaderBytes, &bytes, nullptr) == 1
               ? HeaderBytesToText(bytes)
               : CString();
  }
  return RecordTextValueToBstr(record, g_ColMsgS7d, nullptr);
}

MailEmlFields GatherMailEmlFields(const ExportItem& item, const CString& temp_folder, ExportKind export_kind) {
  ItemRecordHolder holder(item);
  edb_record_t* record = holder.get();
  const CString headers = ReadTransportHeaders(record);
  MailEmlFields fields;
  if (export_kind == ExportKind::kListExport && item.layout == 2007) {
    fields.from = RowEntriesOr(headers, u"From", {SenderEntry(AngleBracketed(item.from))});
    fields.to = RowEntriesOr(headers, u"To", ListedRecipientEntries(item.to));
    fields.cc = RowEntriesOr(headers, u"Cc", ListedRecipientEntries(item.cc));
    fields.bcc = RowEntriesOr(headers, u"Bcc", ListedRecipientEntries(item.bcc));
  } else {
    fields.from = SenderOf(item, headers, record);
    fields.to = RecipientsOf(headers, u"To", item.to);
    if (fields.to.IsEmpty() && item.layout != 2007 && record) {
      CString to = RecipientColumnText(Text(record, g_ColMsgN67b4));
      if (to.IsEmpty()) to = CleanRecipientList(Text(record, g_ColMsgN2c));
      fields.to = JoinEntries(SplitTerminatedList(CleanHeaderValue(to), u','));
    }
    fields.cc = RecipientsOf(headers, u"Cc", item.cc);
    fields.bcc = RecipientsOf(headers, u"Bcc", item.bcc);
  }
  if (const auto date = ParseItemDate(item.date_text)) fields.date = FormatItemDate(*date);
  fields.subject = SubjectOf(item, record);

  fields.body_kind = item.body_kind == 2 ? u"html" : u"txt";
  if (item.body_kind != 0) {
    fields.body_path = item.body_file;
  } else if (item.layout == 2007 && !temp_folder.IsEmpty()) {
    // No body column: the text the listing cached for the item, written as
    // UTF-16LE with its mark so that every character survives.
    const CString path = PathJoin(temp_folder, u"tempbody.txt");
    if (WriteUtf16BodyFile(path, item.cached_body_text)) fields.body_path = path;
  }
  if (holder.read_failed()) fields.problems.push_back(u"its record (unreadable): no recipients or headers");
  for (const ItemAttachmentFile& file : item.attachments) {
    if (FileExists(file.path)) fields.attachments.push_back(file);
    else fields.problems.push_back(u"attachment " + file.display_name + u" (its saved file is gone)");
  }
  return fields;
}

bool WriteMailEmlFile(const MailEmlFields& fields, const CString& path, CString* why,
                      std::vector<CString>* skipped_attachments) {
  if (skipped_attachments) skipped_attachments->clear();
  RemoveFileWithoutFollowingLinks(path.ToUtf8());
  if (GoesToMimeWriter(fields)) return WriteWithMimeWriter(fields, path, why, skipped_attachments);
  try {
    CMRegex::ReCreateEML(path, fields.body_path, fields.from, fields.to, fields.cc, fields.bcc, fields.date,
                         fields.body_kind, AttachmentPathList(fields.attachments), fields.subject);
    if (FileExists(path)) return true;
  } catch (...) {
    // The builder's failure is the MIME writer's turn.
  }
  return WriteWithMimeWriter(fields, path, why, skipped_attachments);
}

bool BuildMailEmlText(const MailEmlFields& fields, std::string* text, CString* why,
                      std::vector<CString>* skipped_attachments) {
  if (skipped_attachments) skipped_attachments->clear();
  text->clear();
  if (!GoesToMimeWriter(fields)) {
    try {
      *text = CMRegex::ReCreateEMLText(fields.body_path, fields.from, fields.to, fields.cc, fields.bcc, fields.date,
                                       fields.body_kind, AttachmentPathList(fields.attachments), fields.subject);
      return true;
    } catch (...) {
      // The builder's failure is the MIME writer's turn, as for a file.
    }
  }
  *text = EmlMessageText(MimeWriterMessage(fields), skipped_attachments);
  if (text->empty() && why) *why = u"the message text could not be made";
  return !text->empty();
}

CString MailSavedLabel(ExportKind export_kind, int layout, ItemOutputMode mode) {
  if (export_kind == ExportKind::kListExport) return u"Export Message: ";
  if (mode == ItemOutputMode::kPst && layout == 2007) return u"Mail saving Items:-";
  if (mode == ItemOutputMode::kEml && layout != 2007) return CString();
  return u"Mail saving Items:-  ";
}

void AddSkippedAttachmentProblems(const std::vector<CString>& skipped, std::vector<CString>* problems) {
  for (const CString& path : skipped) problems->push_back(u"attachment " + FileNameOf(path) + u" (unreadable file)");
}

ItemWriteResult WriteMailEmlItem(const ExportItem& item, ItemExportContext& context) {
  if (!context.output_path) return LogItemFailed(context, item.subject, u"no output path rule");
  const MailEmlFields fields = GatherMailEmlFields(item, context.temp_folder, context.export_kind);
  ExportItem named = item;  // a 2007 subject filled from the record names the file too
  named.subject = fields.subject;
  CString path = context.output_path(named, u".eml");
  if (path.IsEmpty()) return LogItemFailed(context, fields.subject, u"no free file name in " + context.output_folder);
  // Written beside its name and published under it (or the rule's next
  // name) only when whole: nothing on disk is ever replaced.
  WorkFile work(path.ToUtf8());
  if (work.path().empty()) {
    const CString reason = FileCannotBeMadeReason(errno);
    return LogItemFailed(context, fields.subject, path + u": the file cannot be made: " + reason);
  }
  CString why;
  std::vector<CString> skipped;
  const bool written = WriteMailEmlFile(fields, CString::FromUtf8(work.path()), &why, &skipped);
  if (!written) return LogItemFailed(context, fields.subject, why);
  if (!work.Publish(&path, [&] { return context.output_path(named, u".eml"); }, &why))
    return LogItemFailed(context, fields.subject, why);
  context.written_files.push_back({path, work.published()});
  std::vector<CString> problems = fields.problems;
  AddSkippedAttachmentProblems(skipped, &problems);
  return LogItemWritten(context, item, fields.subject,
                        MailSavedLabel(context.export_kind, item.layout, ItemOutputMode::kEml), problems);
}
