// CString: the program's text type, UTF-16 code units as on Windows.
// Lengths, indexes and cuts ("the first 20 characters") count UTF-16 units,
// so a character outside the BMP counts two. Conversion to UTF-8 happens
// only at the edges (file names, widgets, libraries) through FromUtf8/ToUtf8.
// Members follow MFC's CStringT where the program calls them; out-of-range
// arguments are clamped as MFC does instead of failing.
#pragma once
#include <cstdarg>
#include <string>
#include <string_view>
#include "platform/base/wintypes.h"

class CString {
 public:
  CString() = default;
  CString(const char16_t* text);              // NOLINT: implicit, as MFC
  CString(const char16_t* text, int length);
  CString(char16_t ch, int repeat = 1);
  CString(std::u16string text) : s_(std::move(text)) {}  // NOLINT
  CString(std::u16string_view text) : s_(text) {}        // NOLINT

  // UTF-8 edges. Invalid UTF-8 sequences become U+FFFD; lone surrogates in
  // ToUtf8 become U+FFFD too, so the result is always valid UTF-8.
  static CString FromUtf8(std::string_view utf8);
  std::string ToUtf8() const;
  // Narrow text in code page 1252 (the program's "ANSI" code page).
  static CString FromAnsi(std::string_view bytes);
  std::string ToAnsi() const;

  int GetLength() const { return static_cast<int>(s_.size()); }
  bool IsEmpty() const { return s_.empty(); }
  void Empty() { s_.clear(); }
  char16_t GetAt(int index) const;
  void SetAt(int index, char16_t ch);
  char16_t operator[](int index) const { return GetAt(index); }
  const char16_t* GetString() const { return s_.c_str(); }
  operator const char16_t*() const { return s_.c_str(); }  // NOLINT: as MFC
  const std::u16string& str() const { return s_; }
  std::u16string& str() { return s_; }

  CString Left(int count) const;
  CString Mid(int first) const;
  CString Mid(int first, int count) const;
  CString Right(int count) const;
  CString SpanIncluding(const char16_t* chars) const;
  CString SpanExcluding(const char16_t* chars) const;

  // Index of the first match at or after start, or -1.
  int Find(char16_t ch, int start = 0) const;
  int Find(const char16_t* sub, int start = 0) const;
  int ReverseFind(char16_t ch) const;
  int FindOneOf(const char16_t* chars) const;

  // Return the number of replacements / removals.
  int Replace(char16_t old_ch, char16_t new_ch);
  int Replace(const char16_t* old_text, const char16_t* new_text);
  int Remove(char16_t ch);
  int Insert(int index, char16_t ch);
  int Insert(int index, const char16_t* text);
  int Delete(int index, int count = 1);

  CString& Trim();
  CString& Trim(char16_t ch);
  CString& Trim(const char16_t* chars);
  CString& TrimLeft();
  CString& TrimLeft(char16_t ch);
  CString& TrimLeft(const char16_t* chars);
  CString& TrimRight();
  CString& TrimRight(char16_t ch);
  CString& TrimRight(const char16_t* chars);

  // Full Unicode simple case mapping (ICU), unit count kept per character.
  CString& MakeLower();
  CString& MakeUpper();
  CString& MakeReverse();

  // printf-style formatting over UTF-16: %s takes a const char16_t*
  // (LPCTSTR; a CString passes through its conversion), %S a narrow
  // const char* in UTF-8, %c a char16_t promoted to int. Length modifiers
  // h, l, ll, I64, I32, z and j are accepted; %d %i %u %x %X %o %c %s %S
  // %f %F %e %E %g %G %p %% with flags, width and precision (also '*').
  void Format(const char16_t* format, ...);
  void FormatV(const char16_t* format, va_list args);
  void AppendFormat(const char16_t* format, ...);

  // Next token after `start` delimited by any of `delims`; empty tokens are
  // skipped. At the end returns an empty string and sets start to -1.
  CString Tokenize(const char16_t* delims, int& start) const;

  int Compare(const char16_t* other) const;
  int CompareNoCase(const char16_t* other) const;

  // Writable buffer of at least min_length units (plus a terminating NUL);
  // ReleaseBuffer(-1) cuts at the first NUL, ReleaseBuffer(n) at n.
  char16_t* GetBuffer(int min_length = 0);
  char16_t* GetBufferSetLength(int length);
  void ReleaseBuffer(int new_length = -1);

  CString& operator=(const char16_t* text);
  CString& operator=(char16_t ch);
  CString& operator+=(const CString& other) { s_ += other.s_; return *this; }
  CString& operator+=(const char16_t* text);
  CString& operator+=(char16_t ch) { s_ += ch; return *this; }

  friend CString operator+(const CString& a, const CString& b) { return CString(a.s_ + b.s_); }
  friend CString operator+(const CString& a, const char16_t* b) { CString r(a); r += b; return r; }
  friend CString operator+(const char16_t* a, const CString& b) { CString r(a); r += b; return r; }
  friend CString operator+(const CString& a, char16_t b) { CString r(a); r += b; return r; }
  friend CString operator+(char16_t a, const CString& b) { CString r(a); r += b; return r; }
  friend bool operator==(const CString& a, const CString& b) { return a.s_ == b.s_; }
  friend bool operator==(const CString& a, const char16_t* b) { return a.Compare(b) == 0; }
  friend bool operator==(const char16_t* a, const CString& b) { return b.Compare(a) == 0; }
  friend bool operator!=(const CString& a, const CString& b) { return a.s_ != b.s_; }
  friend bool operator!=(const CString& a, const char16_t* b) { return a.Compare(b) != 0; }
  friend bool operator!=(const char16_t* a, const CString& b) { return b.Compare(a) != 0; }
  friend bool operator<(const CString& a, const CString& b) { return a.s_ < b.s_; }

 private:
  std::u16string s_;
};

// UTF-8 <-> UTF-16 helpers for code that does not hold a CString.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);
// Length of a NUL-terminated UTF-16 text (nullptr counts 0).
size_t Utf16Length(const char16_t* text);
// The bytes `utf16` takes in UTF-8 as Utf16ToUtf8 writes it (a surrogate
// pair 4, an unpaired surrogate 3).
size_t Utf8Length(std::u16string_view utf16);
// The longest head of `utf16` that takes at most `max_bytes` in UTF-8; a
// surrogate pair is never split.
std::u16string CutToUtf8Bytes(std::u16string_view utf16, size_t max_bytes);

// For test output: prints as UTF-8.
#include <ostream>
inline std::ostream& operator<<(std::ostream& os, const CString& s) { return os << s.ToUtf8(); }
