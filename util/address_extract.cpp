// Recipient list cleaning and address extraction; see address_extract.h.
#include "util/address_extract.h"

#include <unicode/uchar.h>

#include <array>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "bridge/mregex.h"
#include "platform/base/dotnet/dotnet_object.h"

const char16_t* const kEmailAddressPattern = u"\\w+([-+.']\\w+)*@\\w+([-.]\\w+)*\\.\\w+([-.]\\w+)*";

namespace {

// Domain suffixes in the order they are applied; a comma is put after the
// one that ends an address.
constexpr std::array<const char16_t*, 468> kDomainSuffixes = {
    u".edu", u".com", u".net", u".org", u".club", u".design", u".website", u".photography",
    u".tips", u".io", u".me", u".us", u".ca", u".asia", u".eu", u".ac", u".at", u".academy",
    u".accountant", u".accountants", u".actor", u".adult", u".ae.org", u".af", u".ag", u".agency",
    u".am", u".apartments", u".ar.com", u".com.ar", u".archi", u".as", u".associates", u".com.au",
    u".id.au", u".net.au", u".org.au", u".auction", u".audio", u".band", u".bar", u".bargains",
    u".bayern", u".be", u".beer", u".berlin", u".best", u".bid", u".bike", u".bingo", u".bio",
    u".biz", u".black", u".blackfriday", u".blue", u".boutique", u".br.com", u".brussels",
    u".build", u".builders", u".business", u".buzz", u".bz", u".cab", u".cafe", u".camera",
    u".camp", u".capetown", u".capital", u".cards", u".care", u".career", u".careers", u".casa",
    u".cash", u".casino", u".catering", u".cc", u".center", u".ch", u".chat", u".cheap",
    u".christmas", u".church", u".city", u".cl", u".claims", u".cleaning", u".click", u".clinic",
    u".clothing", u".cm", u".cn.com", u".co.uk", u".coach", u".codes", u".coffee", u".college",
    u".cologne", u".community", u".company", u".computer", u".condos", u".construction",
    u".consulting", u".contractors", u".cooking", u".cool", u".country", u".coupons", u".courses",
    u".credit", u".cricket", u".cruises", u".cx", u".cz", u".dance", u".date", u".dating", u".de",
    u".deals", u".degree", u".delivery", u".democrat", u".dental", u".dentist", u".diamonds",
    u".diet", u".digital", u".direct", u".directory", u".discount", u".dk", u".dog", u".domains",
    u".download", u".durban", u".earth", u".ec", u".education", u".email", u".energy",
    u".engineer", u".engineering", u".enterprises", u".equipment", u".es", u".estate", u".eu.com",
    u".events", u".exchange", u".expert", u".exposed", u".express", u".fail", u".faith", u".fans",
    u".farm", u".fashion", u".finance", u".financial", u".fish", u".fishing", u".fit", u".fitness",
    u".flights", u".florist", u".flowers", u".fm", u".football", u".forsale", u".foundation",
    u".fr", u".fund", u".furniture", u".futbol", u".fyi", u".gallery", u".game", u".garden",
    u".gb.com", u".gd", u".gg", u".gift", u".gifts", u".gives", u".gl", u".glass", u".global",
    u".gold", u".golf", u".gr", u".graphics", u".gratis", u".green", u".gripe", u".gs", u".guide",
    u".guitars", u".guru", u".gy", u".hamburg", u".haus", u".healthcare", u".help", u".hiphop",
    u".hn", u".hockey", u".holdings", u".holiday", u".horse", u".host", u".hosting", u".house",
    u".how", u".ht", u".hu.com", u".im", u".immo", u".immobilien", u".in", u".industries",
    u".info", u".ink", u".institute", u".insure", u".international", u".investments", u".is",
    u".it", u".je", u".jetzt", u".jewelry", u".joburg", u".jp", u".jpn.com", u".juegos",
    u".kaufen", u".kim", u".kitchen", u".kiwi", u".koeln", u".kr.com", u".kyoto", u".la", u".land",
    u".lawyer", u".lc", u".lease", u".legal", u".lgbt", u".li", u".life", u".lighting",
    u".limited", u".limo", u".link", u".live", u".loan", u".loans", u".lol", u".london", u".love",
    u".lt", u".lu", u".lv", u".maison", u".management", u".market", u".marketing", u".mba",
    u".media", u".memorial", u".men", u".menu", u".miami", u".mn", u".mobi", u".moda", u".moe",
    u".money", u".mortgage", u".ms", u".mu", u".mx", u".my", u".nagoya", u".name", u".network",
    u".news", u".ngo", u".ninja", u".nl", u".no.com", u".nu", u".nyc", u".ac.nz", u".org.nz",
    u".kiwi.nz", u".net.nz", u".school.nz", u".gen.nz", u".geek.nz", u".nz", u".co.nz",
    u".maori.nz", u".okinawa", u".osaka", u".paris", u".partners", u".parts", u".party", u".pe",
    u".ph", u".photos", u".pictures", u".pink", u".pizza", u".pl", u".place", u".plumbing",
    u".plus", u".pm", u".poker", u".porn", u".press", u".productions", u".properties",
    u".property", u".pt", u".pub", u".pw", u".qa", u".qc.com", u".qpon", u".quebec", u".racing",
    u".re", u".recipes", u".red", u".rehab", u".reise", u".reisen", u".rent", u".rentals",
    u".repair", u".report", u".republican", u".rest", u".restaurant", u".review", u".reviews",
    u".rip", u".rocks", u".rodeo", u".ru.com", u".run", u".ryukyu", u".sa.com", u".sale", u".sarl",
    u".com.sb", u".sc", u".school", u".schule", u".science", u".scot", u".se", u".services",
    u".sexy", u".com.sg", u".sg", u".sh", u".shiksha", u".shoes", u".show", u".singles", u".site",
    u".ski", u".soccer", u".social", u".software", u".solar", u".solutions", u".soy", u".space",
    u".studio", u".study", u".style", u".supplies", u".supply", u".support", u".surf", u".surgery",
    u".swiss", u".sx", u".sydney", u".systems", u".tattoo", u".tax", u".taxi", u".tc", u".team",
    u".tech", u".technology", u".tennis", u".tf", u".theater", u".tienda", u".tires", u".tk",
    u".tl", u".to", u".today", u".tokyo", u".tools", u".top", u".tours", u".town", u".toys",
    u".trade", u".trading", u".training", u".tv", u".tw", u".org.uk", u".me.uk", u".uk",
    u".uk.com", u".university", u".uno", u".us.com", u".uy.com", u".vacations", u".vc", u".vegas",
    u".ventures", u".vet", u".vg", u".viajes", u".video", u".villas", u".vision", u".vlaanderen",
    u".vodka", u".vote", u".voting", u".voyage", u".wang", u".watch", u".webcam", u".wedding",
    u".wf", u".wien", u".wiki", u".win", u".work", u".works", u".world", u".ws", u".wtf", u".xyz",
    u".yoga", u".yokohama", u".yt", u".co.za", u".za.com", u".zone",
};

// While the addresses are picked out, every "-" stands as this mark.
constexpr const char16_t* kHyphenMark = u"zzzzzzz";

// A character the address pattern can take inside an address: a .NET word
// character (letter, non-spacing mark, decimal digit, connector
// punctuation) or one of the separators . - '
bool IsAddressChar(char16_t c) {
  if (c == u'.' || c == u'-' || c == u'\'') return true;
  switch (u_charType(c)) {
    case U_UPPERCASE_LETTER: case U_LOWERCASE_LETTER: case U_TITLECASE_LETTER: case U_MODIFIER_LETTER:
    case U_OTHER_LETTER: case U_NON_SPACING_MARK: case U_DECIMAL_DIGIT_NUMBER: case U_CONNECTOR_PUNCTUATION:
      return true;
    default:
      return false;
  }
}

// Whether the suffix text[begin, end) ends an address, so that a comma
// belongs right after it: the suffix must lie in the domain of an address
// (an "@" before it within the same run of address characters), and either
// the domain ends there or a glued address follows (the next run of
// address characters reaches an "@" with no later occurrence of the same
// suffix before it). A suffix inside a longer domain ("mail.company.com")
// or inside a local part ("first.last@") is left alone.
bool SuffixEndsAddress(const std::u16string& text, size_t begin, size_t end, std::u16string_view suffix) {
  // An address is at most 64 + 1 + 255 characters: no scan needs to look
  // further, which keeps long runs of dotted text linear.
  constexpr size_t kMaxAddressLength = 320;
  size_t i = begin;
  bool in_domain = false;
  while (i > 0 && begin - i < kMaxAddressLength) {
    const char16_t c = text[i - 1];
    if (c == u'@') { in_domain = true; break; }
    if (!IsAddressChar(c)) break;
    --i;
  }
  if (!in_domain) return false;
  if (end >= text.size() || !IsAddressChar(text[end])) return true;
  size_t r = end;
  while (r < text.size() && r - end < kMaxAddressLength && IsAddressChar(text[r])) ++r;
  if (r >= text.size() || text[r] != u'@') return false;
  const size_t later = std::u16string_view(text).substr(end, r - end).find(suffix);
  return later == std::u16string_view::npos || end + later + suffix.size() > r;
}

void MarkAddressEnds(std::u16string& text, std::u16string_view suffix) {
  if (text.find(suffix) == std::u16string::npos) return;  // the common case: no copy
  std::u16string out;
  out.reserve(text.size() + 8);
  size_t pos = 0;
  for (;;) {
    const size_t hit = text.find(suffix, pos);
    if (hit == std::u16string::npos) break;
    const size_t end = hit + suffix.size();
    out.append(text, pos, end - pos);
    // Decided on the text as it stands before this pass; the commas this
    // pass adds lie behind every later occurrence.
    if (SuffixEndsAddress(text, hit, end, suffix)) out += u',';
    pos = end;
  }
  out.append(text, pos, std::u16string::npos);
  text.swap(out);
}

std::u16string LowerAscii(std::u16string s) {
  for (auto& c : s)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return s;
}

// The text two addresses are compared by in the second duplicate pass.
std::u16string ComparisonKey(const CString& address) {
  CString key(address);
  key.Replace(u", ", u"");
  key.Replace(u",", u"");
  key.MakeLower();
  key.Trim(u' ');
  return key.str();
}

}  // namespace

CString ExtractEmailAddresses(const CString& pattern, const CString& text) {
  if (pattern.IsEmpty() || text.IsEmpty()) return CString();
  CString input(text);
  input.Replace(u"SMTP", u" <");

  std::vector<CString> found;
  CString fallback;
  try {
    const std::vector<CString> pieces = CMRegex::Split(input, CString(u","));
    const CMRegex address(pattern);  // compiled once for all pieces
    for (const CString& piece : pieces) {
      if (piece.IsEmpty()) continue;
      const CMMatchCollection matches = address.Matches(piece);
      const int count = matches.Count();
      for (int i = 0; i < count; ++i) found.emplace_back(LowerAscii(matches[i].Value().str()));
      if (count == 0) fallback += piece + u" ";
    }
  } catch (const CMException&) {
    return CString();
  } catch (const dotnet::Exception&) {
    // The engine gave up on a piece (or refused the pattern): the same
    // failure as above, reported the same way.
    return CString();
  }

  // Each address once, in the order of its first occurrence, compared by a
  // key that ignores commas, letter case and outer blanks.
  std::vector<CString> unique;
  // (An exact repeat has the same key, so the key alone decides.)
  std::unordered_set<std::u16string> keys;
  for (const CString& address : found) {
    if (!keys.insert(ComparisonKey(address)).second) continue;
    unique.push_back(address);
  }

  CString result;
  for (const CString& address : unique) result += address + u",";
  return result.IsEmpty() ? fallback : result;
}

CString CleanRecipientList(const CString& text) {
  if (text.IsEmpty()) return CString();
  try {
    CString s(text);
    s.Replace(u" ", u",");
    s.Replace(u"SMTP", u",");
    for (const char16_t* c : {u"^", u"\"", u"+", u")", u"(", u"`", u"{", u"}", u"[", u"]"}) s.Replace(c, u",");
    s.Replace(u",,", u",");
    s.Replace(u",_", u",");
    s.Replace(u"_____", u",");
    s.Replace(u"____", u",");
    s.Replace(u"nT", u",");
    s.Replace(u"InfoInfo", u" Info");
    for (size_t k = 0; k < kDomainSuffixes.size(); ++k) {
      MarkAddressEnds(s.str(), kDomainSuffixes[k]);
      if (k == 1) s.Replace(u"-", kHyphenMark);  // right after ".com"
    }
    CString result = ExtractEmailAddresses(CString(kEmailAddressPattern), s);
    result.Replace(u",_", u",");
    result.Replace(kHyphenMark, u"-");
    result.Replace(u">", u",");
    return result;
  } catch (...) {
    return CString();
  }
}

CString CleanRecipientList(LPCTSTR text) { return text ? CleanRecipientList(CString(text)) : CString(); }

CString NormalizeAddressText(const CString& text) {
  CString s(text);
  std::u16string targets;
  for (char16_t c = u'a'; c <= u'z'; ++c) targets += c;
  for (char16_t c = u'A'; c <= u'Z'; ++c) targets += c;
  for (char16_t c = u'0'; c <= u'9'; ++c) targets += c;
  targets += u"@._-<>";
  for (char16_t c : targets) {
    const char16_t from[] = {u' ', c, 0};
    const char16_t to[] = {c, 0};
    s.Replace(from, to);
  }
  s.Replace(u"SMTP", u" SMTP ");
  return s;
}

BOOL IsAddressLike(LPCTSTR text) {
  if (!text) return FALSE;
  int marks = 0;
  for (const char16_t* p = text; *p; ++p) {
    if (*p == u'.' || *p == u'@') {
      if (++marks >= 2) return TRUE;
    }
  }
  return FALSE;
}
