// Random and damaged inputs through every text-taking entry point: no
// crash, no hang, no sanitizer report.
#include <gtest/gtest.h>

#include <random>

#include "bridge/mregex.h"
#include "platform/base/dotnet/atl_regexp.h"
#include "platform/base/dotnet/dotnet_datetime.h"
#include "platform/base/dotnet/dotnet_text.h"
#include "util/address_extract.h"
#include "util/regex_find.h"

namespace {

std::u16string RandomText(std::mt19937& rng, size_t max_len) {
  // A lone high and a lone low surrogate among them.
  static const std::u16string kAlphabet =
      u"aZ09@.,;:-_<>[](){}*+?|\\^$! \t\r\n\"'`SMTPnTcom\u00e9\u0301\uffff" + std::u16string(1, char16_t(0xD800)) +
      std::u16string(1, char16_t(0xDC00));
  std::uniform_int_distribution<size_t> len(0, max_len);
  std::uniform_int_distribution<size_t> pick(0, kAlphabet.size() - 1);
  std::u16string s(len(rng), u' ');
  for (auto& c : s) c = kAlphabet[pick(rng)];
  return s;
}

TEST(Robustness, RandomTextsThroughAddressAndDateFunctions) {
  std::mt19937 rng(12345);
  for (int i = 0; i < 600; ++i) {
    const std::u16string t = RandomText(rng, 80);
    const CString cleaned = CleanRecipientList(CString(t));
    EXPECT_EQ(cleaned.Find(u"zzzzzzz"), -1);
    NormalizeAddressText(CString(t));
    IsAddressLike(t.c_str());
    CMRegex::ConvertDateUTCtoLocal(CString(t));
    dotnet::DecodeBodyText(std::string(reinterpret_cast<const char*>(t.data()), t.size() * 2));
  }
}

TEST(Robustness, RandomPatternsNeverCrashEitherEngine) {
  std::mt19937 rng(777);
  std::vector<std::u16string> rows;
  for (int i = 0; i < 1500; ++i) {
    const std::u16string pattern = RandomText(rng, 12);
    const std::u16string text = RandomText(rng, 60);
    RegexFindAll(pattern, i % 2 == 0, 1 + i % 3, text, rows, i % 5 == 0);
    try {
      CMRegex re(pattern.c_str());
      re.Matches(text.c_str()).Count();
      re.Split(text.c_str());
      re.Replace(text.c_str(), CString(u"<$0$1${x}$$>"));
    } catch (const CMException&) {
    } catch (const dotnet::Exception&) {
    }
  }
}

TEST(Robustness, LongRunOfSuffixesWithoutAtCompletes) {
  // A long run of suffixes without any "@" must not make the address
  // cleaning quadratic.
  std::u16string t;
  for (int i = 0; i < 4000; ++i) t += u"a.com";
  t += u"@x.com";
  const CString cleaned = CleanRecipientList(CString(t));
  EXPECT_FALSE(cleaned.IsEmpty());
}

}  // namespace
