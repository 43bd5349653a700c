// The body file of a preview per layout; see body_selection.h. Files are
// written whole for the current item (an empty file when it has no body).

#include "preview/body_selection.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/base/paths.h"
#include "store/body_spool.h"
#include "store/column_numbers.h"
#include "store/record_lists.h"
#include "util/rtf_decompress.h"
#include "util/utf16_file.h"
#include "util/value_text.h"
#include "util/util_globals.h"

namespace {

bool WriteBytes(const CString& path, const std::string& bytes) {
  CFile file;
  if (!file.Open(path, CFile::modeCreate | CFile::modeWrite)) return false;
  if (!bytes.empty()) file.Write(bytes.data(), static_cast<UINT>(bytes.size()));
  bool ok = !file.HasError();
  file.Close();
  return ok;
}

std::string Utf16Units(const CString& text) {
  std::string bytes;
  bytes.reserve(text.str().size() * 2);
  for (char16_t unit : text.str()) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

// The mail builder's cached text: every line feed as CR LF (the file was a
// text-mode file), all characters kept as UTF-8.
std::string MailTextBytes(const CString& text) {
  std::string utf8 = text.ToUtf8();
  std::string out;
  out.reserve(utf8.size());
  for (char c : utf8) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string CachedFormBytes(CachedBodyForm form, const CString& text) {
  return form == CachedBodyForm::kMailText ? MailTextBytes(text) : Utf16Units(text);
}

// Whether the spooler just called found a body it could not read.
bool SpoolFailed() { return LastBodySpoolOutcome() == BodySpoolOutcome::kFailed; }

}  // namespace

bool WriteUtf16Units(const CString& path, const CString& text) { return WriteBytes(path, Utf16Units(text)); }

bool WriteCachedBodyFallback(const CString& item_key, CachedBodyForm form) {
  g_BodyFilePath = PathJoin(g_TempFolder, form == CachedBodyForm::kItemHtml ? u"blank.html" : u"blank.txt");
  std::string bytes;
  if (!item_key.IsEmpty()) {
    for (const PairNode& node : g_BodyTextCache)
      if (node.first == item_key) bytes += CachedFormBytes(form, node.second);
  }
  WriteBytes(g_BodyFilePath, bytes);
  return !bytes.empty();
}

void SelectBody2007(edb_record_t* record, const CString& item_key, CachedBodyForm form) {
  g_BodyKind = 0;
  bool body_unreadable = false;
  if (record) {
    if (ColumnFound(g_ColMsgS1000)) {
      SpoolTextBody(record, g_ColMsgS1000, nullptr);
      body_unreadable |= g_BodyKind == 0 && SpoolFailed();
    }
    if (g_BodyKind == 0 && ColumnFound(g_ColMsgN1013)) {
      SpoolHtmlBodyUtf8(record, g_ColMsgN1013, nullptr);
      body_unreadable |= g_BodyKind == 0 && SpoolFailed();
    }
    if (g_BodyKind == 0 && ColumnFound(g_ColMsgN1009)) {
      ReadRtfBody(record, g_ColMsgN1009, nullptr);
      body_unreadable |= g_BodyKind == 0 && SpoolFailed();
    }
  }
  if (g_BodyKind != 0) return;
  // The listing's cached text is the item's body too; only without it does
  // an unreadable body show as such rather than as an empty page.
  if (!WriteCachedBodyFallback(item_key, form) && body_unreadable)
    WriteBytes(g_BodyFilePath, CachedFormBytes(form, kUnreadableBodyText));
}

namespace {

enum class RtfConversion { kDone, kStop };

// The raw compressed RTF lies in g_BodyFilePath: turn it into plain text in
// "rtfbody.txt" (UTF-8, no mark).
RtfConversion ConvertSpooledRtf(bool stop_on_empty) {
  std::string compressed;
  {
    std::ifstream in(g_BodyFilePath.ToUtf8(), std::ios::binary);
    if (!in) return RtfConversion::kDone;
    compressed.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (compressed.empty()) return stop_on_empty ? RtfConversion::kStop : RtfConversion::kDone;
  unsigned char* rtf =
      DecompressRtf(reinterpret_cast<const unsigned char*>(compressed.data()), compressed.size(), nullptr);
  std::string rtf_text;
  if (rtf) {
    rtf_text = reinterpret_cast<const char*>(rtf);
    std::free(rtf);
  }
  g_RtfBodyText = RtfToPlainText(CString::FromAnsi(rtf_text));
  g_BodyFilePath = PathJoin(g_TempFolder, u"rtfbody.txt");
  if (WriteBytes(g_BodyFilePath, g_RtfBodyText.ToUtf8())) g_BodyKind = 3;
  return RtfConversion::kDone;
}

using BodySpooler = CString (*)(edb_record_t*, int, edb_error_t**);

// The HTML or text body of the 2010 selection: the spooled form's path or
// the written form's text, empty when there is none; `unreadable` is set
// when the column holds a value that could not be read.
CString TakeBody2010(edb_record_t* record, int column, BodyForm2010 form, BodySpooler spool, bool* unreadable) {
  if (form == BodyForm2010::kSpooled) {
    const CString path = spool(record, column, nullptr);
    *unreadable |= path.IsEmpty() && SpoolFailed();
    return path;
  }
  const CString text = RecordValueToString(record, column, nullptr);
  *unreadable |= text.IsEmpty() && ProbeBodyValue(record, column) == BodySpoolOutcome::kFailed;
  return text;
}

}  // namespace

BodyResult2010 SelectBody2010(edb_record_t* record, BodyForm2010 form, bool stop_on_empty_rtf,
                              const CString& empty_body_text) {
  g_BodyKind = 0;
  CString html, text;  // spooled form: paths; written form: texts
  // Every listed item has its Body row: without it (missing, unreadable, or
  // in a table that cannot be opened) its body is lost, as the exports count it.
  bool body_unreadable = record == nullptr;
  if (record) {
    if (ColumnFound(g_ColMsgN1009)) {
      // A spool that could not write its file would leave an earlier item's
      // RTF to be converted: go on with the other bodies instead.
      if (SpoolRtfBody(record, g_ColMsgN1009, nullptr).IsEmpty()) {
        g_BodyKind = 0;
        body_unreadable |= SpoolFailed();
      }
      if (g_BodyKind == 3 && ConvertSpooledRtf(stop_on_empty_rtf) == RtfConversion::kStop)
        return BodyResult2010::kStopPreview;
    }
    if (g_BodyKind == 0 && ColumnFound(g_ColMsgN1013)) {
      html = TakeBody2010(record, g_ColMsgN1013, form, SpoolHtmlBody, &body_unreadable);
      if (!html.IsEmpty()) g_BodyKind = 1;
    }
    if (g_BodyKind == 0 && ColumnFound(g_ColMsgS1000)) {
      text = TakeBody2010(record, g_ColMsgS1000, form, SpoolColumnText, &body_unreadable);
      if (!text.IsEmpty()) g_BodyKind = 2;
    }
  }
  if (g_BodyKind == 3) return BodyResult2010::kShown;
  // No body found but one is there that could not be read: the file says
  // so rather than show an empty page.
  if (form == BodyForm2010::kSpooled) {
    if (g_BodyKind == 1) {
      g_BodyFilePath = html;
    } else if (g_BodyKind == 2) {
      g_BodyFilePath = text;
    } else {
      // No body: a file of this item, never the previous item's body.
      g_BodyFilePath = PathJoin(g_TempFolder, u"blank.txt");
      WriteUtf16Units(g_BodyFilePath, body_unreadable ? CString(kUnreadableBodyText) : CString());
    }
    return BodyResult2010::kShown;
  }
  if (g_BodyKind == 1) {
    g_BodyFilePath = PathJoin(g_TempFolder, u"blank.html");
    WriteUtf16Units(g_BodyFilePath, html);
  } else {
    g_BodyFilePath = PathJoin(g_TempFolder, u"blank.txt");
    const CString no_body_text = body_unreadable ? CString(kUnreadableBodyText) : empty_body_text;
    WriteUtf16Units(g_BodyFilePath, g_BodyKind == 2 ? text : no_body_text);
  }
  return BodyResult2010::kShown;
}
