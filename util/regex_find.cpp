// Regular-expression find-all with ATL-syntax patterns; see regex_find.h.
#include "util/regex_find.h"

#include <set>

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

  // Rows kept so far, in the form they are compared in.
  std::set<std::vector<std::u16string>> seen;
  size_t start = 0;
  atl::AtlMatch m;
  while (start <= text.size() && re.Match(text, start, &m)) {
    std::vector<std::u16string> row;
    for (int g = 0; g < group_count && g < re.GroupCount(); ++g) {
      const auto& span = m.groups[static_cast<size_t>(g)];
      if (!span) break;
      row.push_back(text.substr(span->first, span->second - span->first));
    }
    bool keep = !row.empty();
    if (keep && !allow_duplicates) {
      std::vector<std::u16string> key = row;
      if (!case_sensitive)
        for (auto& t : key) t = Folded(t);
      keep = seen.insert(std::move(key)).second;
    }
    if (keep) rows.insert(rows.end(), row.begin(), row.end());
    // An empty match would find itself again: step over one character.
    const size_t next = m.end > m.begin ? m.end : m.end + 1;
    if (next >= text.size()) break;
    start = next;
  }
  return true;
}
