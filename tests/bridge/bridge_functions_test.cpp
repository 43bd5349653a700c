// The bridge's own functions: dates, byte texts and whole-file writes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "bridge/mregex.h"
#include "platform/base/dotnet/dotnet_datetime.h"
#include "platform/base/dotnet/dotnet_text.h"
#include "common/testdata.h"

namespace {

// Sets TZ for one test and puts the old value back.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old, had_ = true;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTz() {
    if (had_) setenv("TZ", old_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  std::string old_;
  bool had_ = false;
};

TEST(ConvertDateUTCtoLocal, ValueFormatterTextToLocalEnUs) {
  ScopedTz tz("EST5EDT,M3.2.0,M11.1.0");
  struct Case {
    const char16_t* in;
    const char16_t* out;
  } cases[] = {
      {u"Jan,02 2012 13:04:05", u"1/2/2012 8:04:05 AM"},
      {u"Jul,04 2021 00:30:00", u"7/3/2021 8:30:00 PM"},           // summer time, day before
      {u"Dec,17 2026 17:04:05", u"12/17/2026 12:04:05 PM"},        // noon is 12 PM
      {u"12/17/2026 5:04:05 AM", u"12/17/2026 12:04:05 AM"},       // its own output form reads back
      {u"2012-01-02T13:04:05Z", u"1/2/2012 8:04:05 AM"},
      {u"Mon, 02 Jan 2012 14:04:05 +0100", u"1/2/2012 8:04:05 AM"},  // an explicit zone is honoured
      {u"February 29, 2024", u"2/28/2024 7:00:00 PM"},
  };
  for (const auto& c : cases) EXPECT_EQ(CMRegex::ConvertDateUTCtoLocal(c.in), CString(c.out)) << CString(c.in);
}

TEST(ConvertDateUTCtoLocal, NoDateComesBackUnchanged) {
  ScopedTz tz("UTC0");
  for (const char16_t* text : {u"not a date", u"(0x01d2a3b4 0xffffffff)", u"Feb,30 2012 10:00:00",
                               u"13/1/2012", u"25:00", u"Jan,02 2012 13:04:05 garbage"})
    EXPECT_EQ(CMRegex::ConvertDateUTCtoLocal(text), CString(text));
  EXPECT_TRUE(CMRegex::ConvertDateUTCtoLocal(u"").IsEmpty());
}

TEST(DotnetDateTime, TwoDigitYearsAndTimeOnly) {
  auto p = dotnet::ParseDateTimeEnUs(u"1/2/29");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->fields.year, 2029);
  p = dotnet::ParseDateTimeEnUs(u"1/2/30 12:00 AM");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->fields.year, 1930);
  EXPECT_EQ(p->fields.hour, 0);
  p = dotnet::ParseDateTimeEnUs(u"10:15:00 PM");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->fields.hour, 22);
  EXPECT_GE(p->fields.year, 2024);
}

TEST(ByteToString, FiltersAndDecodes) {
  struct Case {
    std::vector<BYTE> bytes;
    const char16_t* text;
  } cases[] = {
      {{0x41, 0x42, 0x43}, u"ABC"},
      {{0x41, 0x00, 0x42}, u"AB"},
      {{0x41, 0x20, 0x42}, u"A,B"},
      {{0x41, 0xFF}, u"A\uFFFD"},
      {{'a', '@', 'b', '.', 'c', '<', '>', '-', '_', '[', ']', '^', '`', '{', '|', '}', '~'}, u"a@b.c<>-_[]^`{|}~"},
      {{'!', '"', ',', '/', ':', ';', '=', '?', '\\', 0x01, 0x1F, 0x7F, 0x80, 0xC3, 0xA9, 0xFE}, u",,,,,,,,,,,,,,,,"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CMRegex::ByteToString(c.bytes.data(), static_cast<int>(c.bytes.size())), CString(c.text));
  EXPECT_TRUE(CMRegex::ByteToString(nullptr, 3).IsEmpty());
  const BYTE one = 'x';
  EXPECT_TRUE(CMRegex::ByteToString(&one, 0).IsEmpty());
}

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(WriteData, WritesUtf8WithMark) {
  const auto dir = tw_test::ScratchDir();
  const auto path = dir / "saving.txt";
  EXPECT_EQ(CMRegex::WriteData(CString::FromUtf8(path.string()), u"create\r\nK\u00f6ln \U0001F600\r\n"), 1);
  EXPECT_EQ(ReadAll(path), "\xEF\xBB\xBF" "create\r\nK\xC3\xB6ln \xF0\x9F\x98\x80\r\n");
  // Rewriting truncates.
  EXPECT_EQ(CMRegex::WriteData(CString::FromUtf8(path.string()), u"x"), 1);
  EXPECT_EQ(ReadAll(path), "\xEF\xBB\xBFx");
}

TEST(WriteData, MissingFolderThrowsAfterSecondAttempt) {
  const auto dir = tw_test::ScratchDir();
  const auto path = dir / "no-such-folder" / "saving.txt";
  try {
    CMRegex::WriteData(CString::FromUtf8(path.string()), u"x");
    FAIL() << "no exception";
  } catch (const dotnet::Exception& e) {
    EXPECT_EQ(e.TypeName(), std::u16string(u"System.IO.DirectoryNotFoundException"));
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(DecodeBodyText, DetectsEncodings) {
  struct Case {
    std::string bytes;
    const char16_t* text;
  } cases[] = {
      {std::string("\xFF\xFE" "h\0\xE9\0", 6), u"h\u00e9"},
      {std::string("h\0\xE9\0l\0l\0o\0", 10), u"h\u00e9llo"},
      {"\xEF\xBB\xBF" "caf\xC3\xA9", u"caf\u00e9"},
      {"caf\xC3\xA9 \xE2\x82\xAC", u"caf\u00e9 \u20ac"},
      {"caf\xE9 \x80", u"caf\u00e9 \u20ac"},  // code page 1252
      {std::string("ab\0c", 4), u"abc"},
      {"", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(dotnet::DecodeBodyText(c.bytes), std::u16string(c.text));
}

}  // namespace
