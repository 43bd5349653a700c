// Layout anchoring on a window model (no display): which controls follow
// which edges of a resized dialog.
#include <gtest/gtest.h>

#include "controls/LayoutAnchors.h"

namespace {

class LayoutAnchorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dialog.Create(u"#32770", u"", WS_POPUP | WS_THICKFRAME, CRect(100, 100, 900, 700), nullptr, 0);
    Make(edit, 1006, CRect(90, 70, 355, 87));
    Make(browse, 1007, CRect(359, 68, 425, 88));
    Make(corner, 1034, CRect(0, 575, 8, 583));
    Make(centred, 2000, CRect(300, 300, 400, 320));
    Make(automatic, 2001, CRect(10, 10, 30, 30));
    anchors.Add(1006, 0xD0);
    anchors.Add(1007, 0x90);
    anchors.Add(1034, 0xE0);
    anchors.Add(2000, 0x00);
    anchors.Add(2001, 0x100);
    anchors.Add(4242, 0x90);  // no such control: never moved
    anchors.Init(&dialog, ANIF_SIZEGRIP);
  }
  void Make(CStatic& s, UINT id, CRect r) { s.Create(u"", WS_CHILD | WS_VISIBLE, r, &dialog, id); }
  void ResizeTo(CRect r) {
    dialog.MoveWindow(&r, TRUE);
    anchors.Resize(&r);
  }

  CWnd dialog;
  CStatic edit, browse, corner, centred, automatic;
  CLayoutAnchors anchors;
};

TEST_F(LayoutAnchorsTest, WideningMovesRightAnchoredAndStretchesLeftRight) {
  ResizeTo(CRect(100, 100, 1000, 700));
  EXPECT_EQ(browse.GetModelRect(), CRect(459, 68, 525, 88));
  EXPECT_EQ(edit.GetModelRect(), CRect(90, 70, 455, 87));
  EXPECT_EQ(corner.GetModelRect(), CRect(0, 575, 108, 583));
  EXPECT_EQ(automatic.GetModelRect(), CRect(10, 10, 30, 30)) << "upper-left: follows top and left";
}

TEST_F(LayoutAnchorsTest, HeightChangeMovesBottomAnchoredDown) {
  ResizeTo(CRect(100, 100, 900, 750));
  EXPECT_EQ(corner.GetModelRect(), CRect(0, 625, 8, 633));
  EXPECT_EQ(browse.GetModelRect(), CRect(359, 68, 425, 88)) << "top-anchored stays";
  EXPECT_EQ(centred.GetModelRect(), CRect(300, 325, 400, 345)) << "neither edge: half the change";
}

// Shrunk past the edit's width: the edit gets no negative width (GTK
// refuses one and logs a critical), and growing back restores it whole.
TEST_F(LayoutAnchorsTest, ShrinkingPastAStretchedControlGivesItNoNegativeSize) {
  ResizeTo(CRect(100, 100, 500, 700));
  const CRect shrunk = edit.GetModelRect();
  EXPECT_EQ(shrunk.left, 90);
  EXPECT_EQ(shrunk.Width(), 0) << "400 px narrower than a 265 px edit";
  ResizeTo(CRect(100, 100, 900, 700));
  EXPECT_EQ(edit.GetModelRect(), CRect(90, 70, 355, 87));
}

TEST_F(LayoutAnchorsTest, HalfStepsDoNotDrift) {
  ResizeTo(CRect(100, 100, 901, 700));
  ResizeTo(CRect(100, 100, 902, 700));
  EXPECT_EQ(centred.GetModelRect(), CRect(301, 300, 401, 320));
  EXPECT_DOUBLE_EQ(anchors.GetEntry(3).left, 301.0);
}

TEST_F(LayoutAnchorsTest, MovingWithoutResizingMovesNothing) {
  ResizeTo(CRect(150, 130, 950, 730));
  EXPECT_EQ(browse.GetModelRect(), CRect(359, 68, 425, 88));
  EXPECT_EQ(centred.GetModelRect(), CRect(300, 300, 400, 320));
  EXPECT_EQ(corner.GetModelRect(), CRect(0, 575, 8, 583));
}

TEST_F(LayoutAnchorsTest, SizeGripSitsInTheCornerAndHidesWhileMaximised) {
  CWnd* grip = anchors.SizeGrip();
  ASSERT_NE(grip, nullptr);
  EXPECT_EQ(grip->GetModelRect(), CRect(800 - 17, 600 - 17, 800, 600));
  ResizeTo(CRect(100, 100, 1000, 800));
  EXPECT_EQ(grip->GetModelRect(), CRect(900 - 17, 700 - 17, 900, 700));
  dialog.ShowWindow(SW_SHOWMAXIMIZED);
  ResizeTo(CRect(0, 0, 1280, 1024));
  EXPECT_FALSE(grip->IsWindowVisible());
  dialog.ShowWindow(SW_RESTORE);
  ResizeTo(CRect(100, 100, 900, 700));
  EXPECT_TRUE(grip->IsWindowVisible());
}

TEST_F(LayoutAnchorsTest, AutomaticFlagsComeFromThePositionAgainstTheCentre) {
  EXPECT_EQ(anchors.GetEntry(4).flags, ANF_TOP | ANF_LEFT);
  CStatic middle;
  middle.Create(u"", WS_CHILD, CRect(100, 500, 700, 520), &dialog, 2002);
  CLayoutAnchors more;
  more.Add(2002, ANF_AUTOMATIC);
  more.Init(&dialog, 0);
  EXPECT_EQ(more.GetEntry(0).flags, ANF_BOTTOM | ANF_LEFT | ANF_RIGHT);
}

TEST(LayoutAnchorsTable, RegistrationsBeyond256AreIgnored) {
  CLayoutAnchors anchors;
  for (int i = 0; i < 256; ++i) EXPECT_TRUE(anchors.Add(i, 0x90));
  EXPECT_FALSE(anchors.Add(999, 0x90));
  EXPECT_EQ(anchors.EntryCount(), 256);
}

TEST(LayoutAnchorsFill, FillModesUseTheTrackedClientArea) {
  CWnd dialog;
  dialog.Create(u"#32770", u"", WS_POPUP, CRect(0, 0, 400, 300), nullptr, 0);
  CStatic fill, band;
  fill.Create(u"", WS_CHILD, CRect(10, 10, 20, 20), &dialog, 1);
  band.Create(u"", WS_CHILD, CRect(10, 250, 20, 280), &dialog, 2);
  CLayoutAnchors anchors;
  anchors.Add(1, ANF_DOCK_FILL);
  anchors.Add(2, ANF_DOCK_BOTTOM);
  anchors.Init(&dialog, 0);
  CRect wider(0, 0, 500, 300);
  anchors.Resize(&wider);
  EXPECT_EQ(fill.GetModelRect(), CRect(0, 0, 500, 300));
  EXPECT_EQ(band.GetModelRect(), CRect(0, 270, 500, 300));
}

}  // namespace
