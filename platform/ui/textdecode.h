// How the browser pane reads a local page: the encoding is detected per file
// (byte-order marks; UTF-16LE without a mark, as several of our pages are
// written; UTF-8; else code page 1252) and the text handed on as UTF-8.
#pragma once
#include <string>
#include <string_view>

namespace tw_ui {
enum class TextEncoding { kUtf8Bom, kUtf16LeBom, kUtf16BeBom, kUtf16LeNoBom, kUtf8, kCp1252 };
TextEncoding DetectTextEncoding(std::string_view bytes);
// The text as UTF-8 (without a mark).
std::string DecodeTextToUtf8(std::string_view bytes);
}  // namespace tw_ui
