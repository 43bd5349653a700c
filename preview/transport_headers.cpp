// Header-line lookup in transport headers; see transport_headers.h.

#include "preview/transport_headers.h"

#include <string>

namespace {

char16_t FoldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool StartsWithNoCase(const std::u16string& text, size_t at, const std::u16string& prefix) {
  if (text.size() - at < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (FoldAscii(text[at + i]) != FoldAscii(prefix[i])) return false;
  return true;
}

}  // namespace

std::optional<CString> FindHeaderLine(const CString& headers, const char16_t* name) {
  const std::u16string& text = headers.str();
  const std::u16string prefix = std::u16string(name) + u": ";
  for (size_t line = 0; line < text.size();) {
    size_t end = text.find(u'\n', line);
    if (end == std::u16string::npos) return std::nullopt;
    if (StartsWithNoCase(text, line, prefix)) {
      size_t value = line + prefix.size();
      while (value < end && (text[value] == u' ' || text[value] == u'\t')) ++value;
      if (value < end) return CString(text.substr(value, end - value));
      // An empty value: the original search runs on into the next line;
      // take nothing rather than a piece of another header.
      return std::nullopt;
    }
    line = end + 1;
  }
  return std::nullopt;
}
