// CString over std::u16string; see CString.h for the contract.
#include "platform/base/CString.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/base/codepage.h"

// Implements a UTF-16 string on std::u16string, with UTF-8 conversion, searching, trimming, case
// mapping and printf-style formatting. Indexes and lengths count UTF-16 units, not characters.
// Methods that take a position clamp it or answer with a neutral value instead of failing, and
// null text is mostly taken as empty. Malformed UTF-8 and unpaired surrogates become U+FFFD in the
// two converters, and the byte counters at the end follow the same rule. FormatV parses the format
// itself and hands only the number and pointer conversions to snprintf, while text goes through
// AppendPadded.
size_t Utf16Length(const char16_t* text) {
  if (!text) return 0;
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

// Decodes one sequence at a time; a malformed one yields U+FFFD and decoding resumes at the next
// byte, so the conversion never fails.
std::u16string Utf8ToUtf16(std::string_view in) {
  std::u16string out;
  const size_t n = in.size();
  // Hot path (message headers and bodies are mostly ASCII): the leading
  // ASCII run is widened in one pass; the loop below gives the same units.
  size_t i = 0;
  while (i < n && static_cast<unsigned char>(in[i]) < 0x80) ++i;
  out.resize(i);
  for (size_t k = 0; k < i; ++k) out[k] = static_cast<char16_t>(static_cast<unsigned char>(in[k]));
  if (i == n) return out;
  // Enough for the whole result: no sequence yields more units than it has bytes, and four bytes
  // yield two.
  out.reserve(n);
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    uint32_t cp = 0xFFFD;
    size_t need = 0;
    if (c < 0x80) { cp = c; need = 0; }
    else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; need = 1; }
    else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; need = 2; }
    else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; need = 3; }
    else { out.push_back(0xFFFD); ++i; continue; }
    // Since i < n, the subtraction cannot wrap. A lead byte that asks for more bytes than are left
    // ends the text with one U+FFFD.
    if (need > n - i - 1) { out.push_back(0xFFFD); break; }
    bool ok = true;
    for (size_t k = 1; k <= need; ++k) {
      const unsigned char cc = static_cast<unsigned char>(in[i + k]);
      if ((cc & 0xC0) != 0x80) { ok = false; break; }
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Reject overlong forms, surrogates and values past U+10FFFF.
    static const uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    // C0 80 decodes to 0, which is below the 0x80 a two-byte form must reach, and is refused as
    // overlong.
    if (!ok || cp < kMin[need] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(0xFFFD);
      // Only the lead byte is skipped, so the bytes after it are read afresh: E2 41 42 gives
      // U+FFFD, "A", "B".
      ++i;
      continue;
    }
    i += need + 1;
    if (cp >= 0x10000) {
      // Splits into a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose upper ten bits 0x3D
      // give D83D and lower ten bits 0x200 give DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view in) {
  // Hot path as in Utf8ToUtf16: the leading ASCII run narrowed in one pass.
  size_t ascii = 0;
  while (ascii < in.size() && in[ascii] < 0x80) ++ascii;
  std::string out(ascii, '\0');
  for (size_t k = 0; k < ascii; ++k) out[k] = static_cast<char>(in[k]);
  if (ascii == in.size()) return out;
  // Only an estimate; push_back grows the string when the text needs up to three bytes a unit.
  out.reserve(in.size() + in.size() / 2);
  for (size_t i = ascii; i < in.size(); ++i) {
    uint32_t cp = in[i];
    // A high surrogate counts as a pair only with a low one right after it: D83D DE00 joins to
    // U+1F600, and the extra ++i consumes the second unit.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // What gets here is unpaired and has no UTF-8 form, so it is written as U+FFFD.
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      // U+20AC becomes E2 82 AC: the top four bits, then two groups of six.
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

namespace {

int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Beyond the ASCII blanks this takes the no-break space, the ideographic space, the U+2000 to
// U+200A spaces and the line and paragraph separators. The zero-width space U+200B is not among
// them.
bool IsTrimSpace(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f' ||
         c == 0x00A0 || c == 0x3000 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029;
}

// The set ends at its first zero unit, so a NUL inside a string never matches; a null set matches
// nothing.
bool InSet(char16_t c, const char16_t* set) {
  if (!set) return false;
  for (; *set; ++set)
    if (*set == c) return true;
  return false;
}

}  // namespace

// Reads up to the terminator; the overload with a length also keeps zero units inside the text.
CString::CString(const char16_t* text) {
  if (text) s_.assign(text);
}

CString::CString(const char16_t* text, int length) {
  if (text && length > 0) s_.assign(text, static_cast<size_t>(length));
}

CString::CString(char16_t ch, int repeat) {
  if (repeat > 0) s_.assign(static_cast<size_t>(repeat), ch);
}

CString CString::FromUtf8(std::string_view utf8) { return CString(Utf8ToUtf16(utf8)); }
std::string CString::ToUtf8() const { return Utf16ToUtf8(s_); }

CString CString::FromAnsi(std::string_view bytes) {
  std::u16string out;
  CodePageToUtf16(bytes, kAnsiCodePage, out);
  return CString(std::move(out));
}

std::string CString::ToAnsi() const {
  std::string out;
  Utf16ToCodePage(s_, kAnsiCodePage, out);
  return out;
}

char16_t CString::GetAt(int index) const {
  // An index equal to the length also gives 0, so a scan may read one past the end and see a
  // terminator.
  if (index < 0 || index >= GetLength()) return 0;
  return s_[static_cast<size_t>(index)];
}

// An index outside the text changes nothing; the string is never extended here.
void CString::SetAt(int index, char16_t ch) {
  if (index < 0 || index >= GetLength()) return;
  s_[static_cast<size_t>(index)] = ch;
}

CString CString::Left(int count) const {
  count = Clamp(count, 0, GetLength());
  return CString(s_.substr(0, static_cast<size_t>(count)));
}

// The full length is more than can remain after a positive start, and the other overload cuts it
// down.
CString CString::Mid(int first) const { return Mid(first, GetLength()); }

CString CString::Mid(int first, int count) const {
  // first has to be clamped before count, or the upper limit for count could be negative. On a
  // five-unit string Mid(3, 9) gives the last two units and Mid(7, 2) gives an empty string.
  first = Clamp(first, 0, GetLength());
  count = Clamp(count, 0, GetLength() - first);
  return CString(s_.substr(static_cast<size_t>(first), static_cast<size_t>(count)));
}

CString CString::Right(int count) const {
  count = Clamp(count, 0, GetLength());
  // The clamp above keeps count within the size, so the unsigned subtraction cannot wrap.
  return CString(s_.substr(s_.size() - static_cast<size_t>(count)));
}

CString CString::SpanIncluding(const char16_t* chars) const {
  size_t i = 0;
  while (i < s_.size() && InSet(s_[i], chars)) ++i;
  return CString(s_.substr(0, i));
}

// With a null set nothing stops the scan and the whole string comes back, whereas SpanIncluding
// then returns an empty one.
CString CString::SpanExcluding(const char16_t* chars) const {
  size_t i = 0;
  while (i < s_.size() && !InSet(s_[i], chars)) ++i;
  return CString(s_.substr(0, i));
}

int CString::Find(char16_t ch, int start) const {
  if (start < 0) start = 0;
  if (start >= GetLength()) return -1;
  const size_t pos = s_.find(ch, static_cast<size_t>(start));
  return pos == std::u16string::npos ? -1 : static_cast<int>(pos);
}

int CString::Find(const char16_t* sub, int start) const {
  if (!sub) return -1;
  if (start < 0) start = 0;
  // Unlike the single-character overload, a start equal to the length is allowed, because an empty
  // sub is found there: on a five-unit string, start 5 returns 5.
  if (start > GetLength()) return -1;
  const size_t pos = s_.find(sub, static_cast<size_t>(start));
  return pos == std::u16string::npos ? -1 : static_cast<int>(pos);
}

int CString::ReverseFind(char16_t ch) const {
  const size_t pos = s_.rfind(ch);
  return pos == std::u16string::npos ? -1 : static_cast<int>(pos);
}

int CString::FindOneOf(const char16_t* chars) const {
  for (size_t i = 0; i < s_.size(); ++i)
    if (InSet(s_[i], chars)) return static_cast<int>(i);
  return -1;
}

int CString::Replace(char16_t old_ch, char16_t new_ch) {
  int n = 0;
  for (auto& c : s_)
    if (c == old_ch) { c = new_ch; ++n; }
  return n;
}

// Builds the result in one pass and does not search inserted text again: "aaa" with "aa" replaced
// by "b" becomes "ba" and returns 1.
int CString::Replace(const char16_t* old_text, const char16_t* new_text) {
  const size_t old_len = Utf16Length(old_text);
  // An empty search text would match at the same position forever.
  if (old_len == 0) return 0;
  const std::u16string_view replacement(new_text ? new_text : u"");
  std::u16string out;
  int n = 0;
  size_t pos = 0;
  for (;;) {
    const size_t hit = s_.find(old_text, pos, old_len);
    if (hit == std::u16string::npos) break;
    out.append(s_, pos, hit - pos);
    out.append(replacement);
    pos = hit + old_len;
    ++n;
  }
  if (n == 0) return 0;
  out.append(s_, pos, std::u16string::npos);
  // s_ is left alone until here, so old_text and new_text may point into this very string.
  s_.swap(out);
  return n;
}

int CString::Remove(char16_t ch) {
  const size_t before = s_.size();
  s_.erase(std::remove(s_.begin(), s_.end(), ch), s_.end());
  return static_cast<int>(before - s_.size());
}

int CString::Insert(int index, char16_t ch) {
  // A negative index inserts at the front and one past the end appends.
  index = Clamp(index, 0, GetLength());
  s_.insert(s_.begin() + index, ch);
  return GetLength();
}

int CString::Insert(int index, const char16_t* text) {
  index = Clamp(index, 0, GetLength());
  if (text) s_.insert(static_cast<size_t>(index), text);
  return GetLength();
}

int CString::Delete(int index, int count) {
  // Moving a negative index to 0 does not shorten count: Delete(-2, 3) on "abcdef" removes "abc".
  if (index < 0) index = 0;
  if (count > 0 && index < GetLength()) {
    // Cut to what remains, so a very large count simply deletes to the end.
    count = std::min(count, GetLength() - index);
    s_.erase(static_cast<size_t>(index), static_cast<size_t>(count));
  }
  return GetLength();
}

// The right side goes first, so the erase at the front has fewer units to move.
CString& CString::Trim() { return TrimRight().TrimLeft(); }
CString& CString::Trim(char16_t ch) { return TrimRight(ch).TrimLeft(ch); }
CString& CString::Trim(const char16_t* chars) { return TrimRight(chars).TrimLeft(chars); }

CString& CString::TrimLeft() {
  size_t i = 0;
  while (i < s_.size() && IsTrimSpace(s_[i])) ++i;
  s_.erase(0, i);
  return *this;
}
CString& CString::TrimLeft(char16_t ch) {
  size_t i = 0;
  while (i < s_.size() && s_[i] == ch) ++i;
  s_.erase(0, i);
  return *this;
}
// A null set trims nothing, as InSet then matches no unit.
CString& CString::TrimLeft(const char16_t* chars) {
  size_t i = 0;
  while (i < s_.size() && InSet(s_[i], chars)) ++i;
  s_.erase(0, i);
  return *this;
}
CString& CString::TrimRight() {
  size_t n = s_.size();
  while (n > 0 && IsTrimSpace(s_[n - 1])) --n;
  s_.resize(n);
  return *this;
}
CString& CString::TrimRight(char16_t ch) {
  size_t n = s_.size();
  while (n > 0 && s_[n - 1] == ch) --n;
  s_.resize(n);
  return *this;
}
CString& CString::TrimRight(const char16_t* chars) {
  size_t n = s_.size();
  while (n > 0 && InSet(s_[n - 1], chars)) --n;
  s_.resize(n);
  return *this;
}

namespace {

// Applies a simple (one-to-one) case mapping per code point; a mapping that
// would change the number of UTF-16 units is not applied, so indexes stay.
template <typename Map>
void MapCase(std::u16string& s, Map map) {
  // Works in place, and the length never changes, so positions found before the mapping still hold
  // after it.
  for (size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      const UChar32 cp = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      const UChar32 m = map(cp);
      // The pair is rewritten only when the result needs a pair as well; otherwise the character
      // keeps its case.
      if (m >= 0x10000) {
        s[i] = static_cast<char16_t>(0xD800 + ((m - 0x10000) >> 10));
        s[i + 1] = static_cast<char16_t>(0xDC00 + ((m - 0x10000) & 0x3FF));
      }
      ++i;
      continue;
    }
    // An unpaired surrogate is no character and is left as it is.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const UChar32 m = map(static_cast<UChar32>(c));
    // The reverse case: a result outside the basic plane would need two units and is not applied.
    if (m < 0x10000) s[i] = static_cast<char16_t>(m);
  }
}

}  // namespace

CString& CString::MakeLower() {
  // ICU's simple mapping does not depend on the locale.
  MapCase(s_, [](UChar32 c) { return u_tolower(c); });
  return *this;
}

CString& CString::MakeUpper() {
  // Characters whose full uppercase form is longer keep their length: U+00DF stays as it is
  // instead of becoming "SS".
  MapCase(s_, [](UChar32 c) { return u_toupper(c); });
  return *this;
}

CString& CString::MakeReverse() {
  std::reverse(s_.begin(), s_.end());
  return *this;
}

// Orders by code unit, not by language or code point, so a surrogate pair sorts before U+E000. The
// result is reduced to -1, 0 or 1.
int CString::Compare(const char16_t* other) const {
  const std::u16string_view b(other ? other : u"");
  const int r = std::u16string_view(s_).compare(b);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int CString::CompareNoCase(const char16_t* other) const {
  // Both sides are copied, so neither operand is changed; a null other compares as empty.
  CString a(*this), b(other);
  a.MakeLower();
  b.MakeLower();
  return a.Compare(b.GetString());
}

// Runs of delimiters count as one, so no empty token is returned between them. On "a,,b" with ","
// the first call gives "a" and start 2, the second "b" and start 4, and the third an empty string
// and start -1. Callers should end on that -1, which also makes further calls return empty.
CString CString::Tokenize(const char16_t* delims, int& start) const {
  if (start < 0) return CString();
  size_t i = static_cast<size_t>(start);
  while (i < s_.size() && InSet(s_[i], delims)) ++i;
  if (i >= s_.size()) {
    start = -1;
    return CString();
  }
  size_t j = i;
  while (j < s_.size() && !InSet(s_[j], delims)) ++j;
  // One delimiter is stepped over; at the end of the text start equals the length, and the next
  // call turns it into -1.
  start = static_cast<int>(j < s_.size() ? j + 1 : j);
  return CString(s_.substr(i, j - i));
}

char16_t* CString::GetBuffer(int min_length) {
  // Only grows, so the present text is kept and the added units are zero. The pointer holds until
  // the string is next changed in size, and ReleaseBuffer then sets the real length.
  if (min_length > GetLength()) s_.resize(static_cast<size_t>(min_length));
  return s_.data();
}

char16_t* CString::GetBufferSetLength(int length) {
  s_.resize(static_cast<size_t>(std::max(0, length)));
  return s_.data();
}

void CString::ReleaseBuffer(int new_length) {
  // A negative length means the writer left a terminated text: the string is cut at the first zero
  // unit, or kept whole if there is none.
  if (new_length < 0) {
    const size_t nul = s_.find(u'\0');
    if (nul != std::u16string::npos) s_.resize(nul);
  } else if (new_length <= GetLength()) {
    s_.resize(static_cast<size_t>(new_length));
  }
}

CString& CString::operator=(const char16_t* text) {
  if (text) s_.assign(text); else s_.clear();
  return *this;
}

CString& CString::operator=(char16_t ch) {
  s_.assign(1, ch);
  return *this;
}

CString& CString::operator+=(const char16_t* text) {
  if (text) s_.append(text);
  return *this;
}

// ---- Format ---------------------------------------------------------------

namespace {

// Pads with blanks only and never cuts; "ab" in width 5 gets three. The -1 that stands for no
// width gives a negative pad and adds nothing.
void AppendPadded(std::u16string& out, std::u16string_view body, int width, bool left) {
  const int pad = width - static_cast<int>(body.size());
  if (pad > 0 && !left) out.append(static_cast<size_t>(pad), u' ');
  out.append(body);
  if (pad > 0 && left) out.append(static_cast<size_t>(pad), u' ');
}

void AppendAscii(std::u16string& out, const char* text) {
  for (; *text; ++text) out.push_back(static_cast<unsigned char>(*text));
}

}  // namespace

// Each conversion is read as flags, width, precision, length and letter. spec collects the first
// three in narrow form for snprintf, while left, width and precision serve the text conversions.
void CString::FormatV(const char16_t* format, va_list args) {
  std::u16string out;
  if (!format) { s_.clear(); return; }
  for (const char16_t* p = format; *p; ++p) {
    if (*p != u'%') { out.push_back(*p); continue; }
    ++p;
    if (*p == u'%') { out.push_back(u'%'); continue; }
    // Flags.
    std::string spec = "%";
    bool left = false;
    // A leading 0 is taken here as a flag, so the width digits start at a nonzero digit.
    while (*p == u'-' || *p == u'+' || *p == u' ' || *p == u'#' || *p == u'0') {
      if (*p == u'-') left = true;
      spec.push_back(static_cast<char>(*p));
      ++p;
    }
    int width = -1;
    if (*p == u'*') {
      width = va_arg(args, int);
      // As in C, a negative width argument means left-aligned: -8 is passed on as "-" and 8.
      if (width < 0) { left = true; width = -width; spec.push_back('-'); }
      spec += std::to_string(width);
      ++p;
    } else {
      while (*p >= u'0' && *p <= u'9') {
        width = (width < 0 ? 0 : width) * 10 + (*p - u'0');
        spec.push_back(static_cast<char>(*p));
        ++p;
      }
    }
    int precision = -1;
    if (*p == u'.') {
      ++p;
      // A dot without digits means precision 0, so "%.s" prints no text.
      precision = 0;
      if (*p == u'*') {
        // A negative precision from an argument counts as none given, which the tests for
        // precision >= 0 below rely on.
        precision = va_arg(args, int);
        ++p;
      } else {
        while (*p >= u'0' && *p <= u'9') { precision = precision * 10 + (*p - u'0'); ++p; }
      }
#if defined(__GNUC__) && !defined(__clang__)
      // GCC 12 false positive: "literal" + std::string&&,
      // once inlined, is taken for an overlapping memcpy of 2^63 bytes.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
      if (precision >= 0) spec += "." + std::to_string(precision);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    }
    // Length modifiers: 0 int, 1 long, 2 long long, -1 short.
    int size = 0;
    // I64 and I32 are tested before the bare I, which would otherwise take their first letter and
    // leave the digits as the conversion. The modifiers are not copied to spec, because the
    // integers are widened to long long.
    for (;;) {
      if (*p == u'h') { size = -1; ++p; }
      else if (*p == u'l') { size = (p[1] == u'l') ? 2 : 1; p += (p[1] == u'l') ? 2 : 1; }
      else if (*p == u'I' && p[1] == u'6' && p[2] == u'4') { size = 2; p += 3; }
      else if (*p == u'I' && p[1] == u'3' && p[2] == u'2') { size = 0; p += 3; }
      else if (*p == u'I') { size = 2; ++p; }  // pointer-sized
      else if (*p == u'z' || *p == u'j' || *p == u't') { size = 2; ++p; }
      else break;
    }
    const char16_t conv = *p;
    // The format ended inside a conversion. Leaving the loop here keeps its ++p from stepping past
    // the terminator.
    if (!conv) break;
    char buf[512];
    switch (conv) {
      case u'd': case u'i': {
        // The type read must be the one the caller passed, or the arguments after it are misread.
        // A short arrives promoted to int and is cut back below, so 65535 under %hd prints -1.
        long long v = size == 2 ? va_arg(args, long long) : size == 1 ? va_arg(args, long) : va_arg(args, int);
        if (size == -1) v = static_cast<short>(v);
        // "%05d" with 42 becomes "%05lld" and gives "00042".
        std::snprintf(buf, sizeof buf, (spec + "lld").c_str(), v);
        AppendAscii(out, buf);
        break;
      }
      case u'u': case u'x': case u'X': case u'o': {
        unsigned long long v = size == 2 ? va_arg(args, unsigned long long)
                             : size == 1 ? va_arg(args, unsigned long) : va_arg(args, unsigned int);
        // Drops the sign bits the promotion added: -1 passed as a short prints ffff under %hx.
        if (size == -1) v = static_cast<unsigned short>(v);
        std::snprintf(buf, sizeof buf, (spec + "ll" + static_cast<char>(conv)).c_str(), v);
        AppendAscii(out, buf);
        break;
      }
      case u'f': case u'F': case u'e': case u'E': case u'g': case u'G': {
        // A float argument arrives as double, so one type serves both.
        const double v = va_arg(args, double);
        std::snprintf(buf, sizeof buf, (spec + static_cast<char>(conv)).c_str(), v);
        AppendAscii(out, buf);
        break;
      }
      case u'p': {
        const void* v = va_arg(args, void*);
        // Flags, width and precision are not applied to pointers.
        std::snprintf(buf, sizeof buf, "%p", v);
        AppendAscii(out, buf);
        break;
      }
      case u'c': case u'C': {
        const char16_t ch = static_cast<char16_t>(va_arg(args, int));
        AppendPadded(out, std::u16string_view(&ch, 1), width, left);
        break;
      }
      case u's': {
        // A narrow %hs takes UTF-8; a plain %s program text.
        if (size == -1) {
          const char* v = va_arg(args, const char*);
          // Converted before it is cut, so the precision counts UTF-16 units, not bytes.
          std::u16string t = Utf8ToUtf16(v ? v : "(null)");
          if (precision >= 0 && static_cast<size_t>(precision) < t.size()) t.resize(static_cast<size_t>(precision));
          AppendPadded(out, t, width, left);
        } else {
          const char16_t* v = va_arg(args, const char16_t*);
          // The length is taken first, so the text must be terminated even when a precision is
          // given.
          std::u16string_view t(v ? v : u"(null)");
          // Applied only when shorter than the text; a larger precision never lengthens it.
          if (precision >= 0 && static_cast<size_t>(precision) < t.size()) t = t.substr(0, static_cast<size_t>(precision));
          AppendPadded(out, t, width, left);
        }
        break;
      }
      case u'S': {
        const char* v = va_arg(args, const char*);
        // The capital form takes narrow UTF-8 text whatever length modifier stands before it.
        std::u16string t = Utf8ToUtf16(v ? v : "(null)");
        if (precision >= 0 && static_cast<size_t>(precision) < t.size()) t.resize(static_cast<size_t>(precision));
        AppendPadded(out, t, width, left);
        break;
      }
      default:
        // Unknown conversion: keep it literally rather than guess an argument.
        out.push_back(u'%');
        // Flags and width are not repeated: "%5y" comes out as "%y", and no argument is consumed.
        out.push_back(conv);
        break;
    }
  }
  // The old text lives until this swap, so an argument may point into this string, as when a
  // string is formatted into itself.
  s_.swap(out);
}

void CString::Format(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  FormatV(format, args);
  va_end(args);
}

void CString::AppendFormat(const char16_t* format, ...) {
  // FormatV replaces the whole string, so the new part is made in a separate one and then
  // appended.
  CString tail;
  va_list args;
  va_start(args, format);
  tail.FormatV(format, args);
  va_end(args);
  s_ += tail.s_;
}

namespace {

// UTF-8 bytes of the character at utf16[i]; `units` gets how many units it takes.
size_t Utf8BytesAt(std::u16string_view utf16, size_t i, size_t* units) {
  const char16_t unit = utf16[i];
  *units = 1;
  if (unit < 0x80) return 1;
  if (unit < 0x800) return 2;
  // A pair takes four bytes together, and both units are consumed at once.
  if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
    *units = 2;
    return 4;
  }
  // Covers the rest of the basic plane and unpaired surrogates, which Utf16ToUtf8 writes as the
  // three bytes of U+FFFD.
  return 3;
}

}  // namespace

// Gives the size Utf16ToUtf8 would produce without building the text: "a" followed by U+20AC is 1
// + 3 = 4.
size_t Utf8Length(std::u16string_view utf16) {
  size_t bytes = 0;
  for (size_t i = 0, units = 0; i < utf16.size(); i += units) bytes += Utf8BytesAt(utf16, i, &units);
  return bytes;
}

std::u16string CutToUtf8Bytes(std::u16string_view utf16, size_t max_bytes) {
  size_t bytes = 0, i = 0, units = 0;
  while (i < utf16.size()) {
    const size_t size = Utf8BytesAt(utf16, i, &units);
    // bytes never exceeds max_bytes, so the subtraction cannot wrap. With a limit of 3, "a"
    // followed by U+20AC keeps only "a", as 3 bytes do not fit in the 2 left.
    if (size > max_bytes - bytes) break;
    bytes += size;
    i += units;
  }
  // i only moves by whole characters, so the cut never falls inside a surrogate pair.
  return std::u16string(utf16.substr(0, i));
}
