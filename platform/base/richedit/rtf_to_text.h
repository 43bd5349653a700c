// What the hidden rich edit control shows for an RTF document: its plain
// text. The program streams RTF into that control only to read the text
// back; this reader gives the same text without a window.
//
// Relies on the code-page conversions of platform/base (iconv). No windows,
// no files, no shared state: callable from any thread.
#pragma once
#include <string>
#include <string_view>

#include "platform/base/CString.h"

// The visible text of an RTF document as UTF-16:
// - a paragraph end (\par, \sect, \page, \row) and a line break (\line)
//   become CR LF; the document's last paragraph end is not given, as the
//   control keeps it as its own end mark;
// - \tab and \cell become a tab; \emdash, \bullet, quotes, \~ and the like
//   their characters;
// - \'hh bytes and 8-bit characters are read in the code page of the current
//   font (its \fcharset or \cpg), else the document's (\ansicpg, \mac, \pc);
//   double-byte code pages are decoded in runs;
// - \uN gives that UTF-16 unit (negative N counts from 65536) and skips the
//   \ucN fallback characters after it;
// - font, colour, style, list and information tables, \* destinations
//   (HTML tags of encapsulated HTML among them), field instructions,
//   pictures and objects are left out; a field shows its result.
// Text that is not RTF at all (no "{\rtf" at its start) is shown as it is,
// read as code page 1252 up to a NUL, as the control shows such a stream.
// Damaged input (unbalanced braces, a cut escape) gives what was read so far.
std::u16string RtfToPlainText(std::string_view rtf);
CString RtfToPlainTextCString(std::string_view rtf);

// The HTML of an RTF document that carries encapsulated HTML (\fromhtml):
// the contents of its HTML tag destinations and the text outside its
// \htmlrtf runs, in order. False (and html left empty) when the document
// carries no HTML.
bool RtfExtractEncapsulatedHtml(std::string_view rtf, std::u16string& html);
