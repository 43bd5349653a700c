// RTF reader for the rich edit stand-in: tokenizer, a group stack of the
// few properties that change the text (skipped destination, code page,
// fallback count, encapsulated-HTML state), and a text sink that decodes
// byte runs per code page.
#include "platform/base/richedit/rtf_to_text.h"

#include <cstdlib>
#include <map>
#include <vector>

#include "platform/base/codepage.h"

namespace {

// Depth bound: the braces of a damaged file must not grow the stack for
// ever. Deeper groups are read as if they were at this depth.
constexpr size_t kMaxGroupDepth = 1000;

struct GroupState {
  bool skip = false;        // inside a destination that shows nothing
  bool html_tag = false;    // inside \*\htmltag (encapsulated HTML)
  bool html_rtf = false;    // inside an \htmlrtf run (RTF-only rendering)
  bool in_font_table = false;
  unsigned codepage = 0;    // 0: the document's
  int uc = 1;               // fallback characters after \uN
  int font = -1;
};

enum class Mode { kText, kHtml };

unsigned CharsetToCodePage(int charset) {
  switch (charset) {
    case 0: return 1252;
    case 2: return 1252;  // symbol fonts: bytes pass through as Latin-1 would
    case 77: return 10000;
    case 128: return 932;
    case 129: return 949;
    case 130: return 1361;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    case 254: return 437;
    case 255: return 850;
    default: return 0;  // 1 (default) and unknown: the document's
  }
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Destinations whose text the control never shows.
bool IsSkippedDestination(std::string_view word) {
  static const char* const kSkipped[] = {
      "fonttbl", "colortbl", "stylesheet", "info", "pict", "object", "fldinst",
      "filetbl", "revtbl", "rsidtbl", "listtable", "listoverridetable", "listtext",
      "pntext", "pntxta", "pntxtb", "header", "headerl", "headerr", "headerf",
      "footer", "footerl", "footerr", "footerf", "footnote", "ftnsep", "ftnsepc",
      "aftnsep", "aftnsepc", "xe", "tc", "bkmkstart", "bkmkend", "themedata",
      "colorschememapping", "latentstyles", "datastore", "xmlnstbl", "generator",
      "userprops", "docvar", "private", "nonshppict", "shpinst", "sp", "sn", "sv",
      "objdata", "objclass", "result", "pgdsctbl", "template", "comment", "title",
      "subject", "author", "operator", "keywords", "doccomm", "mmathPr", "falt",
      "panose", "protusertbl", "atnid", "atnauthor", "annotation", "defchp", "defpap",
  };
  for (const char* s : kSkipped)
    if (word == s) return true;
  return false;
}

class RtfReader {
 public:
  RtfReader(std::string_view rtf, Mode mode) : rtf_(rtf), mode_(mode) {}

  void Run();
  std::u16string& Out() { return out_; }
  bool SawFromHtml() const { return from_html_; }

 private:
  GroupState& State() { return stack_.back(); }
  bool Visible() {
    const GroupState& s = State();
    if (mode_ == Mode::kText) return !s.skip;
    // Encapsulated HTML: tag destinations, and text outside \htmlrtf runs.
    return s.html_tag || (!s.skip && !s.html_rtf);
  }
  unsigned CodePage() {
    if (State().codepage) return State().codepage;
    if (State().font < 0) {
      auto it = font_codepages_.find(default_font_);
      if (it != font_codepages_.end() && it->second) return it->second;
    }
    return document_codepage_;
  }

  void OpenGroup();
  void CloseGroup();
  void ControlWord(std::string_view word, bool has_param, long param);
  void ControlSymbol(char c);
  void FontTableWord(std::string_view word, bool has_param, long param);
  void Byte(unsigned char b);
  void Unit(char16_t u);
  void Break();
  void Flush();

  std::string_view rtf_;
  size_t pos_ = 0;
  Mode mode_;
  std::vector<GroupState> stack_;
  size_t overflow_depth_ = 0;  // groups opened past kMaxGroupDepth
  bool destination_pending_ = false;  // just read "{\*"
  bool group_start_ = false;          // the previous token opened a group
  int skip_fallback_ = 0;             // characters still to skip after \uN
  unsigned document_codepage_ = 1252;
  int default_font_ = -1;
  std::map<int, unsigned> font_codepages_;
  int font_being_defined_ = -1;
  bool from_html_ = false;
  std::string pending_bytes_;
  unsigned pending_codepage_ = 0;
  std::u16string out_;
  bool last_was_break_ = false;
};

void RtfReader::Flush() {
  if (pending_bytes_.empty()) return;
  bool ascii = true;
  for (unsigned char c : pending_bytes_) ascii = ascii && c < 0x80;
  if (ascii) {
    for (unsigned char c : pending_bytes_) out_ += char16_t(c);
  } else {
    std::u16string text;
    bool ok = CodePageToUtf16(pending_bytes_, pending_codepage_, text);
    // Documents marked UTF-8 still carry single 8-bit escapes (\'a0 for a
    // non-breaking space); bytes that are not UTF-8 are read as ANSI.
    if (ok && pending_codepage_ == kUtf8CodePage && text.find(u'\uFFFD') != std::u16string::npos &&
        pending_bytes_.find("\xEF\xBF\xBD") == std::string::npos)
      ok = false;
    if (!ok) CodePageToUtf16(pending_bytes_, kAnsiCodePage, text);
    out_ += text;
  }
  pending_bytes_.clear();
}

void RtfReader::Byte(unsigned char b) {
  if (skip_fallback_ > 0) { --skip_fallback_; return; }
  if (!Visible()) return;
  const unsigned cp = CodePage();
  if (!pending_bytes_.empty() && cp != pending_codepage_) Flush();
  pending_codepage_ = cp;
  pending_bytes_ += char(b);
  last_was_break_ = false;
}

void RtfReader::Unit(char16_t u) {
  if (!Visible()) return;
  Flush();
  out_ += u;
  last_was_break_ = false;
}

void RtfReader::Break() {
  if (!Visible()) return;
  Flush();
  out_ += u"\r\n";
  last_was_break_ = true;
}

void RtfReader::OpenGroup() {
  Flush();
  if (stack_.size() >= kMaxGroupDepth) { ++overflow_depth_; return; }
  // A group inherits every property; a tag's inner groups are the tag's.
  stack_.push_back(State());
  group_start_ = true;
  skip_fallback_ = 0;
}

void RtfReader::CloseGroup() {
  Flush();
  skip_fallback_ = 0;
  if (overflow_depth_) { --overflow_depth_; return; }
  if (stack_.size() > 1) stack_.pop_back();
}

void RtfReader::FontTableWord(std::string_view word, bool has_param, long param) {
  if (word == "f" && has_param) {
    font_being_defined_ = int(param);
  } else if (word == "fcharset" && has_param && font_being_defined_ >= 0) {
    const unsigned cp = CharsetToCodePage(int(param));
    if (!font_codepages_.count(font_being_defined_) || cp) font_codepages_[font_being_defined_] = cp;
  } else if (word == "cpg" && has_param && font_being_defined_ >= 0 && param > 0) {
    font_codepages_[font_being_defined_] = unsigned(param);
  }
}

void RtfReader::ControlWord(std::string_view word, bool has_param, long param) {
  const bool at_group_start = group_start_;
  const bool starred = destination_pending_;
  group_start_ = false;
  destination_pending_ = false;

  if (State().in_font_table) FontTableWord(word, has_param, param);

  // The fallback characters after \uN: a control word counts as one.
  if (skip_fallback_ > 0 && word != "u") {
    --skip_fallback_;
    if (word == "bin" && has_param && param > 0)
      pos_ += std::min<size_t>(size_t(param), rtf_.size() - pos_);
    return;
  }

  if (word == "htmltag" && starred) {
    Flush();
    State().html_tag = true;
    State().skip = true;
    return;
  }
  if (starred && at_group_start) {
    Flush();
    State().skip = true;
    return;
  }
  if (at_group_start && IsSkippedDestination(word)) {
    Flush();
    State().skip = true;
    if (word == "fonttbl") State().in_font_table = true;
    return;
  }

  if (word == "par" || word == "sect" || word == "page" || word == "row" || word == "line") {
    Break();
  } else if (word == "tab" || word == "cell") {
    Unit(u'\t');
  } else if (word == "u" && has_param) {
    long v = param;
    if (v < 0) v += 65536;
    Unit(char16_t(v & 0xFFFF));
    skip_fallback_ = State().uc;
  } else if (word == "uc" && has_param) {
    State().uc = param < 0 ? 0 : int(std::min<long>(param, 16));
  } else if (word == "bin") {
    Flush();
    if (has_param && param > 0) pos_ += std::min<size_t>(size_t(param), rtf_.size() - pos_);
  } else if (word == "emdash") {
    Unit(u'\u2014');
  } else if (word == "endash") {
    Unit(u'\u2013');
  } else if (word == "emspace") {
    Unit(u'\u2003');
  } else if (word == "enspace") {
    Unit(u'\u2002');
  } else if (word == "qmspace") {
    Unit(u'\u2005');
  } else if (word == "bullet") {
    Unit(u'\u2022');
  } else if (word == "lquote") {
    Unit(u'\u2018');
  } else if (word == "rquote") {
    Unit(u'\u2019');
  } else if (word == "ldblquote") {
    Unit(u'\u201C');
  } else if (word == "rdblquote") {
    Unit(u'\u201D');
  } else if (word == "zwj") {
    Unit(u'\u200D');
  } else if (word == "zwnj") {
    Unit(u'\u200C');
  } else if (word == "ansicpg" && has_param && param > 0) {
    document_codepage_ = unsigned(param);
  } else if (word == "ansi") {
    document_codepage_ = 1252;
  } else if (word == "mac") {
    document_codepage_ = 10000;
  } else if (word == "pc") {
    document_codepage_ = 437;
  } else if (word == "pca") {
    document_codepage_ = 850;
  } else if (word == "deff" && has_param) {
    default_font_ = int(param);
  } else if (word == "f" && has_param && !State().in_font_table) {
    Flush();
    State().font = int(param);
    auto it = font_codepages_.find(int(param));
    State().codepage = it != font_codepages_.end() ? it->second : 0;
  } else if (word == "plain") {
    // \plain resets character formatting, the font to the default one.
    auto it = font_codepages_.find(default_font_);
    State().codepage = it != font_codepages_.end() ? it->second : 0;
  } else if (word == "fromhtml") {
    from_html_ = true;
  } else if (word == "htmlrtf") {
    Flush();
    State().html_rtf = !has_param || param != 0;
  }
}

void RtfReader::ControlSymbol(char c) {
  const bool starred = c == '*';
  group_start_ = group_start_ && starred;
  destination_pending_ = starred;
  if (starred) return;
  if (skip_fallback_ > 0) { --skip_fallback_; return; }
  switch (c) {
    case '\\': case '{': case '}': Byte(static_cast<unsigned char>(c)); break;
    case '~': Unit(u'\u00A0'); break;
    case '_': Unit(u'\u2011'); break;
    case '-': break;  // optional hyphen: not shown
    case '\r': case '\n': Break(); break;  // "\" before a line end is \par
    case '\t': Unit(u'\t'); break;
    default: break;
  }
}

void RtfReader::Run() {
  stack_.assign(1, GroupState{});
  while (pos_ < rtf_.size()) {
    const char c = rtf_[pos_++];
    if (c == '{') { OpenGroup(); continue; }
    if (c == '}') { CloseGroup(); group_start_ = false; continue; }
    if (c == '\\') {
      if (pos_ >= rtf_.size()) break;
      const char next = rtf_[pos_];
      if (next == '\'') {
        group_start_ = false;
        destination_pending_ = false;
        const int hi = pos_ + 1 < rtf_.size() ? HexValue(rtf_[pos_ + 1]) : -1;
        const int lo = pos_ + 2 < rtf_.size() ? HexValue(rtf_[pos_ + 2]) : -1;
        if (hi < 0 || lo < 0) { pos_ += 1; continue; }
        pos_ += 3;
        Byte(static_cast<unsigned char>(hi * 16 + lo));
        continue;
      }
      if (!IsLetter(next)) {
        ++pos_;
        ControlSymbol(next);
        continue;
      }
      const size_t word_start = pos_;
      while (pos_ < rtf_.size() && IsLetter(rtf_[pos_]) && pos_ - word_start < 32) ++pos_;
      const std::string_view word = rtf_.substr(word_start, pos_ - word_start);
      bool has_param = false;
      bool negative = false;
      long param = 0;
      if (pos_ < rtf_.size() && rtf_[pos_] == '-' && pos_ + 1 < rtf_.size() && IsDigit(rtf_[pos_ + 1])) {
        negative = true;
        ++pos_;
      }
      size_t digits = 0;
      while (pos_ < rtf_.size() && IsDigit(rtf_[pos_])) {
        if (digits < 10) param = param * 10 + (rtf_[pos_] - '0');
        ++digits;
        ++pos_;
      }
      has_param = digits > 0;
      if (negative) param = -param;
      if (pos_ < rtf_.size() && rtf_[pos_] == ' ') ++pos_;
      ControlWord(word, has_param, param);
      continue;
    }
    // Line ends in the source are not text.
    if (c == '\r' || c == '\n' || c == '\0') continue;
    group_start_ = false;
    destination_pending_ = false;
    if (c == '\t') {
      if (skip_fallback_ > 0) { --skip_fallback_; continue; }
      Unit(u'\t');
      continue;
    }
    if (State().in_font_table && c == ';') {
      font_being_defined_ = -1;
    }
    Byte(static_cast<unsigned char>(c));
  }
  Flush();
}

bool LooksLikeRtf(std::string_view rtf) {
  size_t i = 0;
  while (i < rtf.size() && (rtf[i] == ' ' || rtf[i] == '\r' || rtf[i] == '\n' || rtf[i] == '\t')) ++i;
  return rtf.substr(i, 5) == "{\\rtf";
}

}  // namespace

std::u16string RtfToPlainText(std::string_view rtf) {
  if (!LooksLikeRtf(rtf)) {
    // The control takes a stream without an RTF header as plain text.
    std::u16string text;
    CodePageToUtf16(rtf.substr(0, rtf.find('\0')), kAnsiCodePage, text);
    return text;
  }
  RtfReader reader(rtf, Mode::kText);
  reader.Run();
  std::u16string& text = reader.Out();
  // The control keeps the last paragraph end as its own end mark.
  if (text.size() >= 2 && text.compare(text.size() - 2, 2, u"\r\n") == 0) text.resize(text.size() - 2);
  return std::move(text);
}

CString RtfToPlainTextCString(std::string_view rtf) { return CString(RtfToPlainText(rtf)); }

bool RtfExtractEncapsulatedHtml(std::string_view rtf, std::u16string& html) {
  html.clear();
  if (!LooksLikeRtf(rtf)) return false;
  RtfReader reader(rtf, Mode::kHtml);
  reader.Run();
  if (!reader.SawFromHtml()) return false;
  html = std::move(reader.Out());
  return true;
}
