// System.Text.RegularExpressions over PCRE2 (16-bit units, non-UTF, UCP).
// See dotnet_regex.h for the engine choice and the translation rules.
#define PCRE2_CODE_UNIT_WIDTH 16
#include "platform/base/dotnet/dotnet_regex.h"

#include <pcre2.h>

#include <algorithm>
#include <map>

#include "platform/base/CString.h"

namespace dotnet {

std::string Exception::Narrow(const std::u16string& text) { return Utf16ToUtf8(text); }

namespace {

constexpr std::u16string_view kWordClassBody = u"\\p{L}\\p{Mn}\\p{Nd}\\p{Pc}";
constexpr std::u16string_view kEcmaWordClassBody = u"a-zA-Z_0-9";

const std::u16string kRegexSource = u"System";

[[noreturn]] void ThrowOutOfRange(const char16_t* param) {
  throw ArgumentException(u"Specified argument was out of the range of valid values.", param,
                          u"System.ArgumentOutOfRangeException");
}

std::u16string ToU16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

}  // namespace

std::shared_ptr<Capture> CaptureCollection::Item(int index) const {
  if (index < 0 || index >= Count()) ThrowOutOfRange(u"i");
  return items_[static_cast<size_t>(index)];
}

std::shared_ptr<CaptureCollection> Group::Captures() const {
  std::vector<std::shared_ptr<Capture>> items;
  if (success_) items.push_back(std::make_shared<Capture>(input_, index_, length_));
  return std::make_shared<CaptureCollection>(std::move(items));
}

std::shared_ptr<Group> GroupCollection::Item(int group_number) const {
  if (group_number >= 0 && group_number < Count()) return groups_[static_cast<size_t>(group_number)];
  return std::make_shared<Group>(nullptr, false, 0, 0, u"");
}

std::shared_ptr<Group> GroupCollection::Item(std::u16string_view group_name) const {
  for (const auto& g : groups_)
    if (g->Name() == group_name) return g;
  return std::make_shared<Group>(nullptr, false, 0, 0, u"");
}

std::shared_ptr<Match> Match::Empty() {
  return std::make_shared<Match>(nullptr, nullptr,
                                 std::vector<std::shared_ptr<Group>>{std::make_shared<Group>(nullptr, false, 0, 0, u"0")},
                                 0, 0);
}

Match::Match(std::shared_ptr<const Regex> regex, std::shared_ptr<const std::u16string> input,
             std::vector<std::shared_ptr<Group>> groups, int text_start, int text_end)
    : Group(input, !groups.empty() && groups[0]->Success(), groups.empty() ? 0 : groups[0]->Index(),
            groups.empty() ? 0 : groups[0]->Length(), u"0"),
      regex_(std::move(regex)),
      groups_(std::move(groups)),
      text_start_(text_start),
      text_end_(text_end) {}

std::shared_ptr<Match> Match::NextMatch() const {
  if (!Success() || !regex_ || !input_) return Empty();
  // .NET bumps past an empty match so that a search never stands still.
  int next = index_ + length_;
  if (length_ == 0) {
    if (next >= text_end_) return Empty();
    ++next;
  }
  auto m = regex_->Run(input_, text_start_, text_end_, next);
  return m ? m : Empty();
}

// ---------------------------------------------------------------------------
// Replacement patterns: $n, ${name}, $$, $&, $`, $', $+, $_.

namespace {

struct ReplacementPart {
  enum Kind { kText, kGroup, kBefore, kAfter, kLastGroup, kWholeInput } kind = kText;
  std::u16string text;
  int group = 0;  // .NET group number for kGroup
};

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

std::vector<ReplacementPart> ParseReplacement(const Regex& regex, std::u16string_view rep) {
  std::vector<ReplacementPart> parts;
  auto add_text = [&parts](std::u16string_view t) {
    if (t.empty()) return;
    if (parts.empty() || parts.back().kind != ReplacementPart::kText) parts.push_back({});
    parts.back().text.append(t);
  };
  const std::vector<int> numbers = regex.GetGroupNumbers();
  auto valid_number = [&numbers](long n) { return std::find(numbers.begin(), numbers.end(), n) != numbers.end(); };
  size_t i = 0;
  while (i < rep.size()) {
    const char16_t c = rep[i];
    if (c != u'$' || i + 1 >= rep.size()) {
      add_text(rep.substr(i, 1));
      ++i;
      continue;
    }
    const char16_t d = rep[i + 1];
    if (d == u'$') { add_text(u"$"); i += 2; continue; }
    if (d == u'&') { parts.push_back({ReplacementPart::kGroup, u"", 0}); i += 2; continue; }
    if (d == u'`') { parts.push_back({ReplacementPart::kBefore, u"", 0}); i += 2; continue; }
    if (d == u'\'') { parts.push_back({ReplacementPart::kAfter, u"", 0}); i += 2; continue; }
    if (d == u'+') { parts.push_back({ReplacementPart::kLastGroup, u"", 0}); i += 2; continue; }
    if (d == u'_') { parts.push_back({ReplacementPart::kWholeInput, u"", 0}); i += 2; continue; }
    if (d == u'{') {
      const size_t close = rep.find(u'}', i + 2);
      if (close != std::u16string_view::npos) {
        const std::u16string_view name = rep.substr(i + 2, close - i - 2);
        int number = -1;
        if (!name.empty() && std::all_of(name.begin(), name.end(), IsDigit) && name.size() < 9) {
          long n = 0;
          for (char16_t ch : name) n = n * 10 + (ch - u'0');
          if (valid_number(n)) number = static_cast<int>(n);
        } else if (!name.empty()) {
          number = regex.GroupNumberFromName(name);
        }
        if (number >= 0) {
          parts.push_back({ReplacementPart::kGroup, u"", number});
          i = close + 1;
          continue;
        }
      }
      add_text(u"$");
      ++i;
      continue;
    }
    if (IsDigit(d)) {
      // The longest run of digits that still names a group, as .NET reads it.
      long n = 0;
      int best = -1;
      size_t best_end = i + 1;
      for (size_t k = i + 1; k < rep.size() && IsDigit(rep[k]) && k < i + 10; ++k) {
        n = n * 10 + (rep[k] - u'0');
        if (valid_number(n)) { best = static_cast<int>(n); best_end = k + 1; }
      }
      if (best >= 0) {
        parts.push_back({ReplacementPart::kGroup, u"", best});
        i = best_end;
        continue;
      }
    }
    add_text(u"$");
    ++i;
  }
  return parts;
}

std::u16string ExpandReplacement(const std::vector<ReplacementPart>& parts, const Match& m,
                                 std::u16string_view input) {
  std::u16string out;
  auto groups = m.Groups();
  for (const auto& p : parts) {
    switch (p.kind) {
      case ReplacementPart::kText: out += p.text; break;
      case ReplacementPart::kGroup: out += groups->Item(p.group)->Value(); break;
      case ReplacementPart::kBefore: out += input.substr(0, static_cast<size_t>(m.Index())); break;
      case ReplacementPart::kAfter: out += input.substr(static_cast<size_t>(m.Index() + m.Length())); break;
      case ReplacementPart::kLastGroup: out += groups->Item(groups->Count() - 1)->Value(); break;
      case ReplacementPart::kWholeInput: out += input; break;
    }
  }
  return out;
}

}  // namespace

std::u16string Match::Result(std::u16string_view replacement) const {
  if (!regex_ || !input_) throw SystemException(u"System.NotSupportedException", u"Result cannot be called on a failed Match.");
  return ExpandReplacement(ParseReplacement(*regex_, replacement), *this, *input_);
}

int MatchCollection::Count() const {
  Fill();
  return static_cast<int>(matches_.size());
}

std::shared_ptr<Match> MatchCollection::Item(int index) const {
  Fill();
  if (index < 0 || index >= static_cast<int>(matches_.size())) ThrowOutOfRange(u"i");
  return matches_[static_cast<size_t>(index)];
}

void MatchCollection::Fill() const {
  if (filled_) return;
  const int end = static_cast<int>(input_->size());
  auto m = regex_->Run(input_, 0, end, start_);
  std::vector<std::shared_ptr<Match>> found;
  while (m) {
    found.push_back(m);
    int next = m->Index() + m->Length();
    if (m->Length() == 0) {
      if (next >= end) break;
      ++next;
    }
    m = regex_->Run(input_, 0, end, next);
  }
  matches_ = std::move(found);
  filled_ = true;
}

// ---------------------------------------------------------------------------
// Pattern translation and compilation.

std::u16string Regex::TranslatePattern(std::u16string_view pattern, uint32_t options) {
  const bool ecma = (options & RegexOptions_ECMAScript) != 0;
  const std::u16string body(ecma ? kEcmaWordClassBody : kWordClassBody);
  const std::u16string word = u"[" + body + u"]";
  const std::u16string nonword = u"[^" + body + u"]";
  std::u16string out;
  out.reserve(pattern.size() + 16);
  bool in_class = false;
  size_t class_start = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char16_t c = pattern[i];
    if (c == u'\\' && i + 1 < pattern.size()) {
      const char16_t e = pattern[i + 1];
      ++i;
      if (!in_class) {
        if (e == u'w') { out += word; continue; }
        if (e == u'W') { out += nonword; continue; }
        if (e == u'b') { out += u"(?:(?<=" + word + u")(?!" + word + u")|(?<!" + word + u")(?=" + word + u"))"; continue; }
        if (e == u'B') { out += u"(?:(?<=" + word + u")(?=" + word + u")|(?<!" + word + u")(?!" + word + u"))"; continue; }
      } else if (e == u'w') {
        out += body;
        continue;
      }
      out += c;
      out += e;
      continue;
    }
    if (in_class) {
      // .NET's class subtraction [a-z-[aeiou]] has no PCRE2 spelling.
      if (c == u'-' && i + 1 < pattern.size() && pattern[i + 1] == u'[')
        throw ArgumentException(u"Character class subtraction is not supported: " + std::u16string(pattern), u"pattern");
      if (c == u']' && i > class_start) in_class = false;
      out += c;
      continue;
    }
    if (c == u'[') {
      in_class = true;
      out += c;
      // A ']' right after '[' or '[^' is a literal member in both engines.
      class_start = i + 1;
      if (class_start < pattern.size() && pattern[class_start] == u'^') {
        out += u'^';
        ++i;
        ++class_start;
      }
      continue;
    }
    out += c;
  }
  return out;
}

struct Regex::Impl {
  pcre2_code* code = nullptr;
  // .NET group number -> the PCRE2 groups that carry it (several when a name
  // is used twice), and its name ("1", "2", ... for unnamed groups).
  std::vector<std::vector<uint32_t>> pcre_groups;
  std::vector<std::u16string> names;
  ~Impl() {
    if (code) pcre2_code_free(code);
  }
};

Regex::~Regex() = default;

std::shared_ptr<Regex> Regex::Create(std::u16string_view pattern, uint32_t options) {
  constexpr uint32_t kKnown = RegexOptions_IgnoreCase | RegexOptions_Multiline | RegexOptions_ExplicitCapture |
                              RegexOptions_Compiled | RegexOptions_Singleline | RegexOptions_IgnorePatternWhitespace |
                              RegexOptions_RightToLeft | RegexOptions_ECMAScript | RegexOptions_CultureInvariant;
  if (options & ~kKnown) ThrowOutOfRange(u"options");
  if (options & RegexOptions_RightToLeft)
    throw ArgumentException(u"RegexOptions.RightToLeft is not supported.", u"options");
  const std::u16string translated = TranslatePattern(pattern, options);

  uint32_t flags = PCRE2_DUPNAMES;
  if (!(options & RegexOptions_ECMAScript)) flags |= PCRE2_UCP;
  if (options & RegexOptions_IgnoreCase) flags |= PCRE2_CASELESS;
  if (options & RegexOptions_Multiline) flags |= PCRE2_MULTILINE;
  if (options & RegexOptions_Singleline) flags |= PCRE2_DOTALL;
  if (options & RegexOptions_ExplicitCapture) flags |= PCRE2_NO_AUTO_CAPTURE;
  if (options & RegexOptions_IgnorePatternWhitespace) flags |= PCRE2_EXTENDED;

  pcre2_compile_context* ctx = pcre2_compile_context_create(nullptr);
  if (!ctx) throw SystemException(u"System.OutOfMemoryException", u"Out of memory.");
  pcre2_set_newline(ctx, PCRE2_NEWLINE_LF);  // .NET's '.', '^' and '$' know only \n
  int error = 0;
  PCRE2_SIZE error_offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(), flags,
                                   &error, &error_offset, ctx);
  pcre2_compile_context_free(ctx);
  if (!code) {
    PCRE2_UCHAR message[256] = {};
    pcre2_get_error_message(error, message, 256);
    throw ArgumentException(u"parsing \"" + std::u16string(pattern) + u"\" - " +
                                std::u16string(reinterpret_cast<const char16_t*>(message)),
                            u"pattern");
  }

  auto regex = std::shared_ptr<Regex>(new Regex());
  regex->pattern_ = std::u16string(pattern);
  regex->options_ = options;
  regex->impl_ = std::make_unique<Impl>();
  regex->impl_->code = code;

  uint32_t capture_count = 0, name_count = 0, entry_size = 0;
  PCRE2_SPTR table = nullptr;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &capture_count);
  pcre2_pattern_info(code, PCRE2_INFO_NAMECOUNT, &name_count);
  pcre2_pattern_info(code, PCRE2_INFO_NAMEENTRYSIZE, &entry_size);
  pcre2_pattern_info(code, PCRE2_INFO_NAMETABLE, &table);
  std::map<uint32_t, std::u16string> name_of;  // PCRE2 group -> name
  for (uint32_t k = 0; k < name_count; ++k) {
    const char16_t* entry = reinterpret_cast<const char16_t*>(table) + static_cast<size_t>(k) * entry_size;
    name_of[entry[0]] = std::u16string(entry + 1);
  }
  Impl& impl = *regex->impl_;
  impl.pcre_groups.push_back({0});
  impl.names.push_back(u"0");
  for (uint32_t g = 1; g <= capture_count; ++g) {
    if (name_of.count(g)) continue;
    impl.pcre_groups.push_back({g});
    impl.names.push_back(ToU16(std::to_string(impl.names.size())));
  }
  for (const auto& [g, name] : name_of) {  // ascending group number = order of appearance
    auto it = std::find(impl.names.begin(), impl.names.end(), name);
    if (it != impl.names.end()) {
      impl.pcre_groups[static_cast<size_t>(it - impl.names.begin())].push_back(g);
    } else {
      impl.pcre_groups.push_back({g});
      impl.names.push_back(name);
    }
  }
  return regex;
}

std::shared_ptr<Match> Regex::Run(std::shared_ptr<const std::u16string> input, int text_start, int text_end,
                                  int startat) const {
  if (startat < text_start || startat > text_end) return nullptr;
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(impl_->code, nullptr);
  if (!md) throw SystemException(u"System.OutOfMemoryException", u"Out of memory.");
  const char16_t* subject = input->data() + text_start;
  const int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(subject),
                             static_cast<PCRE2_SIZE>(text_end - text_start),
                             static_cast<PCRE2_SIZE>(startat - text_start), 0, md, nullptr);
  if (rc == PCRE2_ERROR_NOMATCH) {
    pcre2_match_data_free(md);
    return nullptr;
  }
  if (rc < 0) {
    pcre2_match_data_free(md);
    PCRE2_UCHAR message[256] = {};
    pcre2_get_error_message(rc, message, 256);
    throw SystemException(u"System.Text.RegularExpressions.RegexMatchTimeoutException",
                          u"The regular expression engine gave up: " +
                              std::u16string(reinterpret_cast<const char16_t*>(message)),
                          kRegexSource);
  }
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
  const uint32_t pairs = pcre2_get_ovector_count(md);
  std::vector<std::shared_ptr<Group>> groups;
  groups.reserve(impl_->pcre_groups.size());
  for (size_t n = 0; n < impl_->pcre_groups.size(); ++n) {
    // Of several PCRE2 groups under one name, the last one that took part.
    int index = 0, length = 0;
    bool success = false;
    for (uint32_t g : impl_->pcre_groups[n]) {
      if (g >= pairs || ov[2 * g] == PCRE2_UNSET) continue;
      success = true;
      index = static_cast<int>(ov[2 * g]) + text_start;
      length = static_cast<int>(ov[2 * g + 1] - ov[2 * g]);
    }
    groups.push_back(std::make_shared<Group>(input, success, index, length, impl_->names[n]));
  }
  pcre2_match_data_free(md);
  return std::make_shared<Match>(std::static_pointer_cast<const Regex>(shared_from_this()), std::move(input),
                                 std::move(groups), text_start, text_end);
}

std::shared_ptr<Match> Regex::MatchAt(std::u16string_view input, int startat) const {
  if (startat < 0 || startat > static_cast<int>(input.size())) ThrowOutOfRange(u"startat");
  auto text = std::make_shared<const std::u16string>(input);
  auto m = Run(text, 0, static_cast<int>(text->size()), startat);
  return m ? m : Match::Empty();
}

std::shared_ptr<Match> Regex::MatchRange(std::u16string_view input, int beginning, int length) const {
  if (beginning < 0 || beginning > static_cast<int>(input.size())) ThrowOutOfRange(u"beginning");
  if (length < 0 || length > static_cast<int>(input.size()) - beginning) ThrowOutOfRange(u"length");
  auto text = std::make_shared<const std::u16string>(input);
  auto m = Run(text, beginning, beginning + length, beginning);
  return m ? m : Match::Empty();
}

std::shared_ptr<MatchCollection> Regex::Matches(std::u16string_view input, int startat) const {
  if (startat < 0 || startat > static_cast<int>(input.size())) ThrowOutOfRange(u"startat");
  return std::make_shared<MatchCollection>(std::static_pointer_cast<const Regex>(shared_from_this()),
                                           std::make_shared<const std::u16string>(input), startat);
}

bool Regex::IsMatch(std::u16string_view input, int startat) const { return MatchAt(input, startat)->Success(); }

std::vector<std::u16string> Regex::Split(std::u16string_view input, int count, int startat) const {
  if (count < 0) ThrowOutOfRange(u"count");
  if (startat < 0 || startat > static_cast<int>(input.size())) ThrowOutOfRange(u"startat");
  std::vector<std::u16string> pieces;
  if (count == 1) {
    pieces.emplace_back(input);
    return pieces;
  }
  auto all = Matches(input, startat);
  const int limit = count == 0 ? all->Count() : std::min(all->Count(), count - 1);
  size_t prev = 0;
  for (int k = 0; k < limit; ++k) {
    auto m = all->Item(k);
    pieces.emplace_back(input.substr(prev, static_cast<size_t>(m->Index()) - prev));
    prev = static_cast<size_t>(m->Index() + m->Length());
    // Captured groups go into the result after their piece, as .NET does.
    auto groups = m->Groups();
    for (int g = 1; g < groups->Count(); ++g)
      if (groups->Item(g)->Success()) pieces.push_back(groups->Item(g)->Value());
  }
  pieces.emplace_back(input.substr(prev));
  return pieces;
}

std::u16string Regex::Replace(std::u16string_view input, const MatchEvaluator& evaluator, int count,
                              int startat) const {
  if (count < -1) ThrowOutOfRange(u"count");
  if (count == 0) return std::u16string(input);
  auto all = Matches(input, startat);
  const int limit = count < 0 ? all->Count() : std::min(all->Count(), count);
  std::u16string out;
  size_t prev = 0;
  for (int k = 0; k < limit; ++k) {
    auto m = all->Item(k);
    out.append(input.substr(prev, static_cast<size_t>(m->Index()) - prev));
    out += evaluator(*m);
    prev = static_cast<size_t>(m->Index() + m->Length());
  }
  out.append(input.substr(prev));
  return out;
}

std::u16string Regex::Replace(std::u16string_view input, std::u16string_view replacement, int count,
                              int startat) const {
  const auto parts = ParseReplacement(*this, replacement);
  return Replace(
      input, [&parts, input](const Match& m) { return ExpandReplacement(parts, m, input); }, count, startat);
}

std::u16string Regex::Escape(std::u16string_view text) {
  std::u16string out;
  for (char16_t c : text) {
    switch (c) {
      case u'\\': case u'*': case u'+': case u'?': case u'|': case u'{': case u'[': case u'(': case u')':
      case u'^': case u'$': case u'.': case u'#': case u' ':
        out += u'\\';
        out += c;
        break;
      case u'\t': out += u"\\t"; break;
      case u'\n': out += u"\\n"; break;
      case u'\r': out += u"\\r"; break;
      case u'\f': out += u"\\f"; break;
      default: out += c;
    }
  }
  return out;
}

std::vector<std::u16string> Regex::GetGroupNames() const { return impl_->names; }

std::vector<int> Regex::GetGroupNumbers() const {
  std::vector<int> numbers;
  for (size_t n = 0; n < impl_->names.size(); ++n) numbers.push_back(static_cast<int>(n));
  return numbers;
}

std::u16string Regex::GroupNameFromNumber(int number) const {
  if (number < 0 || number >= static_cast<int>(impl_->names.size())) return u"";
  return impl_->names[static_cast<size_t>(number)];
}

int Regex::GroupNumberFromName(std::u16string_view name) const {
  for (size_t n = 0; n < impl_->names.size(); ++n)
    if (impl_->names[n] == name) return static_cast<int>(n);
  return -1;
}

}  // namespace dotnet
