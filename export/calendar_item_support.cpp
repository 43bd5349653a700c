#include "export/calendar_item_support.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "export/attachments.h"
#include "store/body_spool.h"
#include "store/column_numbers.h"
#include "util/rtf_decompress.h"
#include "util/value_text.h"

namespace {

std::string ReadFileBytes(const CString& path) {
  if (path.IsEmpty()) return std::string();
  std::ifstream in(path.ToUtf8(), std::ios::binary);
  if (!in) return std::string();
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Compressed RTF as stored: a 16-byte header whose type is "LZFu" or "MELA".
bool IsCompressedRtf(const std::string& bytes) {
  RtfCompressedHeader header{};
  if (!ReadRtfCompressedHeader(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &header))
    return false;
  return header.compression_type == kRtfTypeCompressed || header.compression_type == kRtfTypeStored;
}

// The RTF document of a compressed blob; false when it does not decode.
bool DecompressRtfDocument(const std::string& compressed, CString* rtf) {
  unsigned char* decoded =
      DecompressRtf(reinterpret_cast<const unsigned char*>(compressed.data()), compressed.size(), nullptr);
  if (!decoded) return false;
  // The decoder ends the text with a NUL; the RTF is 8-bit text in the
  // ANSI code page (characters beyond it are \u escapes inside the RTF).
  *rtf = CString::FromAnsi(reinterpret_cast<const char*>(decoded));
  std::free(decoded);
  return true;
}

bool StartsAsRtf(const CString& text) { return text.Left(5) == u"{\\rtf"; }

}  // namespace

CString FirstRecordText(edb_record_t* record, std::initializer_list<int> columns) {
  if (!record) return CString();
  for (int column : columns) {
    if (!ColumnFound(column)) continue;
    CString text = RecordValueToString(record, column, nullptr);
    if (!text.IsEmpty()) return text;
  }
  return CString();
}

CString FirstRecordDate(edb_record_t* record, std::initializer_list<int> columns) {
  if (!record) return CString();
  for (int column : columns) {
    if (!ColumnFound(column)) continue;
    CString text = FiletimeValueToLocalText(record, column, 'l', nullptr);
    if (!text.IsEmpty()) return text;
  }
  return CString();
}

CString ReplaceMonthNames(CString text) {
  static const char16_t* const kMonths[][2] = {{u"Jan", u"1"}, {u"Feb", u"2"},  {u"Mar", u"3"},  {u"Apr", u"4"},
                                               {u"May", u"5"}, {u"Jun", u"6"},  {u"Jul", u"7"},  {u"Aug", u"8"},
                                               {u"Sep", u"9"}, {u"Oct", u"10"}, {u"Nov", u"11"}, {u"Dec", u"12"}};
  for (const auto& month : kMonths) text.Replace(month[0], month[1]);
  return text;
}

WriterBody ResolveWriterBody(const ExportItem& item, edb_record_t* record, bool rtf_from_record,
                             std::vector<CString>* problems) {
  WriterBody body;
  if (item.body_kind == 2) {
    body.kind = WriterBody::Kind::kHtml;
    body.text = ItemBodyText(item);
    return body;
  }
  if (item.body_kind == 3) {
    // The file holds the RTF document, the stored compressed form (the
    // spooler could not convert it), or already its plain text.
    const std::string bytes = ReadFileBytes(item.body_file);
    if (IsCompressedRtf(bytes)) {
      if (DecompressRtfDocument(bytes, &body.rtf)) {
        body.kind = WriterBody::Kind::kRtf;
        body.text = RtfToPlainText(body.rtf);
      } else if (problems) {
        problems->push_back(u"an RTF body that does not decompress");
      }
      return body;
    }
    const CString text = ItemBodyText(item);
    if (StartsAsRtf(text)) {
      body.kind = WriterBody::Kind::kRtf;
      body.rtf = text;
      body.text = RtfToPlainText(text);
      return body;
    }
    body.kind = WriterBody::Kind::kText;
    body.text = text;
    return body;
  }
  body.text = ItemBodyText(item);
  body.kind = item.body_kind == 1 || !body.text.IsEmpty() ? WriterBody::Kind::kText : WriterBody::Kind::kNone;
  // A 2010 walk spools the RTF body first, as its plain text: when the
  // record holds one and nothing failed, that is what the file holds.
  if (rtf_from_record && record && item.body_kind == 1 && !item.body_failed && ColumnFound(g_ColMsgN1009)) {
    // The spooler is the one reader of stored (still compressed) body
    // values; it writes them to the fixed RTF work file, which is this
    // item's body file: the file and the spool globals are put back as
    // they were, so the item reads the same in any later call.
    const std::string plain_bytes = ReadFileBytes(item.body_file);
    const CString saved_path = g_BodyFilePath;
    const int saved_kind = g_BodyKind;
    const CString spooled = SpoolRtfBody(record, g_ColMsgN1009, nullptr);
    const std::string compressed = ReadFileBytes(spooled);
    if (!spooled.IsEmpty() && spooled == item.body_file) {
      std::ofstream restore(item.body_file.ToUtf8(), std::ios::binary | std::ios::trunc);
      restore.write(plain_bytes.data(), static_cast<std::streamsize>(plain_bytes.size()));
    }
    g_BodyFilePath = saved_path;
    g_BodyKind = saved_kind;
    CString rtf;
    if (!compressed.empty() && DecompressRtfDocument(compressed, &rtf) && !rtf.IsEmpty()) {
      body.kind = WriterBody::Kind::kRtf;
      body.rtf = rtf;
    }
  }
  return body;
}

void PutWriterBody(IRdoMailWrap& output, const WriterBody& body, bool rtf_setter) {
  switch (body.kind) {
    case WriterBody::Kind::kHtml:
      output.PutHtmlBody(body.text);
      return;
    case WriterBody::Kind::kRtf:
      // The plain text first, so readers without RTF see the body too;
      // then the document, which becomes the item's own body form.
      output.PutTextBody(body.text);
      if (rtf_setter) output.PutRtfBody(body.rtf);
      return;
    case WriterBody::Kind::kText:
    case WriterBody::Kind::kNone:
      output.PutTextBody(body.text);
      return;
  }
}

void AttachItemFiles(const ExportItem& item, IRdoMailWrap output, std::vector<CString>* problems) {
  if (item.attachments.empty()) return;
  const AttachResult result = AddAttachmentsToMessage(item.attachments, output);
  if (!problems) return;
  for (const CString& missing : result.missing) problems->push_back(u"attachment " + FileNameOf(missing) + u" (missing)");
  for (const AttachmentFailure& failure : result.failures)
    problems->push_back(u"attachment " + FileNameOf(failure.path) + u" (" + failure.reason + u")");
}

bool Skips2007ItemWithoutRecord(const ExportItem& item, const ItemExportContext& context, edb_record_t* record) {
  if (item.layout != 2007 || record) return false;
  return context.export_kind == ExportKind::kSaveMailbox || !item.table;
}
