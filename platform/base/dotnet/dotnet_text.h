// Text encodings and whole-file text writes of the .NET stand-in:
// Encoding.UTF8 / Encoding.Unicode byte forms, File.WriteAllText, and the
// encoding detection of spooled body files (they come as UTF-16LE with or
// without a mark, UTF-8 with or without a mark, or code page 1252).
#pragma once
#include <string>
#include <string_view>

namespace dotnet {

enum class TextEncoding {
  kUtf8,     // Encoding.UTF8: mark EF BB BF, lone surrogates become U+FFFD
  kUnicode,  // Encoding.Unicode: UTF-16LE with the mark FF FE
};

// File.WriteAllText(path, text, encoding): creates or truncates the file and
// writes the mark and the text. Throws dotnet::SystemException
// (System.IO.DirectoryNotFoundException, System.UnauthorizedAccessException
// or System.IO.IOException) when the file cannot be written; a partly
// written file may then remain, as with .NET.
void WriteAllText(const std::u16string& path, std::u16string_view text, TextEncoding encoding);

// The text of a body file's bytes: a mark decides (FF FE, FE FF, EF BB BF);
// without one, text whose odd bytes are mostly zero is UTF-16LE, valid
// UTF-8 is UTF-8, anything else is code page 1252. NUL characters are
// dropped.
std::u16string DecodeBodyText(std::string_view bytes);

// True when the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing past U+10FFFF).
bool IsValidUtf8(std::string_view bytes);

}  // namespace dotnet
