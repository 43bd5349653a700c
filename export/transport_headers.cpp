/*
 * Reads a field out of a mail's transport headers and turns encoded words inside text into plain
 * UTF-16. A word passes from the scanner to a parser, which picks a Base64 or Q decoder for the
 * bytes and then converts them by charset. A failure at any stage comes back as an empty optional,
 * and the scanner then keeps the raw text. Address lists are split first and decoded entry by
 * entry, and the functions share no state.
 */
#include "export/transport_headers.h"

#include <optional>
#include <string>

#include "export/mime_writer.h"
#include "platform/base/codepage.h"
#include "util/transport_header_fields.h"

namespace {

int Base64Value(char16_t c) {
  if (c >= u'A' && c <= u'Z') return c - u'A';
  if (c >= u'a' && c <= u'z') return c - u'a' + 26;
  if (c >= u'0' && c <= u'9') return c - u'0' + 52;
  if (c == u'+') return 62;
  if (c == u'/') return 63;
  return -1;
}

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

// Six bits enter per letter and a byte leaves once eight are waiting: "QUI=" gives 16, 20, 8 and
// so 0x41, 0x42. Leftover bits are dropped, so missing padding is accepted, but a blank or other
// foreign character fails the whole text.
std::optional<std::string> DecodeBase64(std::u16string_view text) {
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char16_t c : text) {
    if (c == u'=') break;
    const int v = Base64Value(c);
    if (v < 0) return std::nullopt;
    bits = bits << 6 | static_cast<uint32_t>(v);
    if ((count += 6) >= 8) {
      count -= 8;
      out.push_back(static_cast<char>(bits >> count & 0xFF));
    }
  }
  return out;
}

std::optional<std::string> DecodeQ(std::u16string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u'_') {
      out.push_back(' ');
    } else if (c == u'=') {
      // Both hex digits must be present; "=4" at the end fails the whole word rather than being
      // read past the end.
      if (i + 2 >= text.size() || HexValue(text[i + 1]) < 0 || HexValue(text[i + 2]) < 0) return std::nullopt;
      out.push_back(static_cast<char>(HexValue(text[i + 1]) << 4 | HexValue(text[i + 2])));
      i += 2;
    } else if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// One encoded word "=?charset?B|Q?text?=" (a language tag after "*" is
// ignored); nothing when it is not one we decode.
std::optional<std::u16string> DecodeWord(std::u16string_view word) {
  if (word.size() < 8 || word.substr(0, 2) != u"=?" || word.substr(word.size() - 2) != u"?=") return std::nullopt;
  const std::u16string_view inner = word.substr(2, word.size() - 4);
  const size_t q1 = inner.find(u'?');
  if (q1 == std::u16string_view::npos || q1 + 2 >= inner.size() || inner[q1 + 2] != u'?') return std::nullopt;
  CString charset(std::u16string(inner.substr(0, q1)));
  if (const int star = charset.Find(u'*'); star >= 0) charset = charset.Left(star);
  charset.MakeLower();
  unsigned codepage = 0;
  if (charset == u"utf-8") codepage = kUtf8CodePage;
  else if (charset == u"us-ascii" || charset == u"iso-8859-1" || charset == u"windows-1252") codepage = kAnsiCodePage;
  else return std::nullopt;
  const char16_t encoding = inner[q1 + 1];
  const std::u16string_view payload = inner.substr(q1 + 3);
  std::optional<std::string> bytes;
  if (encoding == u'B' || encoding == u'b') bytes = DecodeBase64(payload);
  else if (encoding == u'Q' || encoding == u'q') bytes = DecodeQ(payload);
  // An encoding letter other than B or Q leaves bytes unset and ends here too.
  if (!bytes) return std::nullopt;
  std::u16string text;
  if (codepage == kUtf8CodePage) text = Utf8ToUtf16(*bytes);
  else if (!CodePageToUtf16(*bytes, codepage, text)) return std::nullopt;
  return text;
}

// "Name <addr>" with an encoded name decoded; the name quoted when the
// decoded text would split or break the entry.
CString DecodeAddressEntry(const CString& entry) {
  const int open = entry.ReverseFind(u'<');
  // Covers both no bracket (-1) and a bracket with no name before it (0).
  if (open <= 0 || entry.Find(u"=?") < 0) return entry;
  CString name = entry.Left(open);
  name.Trim();
  const CString decoded = DecodeEncodedWords(name);
  if (decoded == name) return entry;
  CString shown = decoded;
  if (shown.FindOneOf(u",;<>\"\\") >= 0) {
    // Backslashes are doubled first; done second, this would also double the ones added before
    // quotes.
    shown.Replace(u"\\", u"\\\\");
    shown.Replace(u"\"", u"\\\"");
    shown = u"\"" + shown + u"\"";
  }
  return shown + u" " + entry.Mid(open);
}

}  // namespace

CString DecodeEncodedWords(const CString& text) {
  const std::u16string& s = text.str();
  std::u16string out;
  size_t i = 0;
  bool last_was_word = false;
  size_t pending_blank_start = std::u16string::npos;
  while (i < s.size()) {
    if (s[i] == u'=' && i + 1 < s.size() && s[i + 1] == u'?') {
      // An encoded word has no blanks and ends at the second "?" after its
      // encoding letter.
      size_t end = s.find(u"?=", i + 2);
      const size_t q1 = s.find(u'?', i + 2);
      // A Q payload may itself start with "=": in "=?utf-8?Q?=41?=" the first "?=" follows the Q,
      // so the search for the end starts after the payload's opening "?".
      if (q1 != std::u16string::npos && q1 + 2 < s.size()) end = s.find(u"?=", q1 + 3);
      if (end != std::u16string::npos) {
        const std::u16string_view word(s.data() + i, end + 2 - i);
        if (word.find(u' ') == std::u16string_view::npos) {
          if (const auto decoded = DecodeWord(word)) {
            // Blanks between two decoded words only separate them, so the ones already copied are
            // cut off again; blanks next to ordinary text stay.
            if (last_was_word && pending_blank_start != std::u16string::npos) out.resize(pending_blank_start);
            out += *decoded;
            i = end + 2;
            last_was_word = true;
            pending_blank_start = std::u16string::npos;
            continue;
          }
        }
      }
    }
    if (s[i] == u' ' || s[i] == u'\t') {
      if (pending_blank_start == std::u16string::npos) pending_blank_start = out.size();
    } else {
      // A word that failed to decode also lands here and is copied character by character as
      // ordinary text.
      last_was_word = false;
      pending_blank_start = std::u16string::npos;
    }
    out += s[i];
    ++i;
  }
  return CString(std::move(out));
}

// A missing field and an empty one both give an empty string, and encoded words are not decoded
// here.
CString TransportHeaderField(const CString& headers, const CString& name) {
  const std::optional<CString> value =
      FindTransportHeaderField(headers, name.GetString(), HeaderFieldRule::kFirstUnfolded);
  return value ? CleanHeaderValue(*value) : CString();
}

std::vector<CString> TransportHeaderAddresses(const CString& headers, const CString& name) {
  // Splitting comes before decoding so that a comma hidden in a name, as in "A=2C_B", cannot
  // divide an entry; it becomes "A, B" in quotes.
  std::vector<CString> entries = SplitAddressList(TransportHeaderField(headers, name));
  for (CString& entry : entries) entry = DecodeAddressEntry(entry);
  return entries;
}
