// Regular-expression find-all with ATL-syntax patterns; see regex_find.h.
#include "util/regex_find.h"

#include "platform/base/CString.h"
#include "platform/base/dotnet/atl_regexp.h"

namespace {

std::u16string Folded(const std::u16string& text) {
  CString s(text);
  s.MakeLower();
  return s.str();
}

}  // namespace

bool RegexFindAll(const std::u16string& pattern, bool case_sensitive, int group_count, const std::u16string& text,
                  std::vector<std::u16string>& rows, bool allow_duplicates) {
  rows.clear();
  if (pattern.empty() || text.empty() || group_count < 1) return false;
  atl::AtlRegExp re;
  if (!re.Parse(pattern, case_sensitive)) return false;

  const std::u16string copy(text);
  // Rows kept so far, in the form they are compared in.
  std::vector<std::vector<std::u16string>> seen;
  size_t start = 0;
  atl::AtlMatch m;
  while (start <= copy.size() && re.Match(copy, start, &m)) {
    std::vector<std::u16string> row;
    for (int g = 0; g < group_count && g < re.GroupCount(); ++g) {
      const auto& span = m.groups[static_cast<size_t>(g)];
      if (!span) break;
      row.push_back(copy.substr(span->first, span->second - span->first));
    }
    bool keep = !row.empty();
    if (keep && !allow_duplicates) {
      std::vector<std::u16string> key = row;
      if (!case_sensitive)
        for (auto& t : key) t = Folded(t);
      for (const auto& earlier : seen) {
        if (earlier == key) { keep = false; break; }
      }
      if (keep) seen.push_back(std::move(key));
    }
    if (keep) rows.insert(rows.end(), row.begin(), row.end());
    // An empty match would find itself again: step over one character.
    const size_t next = m.end > m.begin ? m.end : m.end + 1;
    if (next >= copy.size()) break;
    start = next;
  }
  return true;
}
