// Splitter on window models: the tracking line, the range the parent gives,
// the notice after a move and the linked windows' edges.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controls/SplitterControl.h"

namespace {

class RangeDialog : public CWnd {
 public:
  BOOL OnNotify(WPARAM wparam, LPARAM lparam, LRESULT* result) override {
    auto* nm = reinterpret_cast<SPC_NMHDR*>(lparam);
    if (nm->hdr.code == SPN_MAXMINPOS && answer_range) {
      nm->first = 400;
      nm->second = 100;
      return TRUE;
    }
    if (nm->hdr.code == SPN_DELTA) deltas.push_back(nm->first);
    return CWnd::OnNotify(wparam, lparam, result);
  }
  bool answer_range = false;
  std::vector<int> deltas;
};

class SplitterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dialog.Create(u"#32770", u"", WS_POPUP, CRect(50, 40, 850, 640), nullptr, 0);
    tree.Create(u"", WS_CHILD, CRect(4, 150, 219, 575), &dialog, 1000);
    list.Create(u"", WS_CHILD, CRect(225, 150, 799, 330), &dialog, 1001);
    browser.Create(u"", WS_CHILD, CRect(225, 338, 799, 575), &dialog, 1002);
    splitter.Create(WS_CHILD | WS_VISIBLE, CRect(219, 150, 225, 575), &dialog, 1050, SPS_VERTICAL | SPS_DELTA_NOTIFY);
    EXPECT_EQ(splitter.AddLinkedWindow(SPLS_LINKED_LEFT, &tree), 1);
    EXPECT_EQ(splitter.AddLinkedWindow(SPLS_LINKED_RIGHT, &list), 1);
    EXPECT_EQ(splitter.AddLinkedWindow(SPLS_LINKED_RIGHT, &browser), 1);
  }
  // Mouse positions are given in the bar's client coordinates, as the
  // control gets them; these helpers take parent client x.
  CPoint BarPoint(int parent_x, int parent_y = 300) {
    CPoint p(parent_x, parent_y);
    dialog.ClientToScreen(&p);
    splitter.ScreenToClient(&p);
    return p;
  }

  RangeDialog dialog;
  CStatic tree, list, browser;
  CSplitterControl splitter;
};

TEST_F(SplitterTest, OnlyTheTrackingLineMovesUntilRelease) {
  splitter.OnLButtonDown(0, BarPoint(222));
  EXPECT_TRUE(splitter.IsTracking());
  EXPECT_EQ(CWnd::GetCapture(), &splitter);
  splitter.OnMouseMove(0, BarPoint(300));
  CPoint line;
  EXPECT_TRUE(splitter.TrackLineShown(&line));
  dialog.ScreenToClient(&line);
  EXPECT_EQ(line.x, 300);
  EXPECT_EQ(splitter.GetModelRect(), CRect(219, 150, 225, 575));
  EXPECT_EQ(tree.GetModelRect().right, 219);
  splitter.OnLButtonUp(0, BarPoint(300));
  EXPECT_FALSE(splitter.IsTracking());
  EXPECT_FALSE(splitter.TrackLineShown());
  EXPECT_EQ(CWnd::GetCapture(), nullptr);
  EXPECT_EQ(splitter.GetModelRect(), CRect(297, 150, 303, 575)) << "centred on the line";
  EXPECT_EQ(tree.GetModelRect().right, 297);
  EXPECT_EQ(list.GetModelRect().left, 303);
  EXPECT_EQ(browser.GetModelRect().left, 303);
  ASSERT_EQ(dialog.deltas.size(), 1u);
  EXPECT_EQ(dialog.deltas[0], 78);
}

TEST_F(SplitterTest, DragBeyondTheClientAreaStopsAtItsEdge) {
  splitter.OnLButtonDown(0, BarPoint(222));
  splitter.OnMouseMove(0, BarPoint(2000));
  CPoint line;
  splitter.TrackLineShown(&line);
  dialog.ScreenToClient(&line);
  EXPECT_EQ(line.x, 800);
  splitter.OnLButtonUp(0, BarPoint(2000));
  EXPECT_EQ(splitter.GetModelRect(), CRect(797, 150, 803, 575));
  // The windows right of the bar keep a width of 0, never a negative one.
  EXPECT_EQ(list.GetModelRect().Width(), 0);
  EXPECT_EQ(list.GetModelRect().left, 803);
}

TEST_F(SplitterTest, TheParentNarrowsTheRange) {
  dialog.answer_range = true;
  splitter.OnLButtonDown(0, BarPoint(222));
  splitter.OnMouseMove(0, BarPoint(20));
  CPoint line;
  splitter.TrackLineShown(&line);
  dialog.ScreenToClient(&line);
  EXPECT_EQ(line.x, 100);
  splitter.OnMouseMove(0, BarPoint(600));
  splitter.TrackLineShown(&line);
  dialog.ScreenToClient(&line);
  EXPECT_EQ(line.x, 400);
  splitter.OnLButtonUp(0, BarPoint(600));
  EXPECT_EQ(dialog.deltas.back(), 400 - 222);
}

// GTK merges pointer motion: a quick drag can arrive as a press and a
// release with no move between. The bar goes where it was released (within
// the parent's range), not back where it was pressed.
TEST_F(SplitterTest, AReleaseWithNoMoveBeforeItStillPlacesTheBarThere) {
  dialog.answer_range = true;
  splitter.OnLButtonDown(0, BarPoint(222));
  splitter.OnLButtonUp(0, BarPoint(350));
  EXPECT_EQ(splitter.GetModelRect(), CRect(347, 150, 353, 575));
  EXPECT_EQ(tree.GetModelRect().right, 347);
  splitter.OnLButtonDown(0, BarPoint(350));
  splitter.OnLButtonUp(0, BarPoint(2000));
  EXPECT_EQ(splitter.GetModelRect(), CRect(397, 150, 403, 575)) << "kept to the range";
  EXPECT_EQ(list.GetModelRect().left, 403);
}

TEST_F(SplitterTest, AClickWithoutMovingStillPlacesTheLinkedEdges) {
  tree.MoveWindow(4, 150, 100, 425);
  splitter.OnLButtonDown(0, BarPoint(222));
  splitter.OnLButtonUp(0, BarPoint(222));
  EXPECT_EQ(splitter.GetModelRect(), CRect(219, 150, 225, 575));
  EXPECT_EQ(tree.GetModelRect().right, 219);
  EXPECT_EQ(dialog.deltas.back(), 0);
}

// A click anywhere on the bar, its edges included, and a motion report at
// the very point the button went down, leave the bar where it was: the
// click is no move, and the notice says 0.
TEST_F(SplitterTest, AClickOffTheBarsCentreLeavesTheBarWhereItWas) {
  for (const int x : {219, 220, 224}) {
    for (const bool motion_at_press : {false, true}) {
      SCOPED_TRACE("clicked at x=" + std::to_string(x) + (motion_at_press ? " with a motion report there" : ""));
      dialog.deltas.clear();
      splitter.OnLButtonDown(0, BarPoint(x));
      if (motion_at_press) splitter.OnMouseMove(0, BarPoint(x));
      splitter.OnLButtonUp(0, BarPoint(x));
      EXPECT_EQ(splitter.GetModelRect(), CRect(219, 150, 225, 575));
      EXPECT_EQ(tree.GetModelRect().right, 219);
      EXPECT_EQ(list.GetModelRect().left, 225);
      EXPECT_EQ(dialog.deltas, std::vector<int>{0});
    }
  }
}

// After a real move the bar goes where the button was let go: back at the
// press point that is where the tracking line was; elsewhere it is the
// drag's last move, which a busy desktop can merge into the release.
TEST_F(SplitterTest, AfterAMoveTheBarGoesWhereTheButtonWasLetGo) {
  struct Case {
    int released_at, centre;
  } cases[] = {{220, 260}, {300, 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.released_at);
    const CRect start = splitter.GetModelRect();
    splitter.OnLButtonDown(0, BarPoint(220));
    splitter.OnMouseMove(0, BarPoint(260));
    splitter.OnLButtonUp(0, BarPoint(c.released_at));
    EXPECT_EQ(splitter.GetModelRect(), CRect(c.centre - 3, 150, c.centre + 3, 575));
    EXPECT_EQ(dialog.deltas.back(), c.centre - 222);
    splitter.MoveBarTo(CPoint((start.left + start.right) / 2, 0));
  }
}

TEST_F(SplitterTest, WithoutTheNotifyBitNoNoticeIsSent) {
  CSplitterControl plain;
  plain.Create(WS_CHILD, CRect(0, 330, 800, 338), &dialog, 1051, SPS_HORIZONTAL);
  EXPECT_EQ(plain.AddLinkedWindow(SPLS_LINKED_LEFT, &list), 1);
  CPoint p(400, 334);
  dialog.ClientToScreen(&p);
  plain.ScreenToClient(&p);
  plain.OnLButtonDown(0, p);
  CPoint q(400, 360);
  dialog.ClientToScreen(&q);
  plain.ScreenToClient(&q);
  plain.OnMouseMove(0, q);
  plain.OnLButtonUp(0, q);
  EXPECT_TRUE(dialog.deltas.empty());
  EXPECT_EQ(plain.GetModelRect(), CRect(0, 356, 800, 364));
  EXPECT_EQ(list.GetModelRect().bottom, 356);
}

TEST_F(SplitterTest, ReleaseDoesNotTakeTheMouseFromAnotherWindow) {
  CStatic other;
  other.Create(u"", WS_CHILD, CRect(0, 0, 10, 10), &dialog, 7);
  other.SetCapture();
  splitter.OnLButtonUp(0, BarPoint(222));
  EXPECT_EQ(CWnd::GetCapture(), &other);
  ReleaseCapture();
}

TEST(SplitterLinks, OnlySiblingsOnSideZeroOrOneAreLinked) {
  CWnd dialog, elsewhere;
  dialog.Create(u"#32770", u"", WS_POPUP, CRect(0, 0, 100, 100), nullptr, 0);
  elsewhere.Create(u"#32770", u"", WS_POPUP, CRect(0, 0, 100, 100), nullptr, 0);
  CStatic a, b;
  a.Create(u"", WS_CHILD, CRect(0, 0, 10, 10), &dialog, 1);
  b.Create(u"", WS_CHILD, CRect(0, 0, 10, 10), &elsewhere, 2);
  CSplitterControl bar;
  bar.Create(WS_CHILD, CRect(10, 0, 14, 100), &dialog, 3);
  EXPECT_EQ(bar.AddLinkedWindow(0, nullptr), 0);
  EXPECT_EQ(bar.AddLinkedWindow(2, &a), 0);
  EXPECT_EQ(bar.AddLinkedWindow(0, &b), 0);
  EXPECT_EQ(bar.AddLinkedWindow(1, &a), 1);
}

}  // namespace
