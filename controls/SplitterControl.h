// A thin bar between panes. While the mouse button is down only a tracking
// line follows the mouse (kept inside the range the parent allows); on
// release the bar jumps there and the windows linked to its two sides are
// stretched or shrunk so that their facing edges meet it.
#pragma once
#include <memory>
#include <vector>
#include "platform/ui/window_models.h"

// Splitter types: bit 0 vertical bar, bit 1 notify the parent after a move.
constexpr int SPS_VERTICAL = 1;
constexpr int SPS_HORIZONTAL = 0;
constexpr int SPS_DELTA_NOTIFY = 2;
// Notification codes and record.
constexpr UINT SPN_MAXMINPOS = 0x401;
constexpr UINT SPN_DELTA = 0x402;
struct SPC_NMHDR {
  NMHDR hdr;
  int first = 0;   // 0x401: upper bound; 0x402: distance moved
  int second = 0;  // 0x401: lower bound
};
constexpr int SPLS_LINKED_RIGHT = 0;  // also below a horizontal bar
constexpr int SPLS_LINKED_LEFT = 1;   // also above a horizontal bar

class CSplitterControl : public CStatic {
 public:
  CSplitterControl();
  ~CSplitterControl() override;
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id, int type = SPS_VERTICAL,
              COLORREF line_colour = RGB(120, 120, 120), int ignored = 0);
  int AddLinkedWindow(int side, CWnd* window);
  virtual void MoveLinkedWindows();
  virtual void DrawTrackLine(CDC* dc);
  virtual void QueryRange(int& upper, int& lower);
  void MoveBarTo(CPoint point);

  void OnLButtonDown(UINT flags, CPoint point) override;
  void OnMouseMove(UINT flags, CPoint point) override;
  void OnLButtonUp(UINT flags, CPoint point) override;
  BOOL OnSetCursor(CWnd* window, UINT hit_test, UINT message) override;
  bool IsOwnerPainted() const override { return true; }
  void OnPaint() override;

  // State for callers and tests.
  bool IsTracking() const { return m_tracking != 0; }
  CPoint CurrentPoint() const { return m_current; }  // screen coordinates
  // Where the tracking line shows (screen coordinates), or false when hidden.
  bool TrackLineShown(CPoint* at = nullptr) const;
  int Type() const { return m_type; }

 protected:
  int m_type = SPS_VERTICAL;
  int m_tracking = 0;
  CPoint m_current;
  CPoint m_start;
  // Where the button went down (screen coordinates), and whether the mouse
  // has left that point since: a release with no move before it counts as
  // a move only when it is somewhere else.
  CPoint m_press;
  bool m_moved = false;
  COLORREF m_lineColour = RGB(120, 120, 120);
  int m_lineOffset = 1;
  int m_upper = INT_MAX;
  int m_lower = INT_MIN;
  std::vector<CWnd*> m_side0;
  std::vector<CWnd*> m_side1;

 private:
  void ShowTrackLine(bool show, CPoint at);
  bool m_lineShown = false;
  CPoint m_linePoint;
  // GTK has no XOR drawing on the screen: the tracking line is two thin
  // windows over the parent, shown and hidden instead of drawn twice.
  std::unique_ptr<CWnd> m_lineWindows[2];
};
