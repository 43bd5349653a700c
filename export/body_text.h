// The text of a spooled body file, decoded so that every character of the
// stored body survives, and the one fallback body file format.
// Stands on platform/base only; reads and writes files, nothing else.
#pragma once
#include <string_view>

#include "platform/base/CString.h"

// Decodes body bytes: a byte-order mark decides (EF BB BF UTF-8, FF FE
// UTF-16LE, FE FF UTF-16BE; the mark itself is dropped); without one the
// bytes are UTF-8 when they are valid UTF-8, else code page 1252. NUL
// characters are dropped (bodies are spooled with padding zeros). A UTF-16
// text of odd length loses its last half unit. Never fails.
CString BytesToText(std::string_view bytes);

// The decoded text of the body file at `path` (BytesToText of its bytes);
// empty when the path is empty or the file cannot be read.
CString ReadBodyFileText(const CString& path);

// Writes `text` as a fallback body file: UTF-16LE after the mark FF FE,
// binary (no newline translation), through a temporary name, so the file is
// complete or absent. False when the file cannot be written.
bool WriteUtf16BodyFile(const CString& path, const CString& text);
