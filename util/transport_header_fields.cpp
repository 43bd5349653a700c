// The three rules of finding a transport-header field (see
// transport_header_fields.h); one function per rule.
#include "util/transport_header_fields.h"

#include <string>
#include <string_view>
#include <vector>

namespace {

char16_t FoldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool StartsWith(std::u16string_view text, std::u16string_view prefix, bool ignore_ascii_case) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    const char16_t a = ignore_ascii_case ? FoldAscii(text[i]) : text[i];
    const char16_t b = ignore_ascii_case ? FoldAscii(prefix[i]) : prefix[i];
    if (a != b) return false;
  }
  return true;
}

std::optional<CString> LastLine(const std::u16string& text, const std::u16string& prefix) {
  std::optional<CString> found;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(u'\n', start);
    if (end == std::u16string::npos) end = text.size();
    std::u16string_view line(text.data() + start, end - start);
    while (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
    if (StartsWith(line, prefix, false)) found = CString(std::u16string(line.substr(prefix.size())));
    start = end + 1;
  }
  return found;
}

std::optional<CString> FirstLine(const std::u16string& text, const std::u16string& prefix) {
  for (size_t line = 0; line < text.size();) {
    const size_t end = text.find(u'\n', line);
    if (end == std::u16string::npos) return std::nullopt;
    if (StartsWith(std::u16string_view(text).substr(line, end - line), prefix, true)) {
      size_t value = line + prefix.size();
      while (value < end && (text[value] == u' ' || text[value] == u'\t')) ++value;
      if (value < end) return CString(text.substr(value, end - value));
      // An empty value: take nothing rather than a piece of the next line.
      return std::nullopt;
    }
    line = end + 1;
  }
  return std::nullopt;
}

// The lines of the header block with their folded continuations joined;
// stops at the first empty line (the body follows it).
std::vector<std::u16string> UnfoldedLines(const std::u16string& headers) {
  std::vector<std::u16string> lines;
  size_t start = 0;
  while (start < headers.size()) {
    size_t end = headers.find(u'\n', start);
    if (end == std::u16string::npos) end = headers.size();
    std::u16string line = headers.substr(start, end - start);
    if (!line.empty() && line.back() == u'\r') line.pop_back();
    start = end + 1;
    if (line.empty()) break;
    if ((line[0] == u' ' || line[0] == u'\t') && !lines.empty()) lines.back() += line;
    else lines.push_back(std::move(line));
  }
  return lines;
}

std::optional<CString> FirstUnfolded(const std::u16string& headers, const CString& name) {
  if (name.IsEmpty()) return std::nullopt;
  for (const std::u16string& line : UnfoldedLines(headers)) {
    const size_t colon = line.find(u':');
    if (colon == std::u16string::npos) continue;
    CString field(line.substr(0, colon));
    field.TrimRight();  // "To :" is an obsolete but readable form
    if (field.CompareNoCase(name) == 0) return CString(line.substr(colon + 1));
  }
  return std::nullopt;
}

}  // namespace

std::optional<CString> FindTransportHeaderField(const CString& headers, const char16_t* name, HeaderFieldRule rule) {
  const std::u16string field_name = name ? name : u"";
  switch (rule) {
    case HeaderFieldRule::kLastLine: return LastLine(headers.str(), field_name + u": ");
    case HeaderFieldRule::kFirstLine: return FirstLine(headers.str(), field_name + u": ");
    case HeaderFieldRule::kFirstUnfolded: return FirstUnfolded(headers.str(), CString(field_name));
  }
  return std::nullopt;
}
