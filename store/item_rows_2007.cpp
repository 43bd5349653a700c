// 2003/2007 per-folder tables into item rows.
#include "store/item_rows_2007.h"

#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <string>
#include <vector>

#include "ese/edb_wanted_columns.h"
#include "platform/base/thread.h"
#include "store/column_map.h"
#include "store/column_numbers.h"
#include "store/dialog_report.h"
#include "store/item_list_row.h"
#include "store/item_types.h"
#include "store/record_lists.h"
#include "store/store_globals.h"
#include "util/address_extract.h"
#include "ese/edb_long_value_read.h"
#include "util/status_page.h"
#include "util/transport_header_fields.h"
#include "util/util_globals.h"
#include "util/value_text.h"

namespace {

// The columns a folder row is read from. MapFolderRowColumns2007 resolves them for one table and
// FolderRow2007ColumnNames hands out the same names, so an entry added here reaches both.
const ColumnMapEntry kFolderRowMap[] = {
    {u"N67b0", &g_ColHdrN67b0, true}, {u"S42", &g_ColHdrS42, true},     {u"S4031", &g_ColHdrS4031, true},
    {u"N67bd", &g_ColHdrN67bd, true}, {u"N67b9", &g_ColHdrN67b9, true}, {u"N67ba", &g_ColHdrN67ba, true},
    {u"N67be", &g_ColHdrN67be, true}, {u"S1a", &g_ColHdrS1a, true},     {u"S1000", &g_ColHdrS1000, true},
    {u"Se1d", &g_ColHdrSe1d, true},   {u"S3d", &g_ColHdrS3d, true},     {u"Be1b", &g_ColHdrBe1b, true},
    {u"Le23", &g_ColHdrLe23, true},   {u"T39", &g_ColHdrT39, true},     {u"Te06", &g_ColHdrTe06, true},
    {u"T3007", &g_ColHdrT3007, true},
};

// A column the table lacks reads as empty text, so callers can chain fallbacks without testing
// each column first.
CString Text(edb_record_t* record, int column, edb_error_t** error) {
  return ColumnFound(column) ? RecordValueToString(record, column, error) : CString();
}

CString DateText(edb_record_t* record, int column, edb_error_t** error) {
  if (!ColumnFound(column)) return CString();
  CString text = FiletimeValueToLocalText(record, column, 'l', error);
  // A text starting with "(0x" does not count as a date; emptying it lets ReadFolderRow2007 go on
  // to its next date column.
  if (text.Left(3) == u"(0x") text.Empty();
  return text;
}

// A header value as the row shows it: "Envelope-to:" and "Reply-To:" inside
// it shortened, every further "Name: " of its own field removed, angle
// brackets as square ones, no double quotes.
CString RowHeaderValue(CString value, const char16_t* field_prefix) {
  // The two longer names must be shortened before the prefix is removed: with the prefix "To: ",
  // "Reply-To: x" would otherwise become "Reply-x" instead of "Reply: x".
  value.Replace(u"Envelope-to:", u"Envelope:");
  value.Replace(u"Reply-To:", u"Reply:");
  value.Replace(field_prefix, u"");
  value.Replace(u'<', u'[');
  value.Replace(u'>', u']');
  value.Remove(u'"');
  return value;
}

// The transport headers of the row's "Msg" record when they are stored as
// a long value (headers stored in the record itself are not parsed), as
// text: a text column's bytes by the column's code page (UTF-16LE for a
// Unicode column), any other column's as code page 1252, NULs dropped.
// Display names in the headers keep every letter ("\u00cfrma
// \u00d1\u00fa\u00f1ez"). Bytes that do not decode keep their 7-bit
// printable part. Read in memory: a folder of 60,000 rows must not write
// and read a spool file per row.
bool ReadLongHeaderText(edb_record_t* record, int column, std::u16string* text, edb_error_t** error) {
  const uint8_t* data = nullptr;
  size_t size = 0;
  uint8_t flags = 0;
  if (!ColumnFound(column) || edb_record_get_value(record, column, &data, &size, &flags, error) != 1) return false;
  // A multi-value is refused even when it is stored as a long value.
  if (!(flags & EDB_VALUE_FLAG_LONG_VALUE) || (flags & EDB_VALUE_FLAG_MULTI_VALUE)) return false;
  uint32_t column_type = 0;
  if (edb_record_get_column_type(record, column, &column_type, error) != 1) return false;
  std::string bytes;
  if (edb_record_get_long_value_data(record, column, EDB_LONG_VALUE_ANY_SIZE, &bytes, error) != 1) return false;
  const bool is_text = column_type == EDB_COLUMN_TYPE_TEXT || column_type == EDB_COLUMN_TYPE_LARGE_TEXT;
  std::u16string decoded;
  bool decodes = true;
  if (is_text)
    decodes = edb_record_value_bytes_to_utf16(record, column, reinterpret_cast<const uint8_t*>(bytes.data()),
                                              bytes.size(), &decoded, error) == 1;
  else
    decoded = CString::FromAnsi(bytes).str();
  // A failed decoding may have left partial text, so the result is rebuilt from the raw bytes.
  // Bytes of 0x80 and above fail the 1 to 126 test whether char is signed or not.
  if (!decodes) {
    decoded.clear();
    for (char byte : bytes)
      if (byte >= 1 && byte <= 126) decoded += static_cast<char16_t>(byte);
  }
  for (char16_t unit : decoded)
    if (unit != u'\0') *text += unit;
  return true;
}

// The header globals from the headers by the listing's rule
// (HeaderFieldRule::kLastLine: a later line of a field replaces an earlier
// one, continuation lines are not joined).
void ParseHeaderLines(const std::u16string& text) {
  // A field that is not found leaves its global as it was, so the globals have to be emptied
  // beforehand, as ReadMsgRecordOfRow does.
  const CString headers(text);
  const struct {
    const char16_t* name;
    const char16_t* prefix;
    CString* shown;
  } kFields[] = {{u"To", u"To: ", &g_HeaderTo},
                 {u"From", u"From: ", &g_HeaderFrom},
                 {u"Cc", u"Cc: ", &g_HeaderCc},
                 {u"Bcc", u"Bcc: ", &g_HeaderBcc}};
  for (const auto& field : kFields)
    if (auto value = FindTransportHeaderField(headers, field.name, HeaderFieldRule::kLastLine))
      *field.shown = RowHeaderValue(*value, field.prefix);
}

// The item's "Msg" record: headers, recipients and the sender
// fallback. Returns false when the row is to be dropped.
bool ReadMsgRecordOfRow(CString* sender, edb_error_t** error) {
  // These are emptied before any early return; otherwise a row without a "Msg" record would show
  // the headers of the row before it.
  g_HeaderFrom.Empty();
  g_HeaderSubject.Empty();
  g_HeaderTo.Empty();
  g_HeaderCc.Empty();
  g_HeaderBcc.Empty();
  if (!g_MsgTableHandle || g_ItemRecordNumber < 0) return true;  // an absent item keeps its own fields only
  // The column list and its maximum are global and are rebuilt before the record is read; the
  // maximum has to be taken after the last column is added.
  g_ItemColumns.RemoveAll();
  for (int column : {g_ColMsgS7d, g_ColMsgN67b4, g_ColMsgN67b5})
    if (ColumnFound(column)) g_ItemColumns.AddTail(column);
  g_ItemColumnsMax = LargestColumnIndex(g_ItemColumns);
  edb_record_t* record = nullptr;
  // An unreadable record does not drop the row, which then keeps the fields of its folder table.
  if (edb_table_get_record_item_columns(g_MsgTableHandle.get(), g_ItemRecordNumber, &record, error) != 1) return true;
  std::u16string headers;
  if (ReadLongHeaderText(record, g_ColMsgS7d, &headers, error)) ParseHeaderLines(headers);
  const CString recipients = Text(record, g_ColMsgN67b4, error);
  // The recipients column only fills in when the headers gave no "To". If cleaning leaves nothing
  // of it, the address text is normalized and cleaned once more.
  if (g_HeaderTo.IsEmpty() && !recipients.IsEmpty()) {
    CString to = CleanRecipientList(recipients);
    if (to.IsEmpty()) to = CleanRecipientList(NormalizeAddressText(recipients));
    g_HeaderTo = MarkAddressEnds(to);
  }
  if (sender->IsEmpty()) {
    *sender = g_HeaderFrom;
    sender->Remove(u'"');
  }
  if (sender->IsEmpty()) {
    const CString fallback = Text(record, g_ColMsgN67b5, error);
    CString cleaned = fallback.IsEmpty() ? fallback : CleanRecipientList(fallback);
    if (cleaned.IsEmpty()) cleaned = fallback;
    int at = 0;
    const CString token = cleaned.Tokenize(u">", at);
    *sender = token.IsEmpty() ? cleaned : token;
  }
  // This is the one exit that can return false, so a row is dropped here only when freeing its
  // "Msg" record fails.
  return edb_record_free(&record, nullptr) == 1;
}

CString ProvisionalSender(const CString& name, const CString& address, const CString (&fallbacks)[3]) {
  CString sender;
  if (!name.IsEmpty() || !address.IsEmpty()) {
    sender = name;
    if (!address.IsEmpty() && IsAddressLike(address)) sender += u"<" + address + u">";
  }
  for (int i = 0; i < 3 && sender.IsEmpty(); ++i)
    if (!fallbacks[i].IsEmpty()) sender = CleanRecipientList(fallbacks[i]);
  if (sender.IsEmpty()) sender = fallbacks[0] + fallbacks[1] + fallbacks[2];
  return sender;
}

}  // namespace

CString MarkAddressEnds(CString text) {
  text.Replace(u'<', u'[');
  text.Replace(u'>', u']');
  std::u16string out;
  const std::u16string& in = text.str();
  for (size_t i = 0; i < in.size(); ++i) {
    out += in[i];
    for (const char16_t* ending : {u".com", u".net", u".org"}) {
      const std::u16string end(ending);
      if (out.size() < end.size() || out.compare(out.size() - end.size(), end.size(), end) != 0) continue;
      const char16_t next = i + 1 < in.size() ? in[i + 1] : u'\0';
      // The domain must really end here: in "x.com.au" or "x.community" the next character
      // continues it, and no comma is added.
      const bool address_ends = !(std::iswalnum(static_cast<wint_t>(next)) || next == u'-' || next == u'.' || next == u'_');
      if (address_ends && next != u',') out += u',';
    }
  }
  CString result(std::move(out));
  // One pass can leave pairs behind, since ",,,," first becomes ",,"; the loop repeats until
  // nothing is replaced.
  while (result.Replace(u",,", u",") > 0) {
  }
  result.Replace(u",@", u"@");
  result.Replace(u",]", u"]");
  return result;
}

// The id is upper-cased before an exact comparison, so lookup_key has to hold upper case to match.
// The result points into g_TableList and must not be used after those nodes are gone.
std::vector<const TableListNode*> FolderTables2007(const CString& folder_id) {
  std::vector<const TableListNode*> tables;
  // Tables that are not per-folder tables have an empty lookup key: an
  // empty id names no folder, never every such table.
  if (folder_id.IsEmpty()) return tables;
  CString key = folder_id;
  key.MakeUpper();
  for (const TableListNode& node : g_TableList)
    if (node.lookup_key == key) tables.push_back(&node);
  return tables;
}

int ListFolderTable2007(CMainDlgMembers* dialog, ExportHandle* handle, const CString& folder_id, int /*id_length*/,
                        edb_error_t** error) {
  bool written = false;
  const CString page = WriteCurrentStatusPage(u"   ", &written);
  if (written && dialog) dialog->m_wndBrowser.Navigate(page);
  // The status page has been written and shown by now, even when there is no handle to list from.
  if (!handle) return -1;
  for (const TableListNode* node : FolderTables2007(folder_id)) {
    // A table that does not open is skipped, and the result is still 1.
    EdbTablePtr table = OpenTableByIndex(handle, node->table_index);
    if (table) ListMessageTable2007(dialog, table.get(), error);
  }
  return 1;
}

// Maps the table's columns, then passes each record through ReadMessageRow, which reads it with
// ReadFolderRow2007 and inserts the row. Apart from a null table the result is 1, even when
// nothing could be listed.
int ListMessageTable2007(CMainDlgMembers* dialog, edb_table_t* table, edb_error_t** error) {
  if (!table) return -1;
  g_CurrentRecordNumber = 0;
  // The column numbers are globals that hold for one table only, so they must be mapped again
  // before this table's first record is read.
  if (MapFolderRowColumns2007(table) != 1) return 1;
  int count = 0;
  if (edb_table_get_number_of_records(table, &count, error) != 1 || count <= 0) return 1;
  // Only the bar's range stops at 50,000; the loop still visits every record.
  if (dialog) dialog->m_wndTextProgress.SetRange32(0, count < 50000 ? count : 50000);
  for (int index = 0; index < count; ++index) {
    PassPausePoint();
    g_CurrentRecordNumber = g_CurrentFolderRow = index;
    ProgressSet(dialog, index);
    edb_record_t* record = nullptr;
    if (edb_table_get_record_scan_columns(table, index, &record, error) != 1) continue;
    try {
      // The record is handed over here: ReadFolderRow2007 frees it, so the loop must neither free
      // it nor use it again.
      ReadMessageRow(dialog, record, error);
    } catch (...) {
      // A row that throws is dropped; the listing goes on.
    }
  }
  ProgressSet(dialog, 0);
  return 1;
}

int MapFolderRowColumns2007(edb_table_t* table) {
  // Emptied before the null check, so a failed call does not leave the previous table's columns in
  // the list.
  g_ScanColumns.RemoveAll();
  if (!table) return -1;
  if (ApplyColumnMap(table, kFolderRowMap, std::size(kFolderRowMap), &g_ScanColumns, false, true) != 1) return -1;
  g_ScanColumnsMax = LargestColumnIndex(g_ScanColumns);
  return 1;
}

// The search does not stop at a match, so the last mailbox in the list wins. With owners "Ann" and
// then "Ann Berg", the sender "Ann Berg" gives "Ann Berg"; in the opposite order it gives "Ann".
CString MailboxOwnerInSender(const CString& sender) {
  CString owner;
  if (sender.IsEmpty()) return owner;
  // An empty owner name would occur in every sender: it matches none.
  for (const MailboxNode& mailbox : g_MailboxList)
    if (!mailbox.owner_name.IsEmpty() && sender.Find(mailbox.owner_name) >= 0) owner = mailbox.owner_name;
  return owner;
}

// Takes over the record once both pointers are known to be set, and frees it before the "Msg"
// record is read. Everything needed from the folder table must therefore be copied into texts
// first.
FolderRowOutcome ReadFolderRow2007(edb_record_t* record, FolderRow2007* row, edb_error_t** error) {
  if (!record || !row) return FolderRowOutcome::kUnreadable;
  *row = FolderRow2007();
  row->key = Int64ValueToHex(record, g_ColHdrN67b0, 'b', error);
  const CString name = Text(record, g_ColHdrS42, error), address = Text(record, g_ColHdrS4031, error);
  const CString fallbacks[3] = {Text(record, g_ColHdrN67bd, error), Text(record, g_ColHdrN67b9, error),
                                Text(record, g_ColHdrN67ba, error)};
  const CString message_class = Text(record, g_ColHdrS1a, error), prefix = Text(record, g_ColHdrS3d, error),
                position_text = Text(record, g_ColHdrLe23, error);
  row->normalized_subject = Text(record, g_ColHdrSe1d, error);
  row->attachment_flag = Text(record, g_ColHdrBe1b, error);
  row->body_text = Text(record, g_ColHdrS1000, error);
  // An empty or non-numeric text gives 0, which places the row at the top of the list.
  row->position = std::atoi(position_text.ToUtf8().c_str());
  // The date columns are tried in a fixed order, and the first that yields a text is used.
  row->date = DateText(record, g_ColHdrT39, error);
  if (row->date.IsEmpty()) row->date = DateText(record, g_ColHdrTe06, error);
  if (row->date.IsEmpty()) row->date = DateText(record, g_ColHdrT3007, error);
  row->type = MapMessageClassToItemType(message_class, u"2007");
  // A message class without an item type hides the row. Its key, body text and date are already
  // filled in, and ReadMessageRow still caches the body.
  if (row->type.IsEmpty()) {
    edb_record_free(&record, nullptr);
    return FolderRowOutcome::kHidden;
  }
  CString sender = ProvisionalSender(name, address, fallbacks);
  // An empty key names no message: it must not find a "Msg" entry whose
  // key column was empty too.
  g_ItemAttachmentKey.Empty();
  // With -1, ReadMsgRecordOfRow returns early, leaving the header globals empty. The attachment
  // key is copied into the row right after the lookup because the global is reused for the next
  // row.
  g_ItemRecordNumber = row->key.IsEmpty() ? -1 : FindMessageRecordNumber(row->key);
  row->msg_record = g_ItemRecordNumber;
  row->attachment_key = g_ItemAttachmentKey;
  if (edb_record_free(&record, nullptr) != 1) return FolderRowOutcome::kUnreadable;
  if (!ReadMsgRecordOfRow(&sender, error)) return FolderRowOutcome::kUnreadable;
  if (sender.IsEmpty()) sender = fallbacks[0];
  sender.Replace(u'<', u'[');
  sender.Replace(u'>', u']');
  const CString owner = MailboxOwnerInSender(sender);
  if (!owner.IsEmpty()) g_HeaderFrom = owner;
  if (!g_HeaderFrom.IsEmpty()) sender = g_HeaderFrom;
  sender.Trim();
  sender.Remove(u'"');
  g_HeaderFrom = sender;
  // The prefix is joined as stored: "RE: " and "Budget" give "RE: Budget".
  g_HeaderSubject = prefix + row->normalized_subject;
  row->sender = sender;
  row->subject = g_HeaderSubject;
  row->to = g_HeaderTo;
  row->cc = g_HeaderCc;
  row->bcc = g_HeaderBcc;
  // The prefix does not count as a subject, so a row with only "RE: " and no sender is not listed.
  if (sender.IsEmpty() && row->normalized_subject.IsEmpty()) return FolderRowOutcome::kNoSenderOrSubject;
  return FolderRowOutcome::kListed;
}

int ReadMessageRow(CMainDlgMembers* dialog, edb_record_t* record, edb_error_t** error) {
  if (!record) return -1;
  FolderRow2007 row;
  const FolderRowOutcome outcome = ReadFolderRow2007(record, &row, error);
  // The body is cached under the row's key before the outcome is tested, so rows that are not
  // listed have theirs kept too.
  if (ColumnFound(g_ColHdrS1000)) {
    g_CurrentBodyText.Empty();
    if (!row.body_text.IsEmpty()) PushPairNode(g_BodyTextCache, row.key, row.body_text);
  }
  if (outcome != FolderRowOutcome::kListed || !dialog) return 1;
  ItemListRow texts;
  texts.key = row.key;
  texts.type = row.type;
  // A row with an empty key shows "-1" here, as no "Msg" record was looked up for it.
  texts.number.Format(u"%d", row.msg_record);
  texts.reference = row.attachment_key;
  texts.from = row.sender;
  texts.subject = row.subject;
  texts.date = row.date;
  texts.att = row.attachment_flag;
  texts.to = row.to;
  texts.cc = row.cc;
  texts.bcc = row.bcc;
  // The row goes where the table's position column says, not in record order; a negative position
  // becomes 0.
  InsertItemListRow(dialog->m_wndList, row.position < 0 ? 0 : row.position, texts);
  g_ItemAttachmentKey.Empty();
  g_HeaderSubject.Empty();
  g_HeaderTo.Empty();
  g_HeaderCc.Empty();
  g_HeaderBcc.Empty();
  return 1;
}

// The pointers refer to the string literals of kFolderRowMap, so they stay valid while the program
// runs and the caller frees nothing.
std::vector<const char16_t*> FolderRow2007ColumnNames() {
  std::vector<const char16_t*> names;
  for (const ColumnMapEntry& entry : kFolderRowMap) names.push_back(entry.name);
  return names;
}
