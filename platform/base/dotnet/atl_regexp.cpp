// ATL regular-expression syntax translated to PCRE2; see atl_regexp.h.
#define PCRE2_CODE_UNIT_WIDTH 16
#include "platform/base/dotnet/atl_regexp.h"

#include <pcre2.h>

namespace atl {
namespace {

bool IsAsciiAlnum(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// A character that stands for itself, spelled so that PCRE2 reads it so.
std::u16string Literal(char16_t c) {
  if (c < 0x80 && !IsAsciiAlnum(c) && c > 0x20) return std::u16string(u"\\") + c;
  return std::u16string(1, c);
}

// Members of the single-class abbreviations, for use inside [...].
const char16_t* ClassMembers(char16_t abbreviation) {
  switch (abbreviation) {
    case u'a': return u"a-zA-Z0-9";
    case u'b': return u" \\t";
    case u'c': return u"a-zA-Z";
    case u'd': return u"0-9";
    case u'h': return u"0-9a-fA-F";
    default: return nullptr;
  }
}

// What an abbreviation stands for outside [...], or nothing.
std::optional<std::u16string> Abbreviation(char16_t c) {
#if defined(__GNUC__) && !defined(__clang__)
  // GCC 12 false positive: "literal" + std::u16string&&, once inlined, is
  // taken for an overlapping memcpy of 2^63 bytes.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
  if (const char16_t* members = ClassMembers(c)) return u"[" + std::u16string(members) + u"]";
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  switch (c) {
    case u'n': return u"(?:\\r|\\r?\\n)";
    case u'q': return u"(?:\"[^\"]*\"|'[^']*')";
    case u'w': return u"[a-zA-Z]+";
    case u'z': return u"[0-9]+";
    default: return std::nullopt;
  }
}

class Translator {
 public:
  explicit Translator(std::u16string_view p) : p_(p) {}

  std::optional<std::u16string> Run() {
    std::u16string out = Sequence(0);
    if (!ok_ || i_ != p_.size()) return std::nullopt;
    return out;
  }

 private:
  // Pieces up to `closer` (not consumed) or the end of the pattern.
  std::u16string Sequence(char16_t closer) {
    std::u16string out;
    while (ok_ && i_ < p_.size()) {
      const char16_t c = p_[i_];
      if (c == closer) return out;
      if (c == u')' || c == u'}') { ok_ = false; break; }
      if (c == u'|') { out += u'|'; ++i_; continue; }
      out += Piece();
    }
    if (closer != 0) ok_ = false;  // the group was never closed
    return out;
  }

  std::u16string Piece() {
    if (p_[i_] == u'!') {
      ++i_;
      if (i_ >= p_.size() || p_[i_] == u'|' || p_[i_] == u')' || p_[i_] == u'}') { ok_ = false; return {}; }
      return u"(?!" + Piece() + u")";
    }
    std::u16string atom = Atom();
    if (!ok_) return {};
    if (i_ < p_.size() && (p_[i_] == u'*' || p_[i_] == u'+' || p_[i_] == u'?')) {
      atom += p_[i_++];
      if (i_ < p_.size() && p_[i_] == u'?') atom += p_[i_++];
      // A second repetition would read as PCRE2's possessive or worse; ATL refuses it.
      if (i_ < p_.size() && (p_[i_] == u'*' || p_[i_] == u'+' || p_[i_] == u'?')) ok_ = false;
    }
    return atom;
  }

  std::u16string Atom() {
    const char16_t c = p_[i_];
    switch (c) {
      case u'{': {
        ++i_;
        std::u16string inner = Sequence(u'}');
        if (!ok_) return {};
        ++i_;
        return u"(" + inner + u")";
      }
      case u'(': {
        ++i_;
        std::u16string inner = Sequence(u')');
        if (!ok_) return {};
        ++i_;
        return u"(?:" + inner + u")";
      }
      case u'[': return Class();
      case u'\\': {
        if (i_ + 1 >= p_.size()) { ok_ = false; return {}; }
        const char16_t e = p_[i_ + 1];
        i_ += 2;
        if (std::optional<std::u16string> a = Abbreviation(e)) return *a;
        return Literal(e);
      }
      case u'.': ++i_; return u".";
      case u'^': ++i_; return u"^";
      case u'$': ++i_; return u"$";
      case u'*': case u'+': case u'?': ok_ = false; return {};
      default: ++i_; return Literal(c);
    }
  }

  std::u16string Class() {
    std::u16string out = u"[";
    ++i_;
    if (i_ < p_.size() && p_[i_] == u'^') { out += u'^'; ++i_; }
    bool empty = true;
    while (i_ < p_.size() && p_[i_] != u']') {
      const char16_t c = p_[i_];
      if (c == u'\\') {
        if (i_ + 1 >= p_.size()) { ok_ = false; return {}; }
        const char16_t e = p_[i_ + 1];
        i_ += 2;
        if (const char16_t* m = ClassMembers(e)) out += m;
        else out += Literal(e);
      } else if (c == u'-' && !empty && i_ + 1 < p_.size() && p_[i_ + 1] != u']') {
        out += u'-';  // a range
        ++i_;
      } else {
        out += Literal(c);
        ++i_;
      }
      empty = false;
    }
    if (i_ >= p_.size() || empty) { ok_ = false; return {}; }
    ++i_;  // ']'
    return out + u"]";
  }

  std::u16string_view p_;
  size_t i_ = 0;
  bool ok_ = true;
};

}  // namespace

std::optional<std::u16string> TranslateAtlPattern(std::u16string_view pattern) {
  return Translator(pattern).Run();
}

AtlRegExp::~AtlRegExp() {
  if (code_) pcre2_code_free(static_cast<pcre2_code*>(code_));
}

bool AtlRegExp::Parse(std::u16string_view pattern, bool case_sensitive) {
  if (code_) {
    pcre2_code_free(static_cast<pcre2_code*>(code_));
    code_ = nullptr;
    group_count_ = 0;
  }
  const auto translated = TranslateAtlPattern(pattern);
  if (!translated || pattern.empty()) return false;
  uint32_t flags = PCRE2_DOTALL | PCRE2_DOLLAR_ENDONLY | PCRE2_UCP;
  if (!case_sensitive) flags |= PCRE2_CASELESS;
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated->data()), translated->size(), flags,
                                   &error, &offset, nullptr);
  if (!code) return false;
  uint32_t captures = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &captures);
  code_ = code;
  group_count_ = static_cast<int>(captures);
  return true;
}

bool AtlRegExp::Match(std::u16string_view text, size_t start, AtlMatch* out) const {
  if (!code_ || start > text.size()) return false;
  auto* code = static_cast<pcre2_code*>(code_);
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(code, nullptr);
  if (!md) return false;
  const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), start, 0, md, nullptr);
  if (rc < 0) {
    pcre2_match_data_free(md);
    return false;
  }
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
  const uint32_t pairs = pcre2_get_ovector_count(md);
  out->begin = ov[0];
  out->end = ov[1];
  out->groups.assign(static_cast<size_t>(group_count_), std::nullopt);
  for (int g = 1; g <= group_count_ && static_cast<uint32_t>(g) < pairs; ++g) {
    if (ov[2 * g] == PCRE2_UNSET) continue;
    out->groups[static_cast<size_t>(g - 1)] = std::make_pair(static_cast<size_t>(ov[2 * g]), static_cast<size_t>(ov[2 * g + 1]));
  }
  pcre2_match_data_free(md);
  return true;
}

}  // namespace atl
