// System.Text.RegularExpressions as the program uses it, over PCRE2 with
// 16-bit code units.
//
// Why PCRE2: it is a backtracking engine with the same leftmost, greedy /
// lazy semantics as .NET, it works on UTF-16 code units directly (no
// conversion of every subject), it has named groups with the .NET spellings
// (?<name>...) and (?'name'...), and with PCRE2_UCP it applies Unicode
// properties to every code unit even outside UTF mode. We run it outside UTF
// mode on purpose: .NET treats a string as a run of UTF-16 units (a lone
// surrogate is an ordinary character, a pair is two characters), and so does
// PCRE2 in that mode.
//
// What is translated so that patterns mean what they mean in .NET:
// - \w and \W become [\p{L}\p{Mn}\p{Nd}\p{Pc}] and its complement (PCRE2's
//   own \w lacks the non-spacing marks and most connector punctuation);
// - \b and \B become look-arounds over that same class;
// - group numbers follow .NET: unnamed groups first, then named groups in
//   the order their names first appear (a name may be used twice).
//
// Known differences kept: a group's CaptureCollection holds only its last
// capture (PCRE2 keeps no history of repeated groups); RightToLeft,
// balancing groups (?<a-b>...), character-class subtraction [a-z-[aeiou]]
// and the \p{IsBlock} names are refused with an ArgumentException; a match
// whose backtracking passes PCRE2's default budget throws a
// System.Text.RegularExpressions.RegexMatchTimeoutException instead of
// running for ever.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/dotnet/dotnet_object.h"

namespace dotnet {

enum RegexOptions : uint32_t {
  RegexOptions_None = 0,
  RegexOptions_IgnoreCase = 1,
  RegexOptions_Multiline = 2,
  RegexOptions_ExplicitCapture = 4,
  RegexOptions_Compiled = 8,
  RegexOptions_Singleline = 16,
  RegexOptions_IgnorePatternWhitespace = 32,
  RegexOptions_RightToLeft = 64,
  RegexOptions_ECMAScript = 256,
  RegexOptions_CultureInvariant = 512,
};

class Regex;
class Match;

class Capture : public Object {
 public:
  Capture(std::shared_ptr<const std::u16string> input, int index, int length)
      : input_(std::move(input)), index_(index), length_(length) {}
  int Index() const { return index_; }
  int Length() const { return length_; }
  std::u16string Value() const { return input_ ? input_->substr(index_, length_) : std::u16string(); }
  std::u16string ToString() const override { return Value(); }
  std::u16string TypeName() const override { return u"System.Text.RegularExpressions.Capture"; }

 protected:
  std::shared_ptr<const std::u16string> input_;
  int index_;
  int length_;
};

class CaptureCollection : public Object {
 public:
  explicit CaptureCollection(std::vector<std::shared_ptr<Capture>> items) : items_(std::move(items)) {}
  int Count() const { return static_cast<int>(items_.size()); }
  // Throws ArgumentOutOfRangeException (an ArgumentException) for a bad index.
  std::shared_ptr<Capture> Item(int index) const;
  std::u16string TypeName() const override { return u"System.Text.RegularExpressions.CaptureCollection"; }

 private:
  std::vector<std::shared_ptr<Capture>> items_;
};

class Group : public Capture {
 public:
  Group(std::shared_ptr<const std::u16string> input, bool success, int index, int length, std::u16string name)
      : Capture(std::move(input), index, length), success_(success), name_(std::move(name)) {}
  bool Success() const { return success_; }
  const std::u16string& Name() const { return name_; }
  // The group's captures: its last one when it matched, none otherwise.
  std::shared_ptr<CaptureCollection> Captures() const;
  std::u16string TypeName() const override { return u"System.Text.RegularExpressions.Group"; }

 private:
  bool success_;
  std::u16string name_;
};

class GroupCollection : public Object {
 public:
  explicit GroupCollection(std::vector<std::shared_ptr<Group>> groups) : groups_(std::move(groups)) {}
  int Count() const { return static_cast<int>(groups_.size()); }
  // A number or name that the pattern lacks gives a failed, empty group, as .NET.
  std::shared_ptr<Group> Item(int group_number) const;
  std::shared_ptr<Group> Item(std::u16string_view group_name) const;
  std::u16string TypeName() const override { return u"System.Text.RegularExpressions.GroupCollection"; }

 private:
  std::vector<std::shared_ptr<Group>> groups_;
};

class Match : public Group {
 public:
  // A failed match (Match.Empty or the end of a search).
  static std::shared_ptr<Match> Empty();
  Match(std::shared_ptr<const Regex> regex, std::shared_ptr<const std::u16string> input,
        std::vector<std::shared_ptr<Group>> groups, int text_start, int text_end);
  std::shared_ptr<GroupCollection> Groups() const { return std::make_shared<GroupCollection>(groups_); }
  // The next match after this one (a failed match after a failed one).
  std::shared_ptr<Match> NextMatch() const;
  // The replacement pattern expanded for this match ($1, ${name}, $$, ...).
  std::u16string Result(std::u16string_view replacement) const;
  std::u16string TypeName() const override { return u"System.Text.RegularExpressions.Match"; }

 private:
  friend class Regex;
  std::shared_ptr<const Regex> regex_;
  std::vector<std::shared_ptr<Group>> groups_;
  int text_start_ = 0;  // the searched range, for NextMatch
  int text_end_ = 0;
};

class MatchCollection : public Object {
 public:
  MatchCollection(std::shared_ptr<const Regex> regex, std::shared_ptr<const std::u16string> input, int start)
      : regex_(std::move(regex)), input_(std::move(input)), start_(start) {}
  // Runs the whole search on first use; engine failures pass through.
  int Count() const;
  // Throws ArgumentOutOfRangeException for an index outside 0..Count-1.
  std::shared_ptr<Match> Item(int index) const;
  std::u16string TypeName() const override { return u"System.Text.RegularExpressions.MatchCollection"; }

 private:
  void Fill() const;
  std::shared_ptr<const Regex> regex_;
  std::shared_ptr<const std::u16string> input_;
  int start_;
  mutable bool filled_ = false;
  mutable std::vector<std::shared_ptr<Match>> matches_;
};

using MatchEvaluator = std::function<std::u16string(const Match&)>;

class Regex : public Object {
 public:
  // Compiles the pattern. Throws ArgumentException for a pattern the engine
  // refuses (or that uses a .NET construct the stand-in lacks) and
  // ArgumentOutOfRangeException for unknown option bits.
  static std::shared_ptr<Regex> Create(std::u16string_view pattern, uint32_t options = RegexOptions_None);
  ~Regex() override;

  std::shared_ptr<Match> MatchAt(std::u16string_view input, int startat = 0) const;
  // Searches input[beginning, beginning + length) as if it were the whole text.
  std::shared_ptr<Match> MatchRange(std::u16string_view input, int beginning, int length) const;
  std::shared_ptr<MatchCollection> Matches(std::u16string_view input, int startat = 0) const;
  bool IsMatch(std::u16string_view input, int startat = 0) const;
  // count <= 0 means no limit; .NET's count counts pieces.
  std::vector<std::u16string> Split(std::u16string_view input, int count = 0, int startat = 0) const;
  // count < 0 means every match.
  std::u16string Replace(std::u16string_view input, std::u16string_view replacement, int count = -1,
                         int startat = 0) const;
  std::u16string Replace(std::u16string_view input, const MatchEvaluator& evaluator, int count = -1,
                         int startat = 0) const;

  static std::u16string Escape(std::u16string_view text);

  std::vector<std::u16string> GetGroupNames() const;
  std::vector<int> GetGroupNumbers() const;
  // Empty text for an unknown number; -1 for an unknown name.
  std::u16string GroupNameFromNumber(int number) const;
  int GroupNumberFromName(std::u16string_view name) const;

  const std::u16string& Pattern() const { return pattern_; }
  uint32_t Options() const { return options_; }
  std::u16string ToString() const override { return pattern_; }
  std::u16string TypeName() const override { return u"System.Text.RegularExpressions.Regex"; }

  // Internal: one search over subject[0, end) starting at startat, where the
  // subject seen by anchors is subject[text_start, end). Null for no match.
  std::shared_ptr<Match> Run(std::shared_ptr<const std::u16string> input, int text_start, int text_end,
                             int startat) const;
  // Internal: the pattern translated for PCRE2 (for tests of the translation).
  static std::u16string TranslatePattern(std::u16string_view pattern, uint32_t options);

 private:
  Regex() = default;
  struct Impl;
  std::u16string pattern_;
  uint32_t options_ = 0;
  std::unique_ptr<Impl> impl_;
};

}  // namespace dotnet
