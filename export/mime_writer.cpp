#include "export/mime_writer.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "export/body_text.h"
#include "export/item_dates.h"
#include "platform/base/file.h"

namespace {

constexpr const char* kCrLf = "\r\n";
// RFC 2045 asks for encoded lines of at most 76 characters; 57 input bytes
// make 76 base64 characters.
constexpr size_t kBase64InputPerLine = 57;
// RFC 2047: an encoded word is at most 75 characters; 45 UTF-8 bytes give
// 60 base64 characters plus the 12 of "=?utf-8?B?" and "?=".
constexpr size_t kEncodedWordBytes = 45;
// RFC 5322 caps a line at 998 characters; a body or header line longer than
// this is sent encoded instead.
constexpr size_t kMaxLineLength = 998;

std::string Base64(std::string_view bytes) {
  static const char* const kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  if (i < bytes.size()) {
    const bool two = i + 1 < bytes.size();
    const uint32_t v = static_cast<unsigned char>(bytes[i]) << 16 | (two ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0);
    out += kAlphabet[v >> 18];
    out += kAlphabet[v >> 12 & 63];
    out += two ? kAlphabet[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

std::string Base64Lines(std::string_view bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += kBase64InputPerLine)
    out += Base64(bytes.substr(i, kBase64InputPerLine)) + kCrLf;
  return out;
}

bool IsPlainAscii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// UTF-8 text as RFC 2047 encoded words, folded between words; a word never
// splits a character.
std::string EncodedWords(std::string_view utf8) {
  std::string out;
  size_t i = 0;
  while (i < utf8.size()) {
    size_t end = std::min(utf8.size(), i + kEncodedWordBytes);
    while (end < utf8.size() && end > i && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;
    if (!out.empty()) out += "\r\n ";
    out += "=?utf-8?B?" + Base64(utf8.substr(i, end - i)) + "?=";
    i = end;
  }
  return out;
}

// Unstructured text (Subject, display names as a whole): as it is when it
// is short ASCII that no reader would take for an encoded word.
std::string UnstructuredText(const CString& value) {
  const std::string utf8 = value.ToUtf8();
  if (IsPlainAscii(utf8) && utf8.size() <= kMaxLineLength - 20 && utf8.find("=?") == std::string::npos) return utf8;
  return EncodedWords(utf8);
}

// A display name as a phrase: encoded words when it is not ASCII, else a
// quoted string (quotes and backslashes escaped).
std::string DisplayNamePhrase(const CString& name) {
  const std::string utf8 = name.ToUtf8();
  if (!IsPlainAscii(utf8) || utf8.find("=?") != std::string::npos) return EncodedWords(utf8);
  std::string quoted = "\"";
  for (char c : utf8) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// An address that stands in a header as it is: ASCII, one "@" with text on
// both sides, no blanks, controls or specials.
bool IsPlainAddrSpec(const CString& address) {
  const int at = address.Find(u'@');
  if (at <= 0 || at == address.GetLength() - 1 || address.Find(u'@', at + 1) >= 0) return false;
  for (char16_t c : address.str())
    if (c <= 0x20 || c >= 0x7F) return false;
  return address.FindOneOf(u"\"<>()[]:;,\\") < 0;
}

// A display name as its text: a quoted string loses its quotes and the
// backslashes of its quoted pairs.
CString UnquotedName(CString name) {
  name.Trim();
  if (name.GetLength() < 2 || name.GetAt(0) != u'"' || name.GetAt(name.GetLength() - 1) != u'"') return name;
  std::u16string text;
  const std::u16string& quoted = name.str();
  for (size_t i = 1; i + 1 < quoted.size(); ++i) {
    if (quoted[i] == u'\\' && i + 2 < quoted.size()) ++i;
    text += quoted[i];
  }
  CString unquoted(std::move(text));
  unquoted.Trim();
  return unquoted;
}

// One address entry: "Name <addr>", "<addr>", a bare ASCII "addr", or a
// display name alone (the store keeps some senders without an address, and
// a non-ASCII address cannot stand in a header without SMTPUTF8).
std::string AddressEntry(const CString& entry) {
  const int open = entry.ReverseFind(u'<');
  if (open >= 0 && entry.GetLength() > open + 1 && entry.GetAt(entry.GetLength() - 1) == u'>') {
    const CString name = UnquotedName(entry.Left(open));
    CString address = entry.Mid(open + 1, entry.GetLength() - open - 2);
    address.Trim();
    if (IsPlainAddrSpec(address)) {
      std::string angle = "<";
      angle += address.ToUtf8();
      angle += ">";
      return name.IsEmpty() ? angle : DisplayNamePhrase(name) + " " + angle;
    }
  }
  if (IsPlainAddrSpec(entry)) return entry.ToUtf8();
  // A name without a usable address becomes an empty group ("Name:;"),
  // the one RFC 5322 form that carries a name alone without a defect.
  return DisplayNamePhrase(entry) + " :;";
}

// An address list value as one header value, or empty when no entry is
// left. `min_length` drops the short junk pieces the To column can hold.
std::string AddressListValue(const CString& value, int min_length) {
  std::string out;
  for (const CString& piece : SplitAddressList(CleanHeaderValue(value))) {
    if (piece.GetLength() < min_length) continue;
    if (!out.empty()) out += ",\r\n ";
    out += AddressEntry(piece);
  }
  return out;
}

// A parameter value (file names): a quoted string when it is plain ASCII,
// else the RFC 2231 extended form.
std::string ParameterOf(const char* name, const CString& value) {
  const std::string utf8 = value.ToUtf8();
  if (IsPlainAscii(utf8) && utf8.find_first_of("\"\\") == std::string::npos && utf8.size() < 900)
    return std::string(name) + "=\"" + utf8 + "\"";
  std::string encoded = std::string(name) + "*=utf-8''";
  static const char* const kHex = "0123456789ABCDEF";
  for (unsigned char c : utf8) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_') {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 15];
    }
  }
  return encoded;
}

std::string DelimiterLine() { return std::string("--") + kMimeBoundary + kCrLf; }

std::string HeaderLines(const EmlMessage& m) {
  std::string out;
  if (const std::string from = AddressListValue(m.from, 1); !from.empty()) out += "From: " + from + kCrLf;
  // Pieces of up to three characters in the To list are separators and
  // blanks left over from the store's recipient text, not addresses.
  if (const std::string to = AddressListValue(m.to, 4); !to.empty()) out += "To: " + to + kCrLf;
  if (const std::string bcc = AddressListValue(m.bcc, 1); !bcc.empty()) out += "Bcc: " + bcc + kCrLf;
  if (const std::string cc = AddressListValue(m.cc, 1); !cc.empty()) out += "Cc: " + cc + kCrLf;
  if (const auto date = ItemDateToRfc5322(m.date)) out += "Date: " + *date + kCrLf;
  const std::string subject = UnstructuredText(CleanHeaderValue(m.subject));
  out += subject.empty() ? std::string("Subject:") + kCrLf : "Subject: " + subject + kCrLf;
  return out;
}

std::string HeaderBlock() {
  return std::string("MIME-Version: 1.0\r\n") + "Content-Type: multipart/mixed;\r\n" + "\tboundary=\"" + kMimeBoundary +
         "\"\r\n" + "X-Priority: 3\r\n" + "X-MSMail-Priority: Normal\r\n" +
         "X-MimeOLE: Produced By PellomirMimeTest mimetest@example.com V0\r\n" + "\r\n" +
         "This is a multi-part message in MIME format.\r\n" + "\r\n";
}

const char* BodyContentType(const CString& kind) {
  if (kind == u"html") return "text/html";
  if (kind == u"rtf") return "text/richtext";
  // "txt" and any other kind: a body part without headers would read its
  // first line as a header, so unknown kinds are sent as plain text.
  return "text/plain";
}

// Whether a line of `lines` (CR LF separated) begins with "--" and the
// boundary: a reader would take it for a delimiter and end the part there.
bool HoldsDelimiterLine(const std::string& lines) {
  const std::string delimiter = std::string("--") + kMimeBoundary;
  for (size_t start = 0; start < lines.size();) {
    if (lines.compare(start, delimiter.size(), delimiter) == 0) return true;
    const size_t end = lines.find(kCrLf, start);
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return false;
}

// A body that is short-lined ASCII goes as 7bit with CR LF line ends; any
// other body, and one holding a line that reads as the delimiter, is
// base64, which keeps every byte.
std::string BodyPart(const EmlMessage& m) {
  const std::string utf8 = ReadBodyFileText(m.body_path).ToUtf8();
  bool seven_bit = IsPlainAscii(utf8);
  std::string lines;
  if (seven_bit) {
    size_t line_length = 0;
    for (size_t i = 0; i < utf8.size() && seven_bit; ++i) {
      const char c = utf8[i];
      if (c == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') continue;
      if (c == '\r' || c == '\n') {
        lines += kCrLf;
        line_length = 0;
      } else {
        lines += c;
        if (++line_length > kMaxLineLength) seven_bit = false;
      }
    }
    seven_bit = seven_bit && !HoldsDelimiterLine(lines);
  }
  std::string out = DelimiterLine() + "Content-Type: " + BodyContentType(m.body_kind) + ";\r\n\tcharset=\"utf-8\"\r\n";
  if (seven_bit) return out + "Content-Transfer-Encoding: 7bit\r\n\r\n" + lines + kCrLf;
  return out + "Content-Transfer-Encoding: base64\r\n\r\n" + Base64Lines(utf8);
}

std::string AttachmentPart(const ItemAttachmentFile& file, const std::string& bytes) {
  CString name = CleanHeaderValue(file.display_name);
  if (name.IsEmpty()) name = CleanHeaderValue(FileNameOf(file.path));
  return DelimiterLine() + "Content-Type: application/octet-stream;\r\n\t" + ParameterOf("name", name) + kCrLf +
         "Content-Transfer-Encoding: base64\r\n" + "Content-Disposition: attachment;\r\n\t" +
         ParameterOf("filename", name) + kCrLf + kCrLf + Base64Lines(bytes);
}

}  // namespace

CString CleanHeaderValue(const CString& value) {
  std::u16string out;
  out.reserve(value.str().size());
  for (char16_t c : value.str()) {
    if (c == u'\t') out += u' ';
    else if (c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0) && c != 0x2028 && c != 0x2029) out += c;
  }
  CString cleaned(std::move(out));
  cleaned.Trim();
  return cleaned;
}

std::vector<CString> SplitAddressList(const CString& list) {
  std::vector<CString> entries;
  std::u16string piece;
  bool in_quotes = false, in_angle = false;
  auto flush = [&] {
    CString entry(piece);
    entry.Trim();
    if (!entry.IsEmpty()) entries.push_back(entry);
    piece.clear();
  };
  for (char16_t c : list.str()) {
    if (c == u',' && !in_quotes && !in_angle) {
      flush();
      continue;
    }
    if (c == u'"' && !in_angle) in_quotes = !in_quotes;
    else if (c == u'<' && !in_quotes) in_angle = true;
    else if (c == u'>' && !in_quotes) in_angle = false;
    piece += c;
  }
  flush();
  return entries;
}

std::vector<CString> SplitTerminatedList(const CString& list, char16_t separator) {
  std::vector<CString> entries;
  int start = 0;
  const int length = list.GetLength();
  while (start <= length) {
    int end = list.Find(separator, start);
    if (end < 0) end = length;
    CString piece = list.Mid(start, end - start);
    piece.Trim();
    if (!piece.IsEmpty()) entries.push_back(piece);
    start = end + 1;
  }
  return entries;
}

std::string EmlMessageText(const EmlMessage& message, std::vector<CString>* skipped_attachments) {
  std::string text = HeaderLines(message) + HeaderBlock() + BodyPart(message);
  for (const ItemAttachmentFile& file : message.attachments) {
    std::string bytes;
    if (!ReadWholeFile(file.path, bytes)) {
      if (skipped_attachments) skipped_attachments->push_back(file.path);
      continue;
    }
    text += AttachmentPart(file, bytes);
  }
  text += std::string("--") + kMimeBoundary + "--" + kCrLf;
  return text;
}

EmlWriteResult WriteEmlFile(const CString& target_path, const EmlMessage& message) {
  EmlWriteResult result;
  const std::string target = target_path.ToUtf8();
  RemoveFileWithoutFollowingLinks(target);
  const std::string text = EmlMessageText(message, &result.skipped_attachments);
  result.written = WriteFileAtomically(target_path, text);
  if (!result.written) result.failure = CString::FromUtf8(std::strerror(errno));
  return result;
}
