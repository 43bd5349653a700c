// Code-page conversions of program text (UTF-16) through iconv.
// Code page numbers are Windows numbers (1252, 932, 65001, ...); the
// program's "ANSI" code page is 1252.
#pragma once
#include <string>
#include <string_view>

constexpr unsigned kAnsiCodePage = 1252;
constexpr unsigned kUtf8CodePage = 65001;
constexpr unsigned kUtf16LeCodePage = 1200;

// iconv's name for a Windows code page, or nullptr when we know none.
const char* IconvNameForCodePage(unsigned codepage);

// Bytes in `codepage` to UTF-16. A byte sequence the code page cannot map
// becomes U+FFFD and conversion goes on. Returns false (and leaves `out`
// empty) only when the code page itself is unknown to iconv.
bool CodePageToUtf16(std::string_view bytes, unsigned codepage, std::u16string& out);

// UTF-16 to bytes in `codepage`. A character the code page cannot hold
// becomes `default_char` (one byte; '?' as Windows' default). Returns false
// (and leaves `out` empty) only when the code page is unknown to iconv.
bool Utf16ToCodePage(std::u16string_view text, unsigned codepage, std::string& out,
                     char default_char = '?');
