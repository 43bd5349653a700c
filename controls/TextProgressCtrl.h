// A progress bar that paints itself: a flat sunken frame, the filled part in
// a bar colour, the rest in a background colour, and the window text with the
// percentage on top, in one colour over the empty part and another over the
// bar. Answers the progress-bar messages itself, with a marquee mode, a
// vertical orientation and private messages for colours and alignment.
#pragma once
#include <atomic>
#include "platform/ui/window_models.h"

constexpr UINT PBM_GETBARCOLOR = WM_USER + 100;
constexpr UINT PBM_GETBKCOLOR = WM_USER + 101;
constexpr UINT PBM_SETTEXTCOLOR = WM_USER + 102;
constexpr UINT PBM_GETTEXTCOLOR = WM_USER + 103;
constexpr UINT PBM_SETTEXTBKCOLOR = WM_USER + 104;
constexpr UINT PBM_GETTEXTBKCOLOR = WM_USER + 105;
constexpr UINT PBM_SETSHOWPERCENT = WM_USER + 106;
constexpr UINT PBM_ALIGNTEXT = WM_USER + 107;
constexpr UINT PBM_SETMARQUEEOPTIONS = WM_USER + 108;

class CTextProgressCtrl : public CProgressCtrl {
 public:
  CTextProgressCtrl();
  ~CTextProgressCtrl() override;

  LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam) override;
  bool IsOwnerPainted() const override { return true; }
  void OnPaint() override;
  BOOL OnEraseBkgnd(CDC*) override { return TRUE; }
  void OnTimer(UINT_PTR id) override;
  void CreateVerticalFont();

  // The text painted over the bar: the window text, plus the percentage
  // when shown ("Loading " at 42% gives "Loading 42%").
  CString GetDisplayText() const;
  // Top of the marquee range (the upper bound without marquee style).
  int MarqueeTop() const;
  // Where the bar is painted inside the frame R: the filled part, and the
  // background before and after it (a marquee block has both).
  struct PaintRects {
    CRect before, bar, after;
    bool draw_before = false, draw_after = true;
  };
  PaintRects CalcPaintRects(const CRect& inside) const;
  // The process-wide marquee direction (+1 or -1).
  static int MarqueeDirection() { return s_direction.load(); }
  static void ResetMarqueeDirection() { s_direction.store(1); }

 protected:
  void Redraw();
  // Both with m_lock held.
  int SetPosLocked(int pos);
  int MarqueeTopLocked() const;

  int m_showPercent = 1;
  CFont m_verticalFont;
  bool m_hasVerticalFont = false;
  COLORREF m_barColour = CLR_DEFAULT;
  COLORREF m_bkColour = CLR_DEFAULT;
  COLORREF m_textColour = CLR_DEFAULT;
  COLORREF m_textBkColour = CLR_DEFAULT;
  int m_textAlign = 1;
  int m_marqueeSize = 20;
  static std::atomic<int> s_direction;
};
