// Text progress bar on its model: positions, ranges, steps, marquee and the
// text painted over the bar.
#include <gtest/gtest.h>

#include "controls/TextProgressCtrl.h"

namespace {

class TextProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    parent.Create(u"#32770", u"", WS_POPUP, CRect(0, 0, 400, 100), nullptr, 0);
    bar.Create(WS_CHILD | WS_VISIBLE | PBS_SMOOTH, CRect(0, 0, 300, 20), &parent, 1005);
    CTextProgressCtrl::ResetMarqueeDirection();
  }
  CWnd parent;
  CTextProgressCtrl bar;
};

TEST_F(TextProgressTest, TextCarriesTheRoundedPercentage) {
  bar.SetRange(0, 100);
  bar.SetPos(42);
  bar.SetWindowText(u"Loading ");
  EXPECT_EQ(bar.GetDisplayText(), CString(u"Loading 42%"));
  bar.SetRange(0, 200);
  bar.SetPos(33);
  EXPECT_EQ(bar.GetDisplayText(), CString(u"Loading 17%")) << "16.5 goes up";
  bar.SendMessage(PBM_SETSHOWPERCENT, 0, 0);
  EXPECT_EQ(bar.GetDisplayText(), CString(u"Loading "));
}

TEST_F(TextProgressTest, PositionsAreClampedToTheRange) {
  bar.SetRange(10, 100);
  EXPECT_EQ(bar.SetPos(5), 0) << "returns the old position";
  EXPECT_EQ(bar.GetPos(), 10);
  bar.SetPos(150);
  EXPECT_EQ(bar.GetPos(), 100);
  bar.OffsetPos(-30);
  EXPECT_EQ(bar.GetPos(), 70);
}

TEST_F(TextProgressTest, RangeSettersLeaveThePosition) {
  bar.SetPos(80);
  bar.SetRange(0, 50);
  EXPECT_EQ(bar.GetPos(), 80);
  int lower = -1, upper = -1;
  bar.GetRange(lower, upper);
  EXPECT_EQ(lower, 0);
  EXPECT_EQ(upper, 50);
  EXPECT_EQ(bar.SendMessage(PBM_GETRANGE, TRUE, 0), 0);
  EXPECT_EQ(bar.SendMessage(PBM_GETRANGE, FALSE, 0), 50);
}

TEST_F(TextProgressTest, SixteenBitRangeMessageAndOldRangeResult) {
  LRESULT old = bar.SendMessage(PBM_SETRANGE, 0, MAKELPARAM(5, 60000));
  EXPECT_EQ(old, (100 << 16) | 0);
  int lower, upper;
  bar.GetRange(lower, upper);
  EXPECT_EQ(lower, 5);
  EXPECT_EQ(upper, 60000) << "both halves are unsigned";
}

TEST_F(TextProgressTest, LargeRangesDoNotWrap) {
  bar.SetRange(0, 250000);
  int lower, upper;
  bar.GetRange(lower, upper);
  EXPECT_EQ(upper, 250000);
  bar.SetPos(125000);
  EXPECT_EQ(bar.GetPos(), 125000);
  EXPECT_EQ(bar.GetDisplayText(), CString(u"50%"));
  CProgressCtrl plain;
  plain.Create(WS_CHILD, CRect(0, 0, 10, 10), &parent, 1006);
  plain.SetRange(0, 70000);
  plain.SetPos(69999);
  EXPECT_EQ(plain.GetPos(), 69999);
}

TEST_F(TextProgressTest, SteppingWrapsAround) {
  bar.SetRange(0, 100);
  bar.SetStep(10);
  bar.SetPos(95);
  bar.StepIt();
  EXPECT_EQ(bar.GetPos(), 5);
  EXPECT_EQ(bar.SetStep(-20), 10);
  bar.StepIt();
  EXPECT_EQ(bar.GetPos(), 85) << "below the lower bound wraps from the top";
}

TEST_F(TextProgressTest, MarqueeWidensTheRangeAndHidesThePercentage) {
  bar.SetRange(0, 100);
  bar.SetWindowText(u"Scan ");
  bar.SetMarquee(TRUE, 30);
  EXPECT_TRUE(bar.GetStyle() & PBS_MARQUEE);
  EXPECT_TRUE(bar.HasTimer(1));
  EXPECT_EQ(bar.GetDisplayText(), CString(u"Scan "));
  EXPECT_EQ(bar.MarqueeTop(), 120);
  bar.SetPos(119);
  EXPECT_EQ(bar.GetPos(), 119);
  bar.SetPos(130);
  EXPECT_EQ(bar.GetPos(), 120);
  // The block bounces at the top of the marquee range.
  bar.OnTimer(1);
  EXPECT_EQ(bar.GetPos(), 119);
  EXPECT_EQ(CTextProgressCtrl::MarqueeDirection(), -1);
  bar.SetMarquee(FALSE, 0);
  EXPECT_FALSE(bar.HasTimer(1));
  EXPECT_FALSE(bar.GetStyle() & PBS_MARQUEE);
  bar.SetPos(119);
  EXPECT_EQ(bar.GetPos(), 100);
}

TEST_F(TextProgressTest, MarqueeBlockIsClippedAtBothEnds) {
  bar.SetRange(0, 100);
  bar.SetMarquee(TRUE, 30);
  bar.SetPos(10);
  CRect inside(2, 2, 102, 18);
  auto p = bar.CalcPaintRects(inside);
  EXPECT_FALSE(p.draw_before);
  EXPECT_EQ(p.bar.left, 2);
  EXPECT_EQ(p.bar.right, 12);
  EXPECT_TRUE(p.draw_after);
  bar.SetPos(60);
  p = bar.CalcPaintRects(inside);
  EXPECT_TRUE(p.draw_before);
  EXPECT_EQ(p.before.right, 42);
  EXPECT_EQ(p.bar, CRect(42, 2, 62, 18));
  EXPECT_EQ(p.after.left, 62);
}

TEST_F(TextProgressTest, ColoursAndPrivateMessages) {
  EXPECT_EQ(static_cast<COLORREF>(bar.SendMessage(PBM_GETBARCOLOR)), GetSysColor(COLOR_HIGHLIGHT));
  EXPECT_EQ(static_cast<COLORREF>(bar.SetBarColor(RGB(1, 2, 3))), CLR_DEFAULT);
  EXPECT_EQ(static_cast<COLORREF>(bar.SendMessage(PBM_GETBARCOLOR)), RGB(1, 2, 3));
  EXPECT_EQ(bar.SendMessage(PBM_ALIGNTEXT, 2), 1);
  EXPECT_EQ(static_cast<COLORREF>(bar.SendMessage(PBM_GETTEXTBKCOLOR)), GetSysColor(COLOR_WINDOW));
}

TEST_F(TextProgressTest, EqualBoundsPaintNothingButStillCompleteThePaint) {
  bar.SetRange(50, 50);
  bar.SendMessage(WM_PAINT, 0, 0);
  EXPECT_EQ(bar.PaintCount(), 1);
  EXPECT_EQ(bar.GetDisplayText(), CString(u""));
}

}  // namespace
