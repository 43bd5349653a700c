// ATL's regular-expression syntax (CAtlRegExp), read by translating each
// pattern into PCRE2's syntax and matching with the same engine as the .NET
// stand-in (PCRE2, 16-bit units).
//
// The ATL syntax as translated:
//   {...}       match group (numbered from 0 in the order of its '{')
//   (...)       grouping without capture
//   .           any one character, a line feed included
//   [...] [^..] character class; \x inside means the character x
//   * + ?       greedy repetition;  *? +? ??  lazy repetition
//   |  ^  $     alternation, start of text, end of text
//   !X          X must not match here (a look-ahead; consumes nothing)
//   \a [a-zA-Z0-9]   \b [ \t]    \c [a-zA-Z]   \d [0-9]   \h [0-9a-fA-F]
//   \n \r|\r?\n     \q "..." or '...'   \w [a-zA-Z]+   \z [0-9]+
//   \x          any other escaped character stands for itself
//   anything else stands for itself (a line feed matches a line feed).
// A pattern that ATL would refuse (unbalanced groups, a repetition with
// nothing to repeat, an unterminated class or escape) is refused here too.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace atl {

// The PCRE2 form of an ATL pattern, or nothing when ATL would refuse it.
std::optional<std::u16string> TranslateAtlPattern(std::u16string_view pattern);

struct AtlMatch {
  size_t begin = 0;
  size_t end = 0;
  // One entry per {} group: its [begin, end) or nothing when it took no part.
  std::vector<std::optional<std::pair<size_t, size_t>>> groups;
};

class AtlRegExp {
 public:
  AtlRegExp() = default;
  AtlRegExp(const AtlRegExp&) = delete;
  AtlRegExp& operator=(const AtlRegExp&) = delete;
  ~AtlRegExp();

  // False when the pattern is refused. Letters compare without regard to
  // case (Unicode simple case folding) when case_sensitive is false.
  bool Parse(std::u16string_view pattern, bool case_sensitive);
  int GroupCount() const { return group_count_; }
  // The first match that starts at or after `start`; false when there is
  // none (or the engine gives up on a pathological pattern).
  bool Match(std::u16string_view text, size_t start, AtlMatch* out) const;

 private:
  void* code_ = nullptr;  // pcre2_code_16
  int group_count_ = 0;
};

}  // namespace atl
