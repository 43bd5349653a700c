#include "export/item_dates.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// Central European time with its summer rule, as a POSIX TZ text (no zone
// database needed): the dates below cross both offsets.
class ItemDates : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TZ");
    had_tz_ = old != nullptr;
    if (had_tz_) old_tz_ = old;
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }
  void TearDown() override {
    if (had_tz_) setenv("TZ", old_tz_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  bool had_tz_ = false;
  std::string old_tz_;
};

TEST_F(ItemDates, texts_that_are_no_date_set_no_date) {
  // Never 30 December 1899 (0.0) or -1.0 for these.
  for (const char16_t* text : {u"", u"   ", u"not a date", u"13/45/2020 10:00:00 AM", u"31/12/2020", u"0"})
    EXPECT_FALSE(ParseItemDate(CString(text)).has_value()) << CString(text);
  EXPECT_FALSE(ItemDateToRfc5322(CString(u"garbage")).has_value());
}

TEST_F(ItemDates, local_texts_parse_to_ole_dates) {
  struct Case {
    const char16_t* text;
    double date;
  } cases[] = {
      {u"12/30/1899 12:00:00 AM", 0.0},
      {u"1/1/1900 6:00:00 AM", 2.25},
      {u"12/17/2026 1:04:05 PM", 46373.0 + (13 * 3600 + 4 * 60 + 5) / 86400.0},
      {u"Jan,02 2012 13:04:05", 40910.0 + (13 * 3600 + 4 * 60 + 5) / 86400.0},
      // A zone mark moves the value to local time: 12:00 UTC is 13:00 CET.
      {u"2012-01-02T12:00:00Z", 40910.0 + 13 / 24.0},
      {u"Mon, 02 Jul 2012 12:00:00 +0000", 41092.0 + 14 / 24.0},
  };
  for (const auto& c : cases) {
    const auto date = ParseItemDate(CString(c.text));
    ASSERT_TRUE(date.has_value()) << CString(c.text);
    EXPECT_NEAR(*date, c.date, 1e-9) << CString(c.text);
  }
}

TEST_F(ItemDates, a_calendar_day_is_the_ole_date_of_its_local_midnight) {
  // Late in the local day (and on the day summer time begins) the day is
  // still the local one, never the UTC one.
  EXPECT_EQ(OleDateOfDay(CTime(2012, 1, 2, 23, 59, 59)), 40910.0);
  EXPECT_EQ(OleDateOfDay(CTime(2019, 6, 30, 0, 30, 0)), 43646.0);
  EXPECT_EQ(OleDateOfDay(CTime(2026, 3, 29, 12, 0, 0)), 46110.0);
}

TEST_F(ItemDates, value_text_value_round_trips_to_the_second) {
  for (double date : {0.0, 1.5, 40910.54450231481, 46373.99998842592, 2958465.0}) {
    const CString text = FormatItemDate(date);
    const auto back = ParseItemDate(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_NEAR(*back, date, 0.6 / 86400.0) << text;
  }
  EXPECT_EQ(FormatItemDate(46373.0 + (13 * 3600 + 4 * 60 + 5) / 86400.0), CString(u"12/17/2026 1:04:05 PM"));
}

TEST_F(ItemDates, rfc5322_dates_carry_the_local_offset_of_their_instant) {
  EXPECT_EQ(ItemDateToRfc5322(CString(u"12/17/2026 1:04:05 PM")).value_or(""), "Thu, 17 Dec 2026 13:04:05 +0100");
  EXPECT_EQ(ItemDateToRfc5322(CString(u"7/2/2012 9:00:00 AM")).value_or(""), "Mon, 02 Jul 2012 09:00:00 +0200");
  // A text with its own zone is shown in local time, same instant.
  EXPECT_EQ(ItemDateToRfc5322(CString(u"2012-01-02T12:00:00Z")).value_or(""), "Mon, 02 Jan 2012 13:00:00 +0100");
}

}  // namespace
