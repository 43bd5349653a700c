// Window-system names the program's window code is written in: geometry
// (CPoint, CSize, CRect), colours, messages, styles and notification records,
// with the platform's names and values. Nothing here needs a display.
#pragma once
#include <algorithm>
#include <climits>
#include <cstdint>
#include "platform/base/services.h"
#include "platform/base/wintypes.h"

// ---- colours --------------------------------------------------------------
using COLORREF = DWORD;
// Red sits in the lowest byte and blue in the third, so RGB(255, 128, 0) is 0x0080FF, not the
// 0xFF8000 of web notation. Each part is cut to 8 bits rather than clamped: 256 becomes 0.
constexpr COLORREF RGB(int r, int g, int b) {
  return static_cast<COLORREF>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
constexpr int GetRValue(COLORREF c) { return c & 0xFF; }
constexpr int GetGValue(COLORREF c) { return (c >> 8) & 0xFF; }
constexpr int GetBValue(COLORREF c) { return (c >> 16) & 0xFF; }
// RGB() leaves the top byte zero, so neither this value nor CLR_DEFAULT can equal a colour it
// builds. Test for both before splitting a colour: the Get*Value functions ignore the top byte and
// would read CLR_NONE as white and CLR_DEFAULT as black.
constexpr COLORREF CLR_NONE = 0xFFFFFFFFu;
constexpr COLORREF CLR_DEFAULT = 0xFF000000u;

// System colour indexes (GetSysColor).
constexpr int COLOR_WINDOW = 5;
constexpr int COLOR_WINDOWTEXT = 8;
constexpr int COLOR_HIGHLIGHT = 13;
constexpr int COLOR_HIGHLIGHTTEXT = 14;
constexpr int COLOR_BTNFACE = 15;
constexpr int COLOR_BTNSHADOW = 16;
constexpr int COLOR_BTNTEXT = 18;
constexpr int COLOR_BTNHIGHLIGHT = 20;
// Fixed Windows-like values, so that drawing does not depend on the theme.
COLORREF GetSysColor(int index);

// ---- geometry -------------------------------------------------------------
struct POINT { LONG x = 0; LONG y = 0; };
struct SIZE { LONG cx = 0; LONG cy = 0; };
struct RECT { LONG left = 0; LONG top = 0; LONG right = 0; LONG bottom = 0; };
using LPRECT = RECT*;
using LPCRECT = const RECT*;
using LPPOINT = POINT*;

// Adds no data to POINT, only arithmetic and comparison, and converts from a plain POINT
// implicitly, so the two mix freely in calls.
class CPoint : public POINT {
 public:
  CPoint() = default;
  CPoint(int px, int py) { x = px; y = py; }
  CPoint(POINT p) : POINT(p) {}  // NOLINT
  void Offset(int dx, int dy) { x += dx; y += dy; }
  bool operator==(const CPoint& o) const { return x == o.x && y == o.y; }
  bool operator!=(const CPoint& o) const { return !(*this == o); }
  CPoint operator+(const CPoint& o) const { return CPoint(x + o.x, y + o.y); }
  CPoint operator-(const CPoint& o) const { return CPoint(x - o.x, y - o.y); }
};

class CSize : public SIZE {
 public:
  CSize() = default;
  CSize(int w, int h) { cx = w; cy = h; }
  bool operator==(const CSize& o) const { return cx == o.cx && cy == o.cy; }
};

// Right and bottom are exclusive: they lie one past the last column and row inside. The edges are
// stored as given, so a rectangle may be inverted (left > right) until NormalizeRect is called.
class CRect : public RECT {
 public:
  CRect() = default;
  CRect(int l, int t, int r, int b) { left = l; top = t; right = r; bottom = b; }
  CRect(const RECT& r) : RECT(r) {}  // NOLINT
  // A null pointer gives the all-zero rectangle, because RECT's members start at 0.
  CRect(const RECT* r) { if (r) *static_cast<RECT*>(this) = *r; }  // NOLINT
  // Point (10, 20) with size (30, 40) gives right 40 and bottom 60, so Width() and Height() return
  // the size unchanged.
  CRect(POINT p, SIZE s) { left = p.x; top = p.y; right = p.x + s.cx; bottom = p.y + s.cy; }
  // Negative for an inverted rectangle: left 8 and right 3 give -5.
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  CSize Size() const { return CSize(Width(), Height()); }
  CPoint TopLeft() const { return CPoint(left, top); }
  CPoint BottomRight() const { return CPoint(right, bottom); }
  // Integer division drops the half towards zero: edges 0 and 5 give 2, edges -5 and 0 give -2.
  CPoint CenterPoint() const { return CPoint((left + right) / 2, (top + bottom) / 2); }
  // Zero or negative width or height counts as empty, wherever the rectangle lies. IsRectNull is
  // stricter and wants all four edges at 0: (5, 5, 5, 5) is empty but not null.
  bool IsRectEmpty() const { return right <= left || bottom <= top; }
  bool IsRectNull() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
  // Half-open test: with left 0 and right 10, x = 9 is inside and x = 10 is not, so two rectangles
  // sharing an edge never both claim a point. An empty or inverted rectangle contains nothing.
  bool PtInRect(POINT p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
  void SetRect(int l, int t, int r, int b) { left = l; top = t; right = r; bottom = b; }
  void SetRectEmpty() { left = top = right = bottom = 0; }
  void OffsetRect(int dx, int dy) { left += dx; right += dx; top += dy; bottom += dy; }
  void OffsetRect(POINT p) { OffsetRect(p.x, p.y); }
  // Each side moves by the full amount, so the width grows by 2 * dx and the height by 2 * dy.
  // Deflating too far inverts the rectangle: a width of 10 deflated by 6 becomes -2, which
  // IsRectEmpty reports as empty.
  void InflateRect(int dx, int dy) { left -= dx; right += dx; top -= dy; bottom += dy; }
  void DeflateRect(int dx, int dy) { InflateRect(-dx, -dy); }
  void NormalizeRect() {
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
  }
  // Takes the larger of the left and top edges and the smaller of the right and bottom ones. Each
  // edge is computed only from the same edge of `a` and `b`, so either may be this rectangle
  // itself.
  bool IntersectRect(const RECT& a, const RECT& b) {
    left = std::max(a.left, b.left); top = std::max(a.top, b.top);
    right = std::min(a.right, b.right); bottom = std::min(a.bottom, b.bottom);
    // Rectangles that merely touch do not intersect: right edge 10 against left edge 10 leaves
    // width 0. The result is then zeroed, so callers never see inverted leftovers.
    if (IsRectEmpty()) { SetRectEmpty(); return false; }
    return true;
  }
  // Compares edges, not areas, so two empty rectangles at different places are unequal.
  bool operator==(const RECT& o) const {
    return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
  }
  bool operator!=(const RECT& o) const { return !(*this == o); }
  // The pointer refers to this object: writes through it change the rectangle, and one taken from
  // a temporary is dead after the full expression.
  operator LPRECT() { return this; }         // NOLINT: as MFC
  operator LPCRECT() const { return this; }  // NOLINT: as MFC
};

// ---- messages -------------------------------------------------------------
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_SETREDRAW = 0x000B;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_SETCURSOR = 0x0020;
constexpr UINT WM_SETFONT = 0x0030;
constexpr UINT WM_GETFONT = 0x0031;
constexpr UINT WM_NOTIFY = 0x004E;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_CTLCOLOR = 0x0019;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
// Numbers from here up belong to the control class that receives them, so the same value can mean
// different things to different controls.
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

constexpr UINT SIZE_RESTORED = 0;
constexpr UINT SIZE_MINIMIZED = 1;
constexpr UINT SIZE_MAXIMIZED = 2;

// Both halves come back unsigned. A coordinate of -1 packed by MAKELPARAM reads as 65535; cast to
// a signed 16-bit type where negative positions can occur.
inline WORD LOWORD(uintptr_t v) { return static_cast<WORD>(v & 0xFFFF); }
inline WORD HIWORD(uintptr_t v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
// Each half is cut to 16 bits, so MAKELPARAM(10, 20) is 0x14000A. Going through DWORD keeps the
// upper half of a 64-bit LPARAM zero instead of filling it with the sign bit of `hi`.
inline LPARAM MAKELPARAM(int lo, int hi) {
  return static_cast<LPARAM>(static_cast<DWORD>((lo & 0xFFFF) | ((hi & 0xFFFF) << 16)));
}
inline LRESULT MAKELRESULT(int lo, int hi) { return MAKELPARAM(lo, hi); }
inline WPARAM MAKEWPARAM(int lo, int hi) { return static_cast<WPARAM>(MAKELPARAM(lo, hi)); }

struct MSG {
  void* hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  DWORD time = 0;
  POINT pt;
};

// Virtual keys the program looks at.
constexpr UINT VK_CANCEL = 0x03;
constexpr UINT VK_BACK = 0x08;
constexpr UINT VK_TAB = 0x09;
constexpr UINT VK_RETURN = 0x0D;
constexpr UINT VK_ESCAPE = 0x1B;
constexpr UINT VK_SPACE = 0x20;
constexpr UINT VK_F1 = 0x70;

// ---- window styles --------------------------------------------------------
constexpr DWORD WS_OVERLAPPED = 0x00000000u;
// WS_OVERLAPPED is 0 and cannot be tested as a bit; such a window is known by having neither
// WS_POPUP nor WS_CHILD.
constexpr DWORD WS_POPUP = 0x80000000u;
constexpr DWORD WS_CHILD = 0x40000000u;
constexpr DWORD WS_MINIMIZE = 0x20000000u;
constexpr DWORD WS_VISIBLE = 0x10000000u;
constexpr DWORD WS_DISABLED = 0x08000000u;
constexpr DWORD WS_CLIPSIBLINGS = 0x04000000u;
constexpr DWORD WS_CLIPCHILDREN = 0x02000000u;
constexpr DWORD WS_MAXIMIZE = 0x01000000u;
// Equals WS_BORDER | WS_DLGFRAME, so a non-zero `style & WS_CAPTION` may mean just a border.
// Compare the masked value with WS_CAPTION itself.
constexpr DWORD WS_CAPTION = 0x00C00000u;
constexpr DWORD WS_BORDER = 0x00800000u;
constexpr DWORD WS_DLGFRAME = 0x00400000u;
constexpr DWORD WS_VSCROLL = 0x00200000u;
constexpr DWORD WS_HSCROLL = 0x00100000u;
constexpr DWORD WS_SYSMENU = 0x00080000u;
constexpr DWORD WS_THICKFRAME = 0x00040000u;
constexpr DWORD WS_GROUP = 0x00020000u;
constexpr DWORD WS_TABSTOP = 0x00010000u;
// Shares its bit with WS_GROUP, as WS_MAXIMIZEBOX does with WS_TABSTOP. Which one is meant depends
// on whether the style belongs to a framed window or to a control in a dialog.
constexpr DWORD WS_MINIMIZEBOX = 0x00020000u;
constexpr DWORD WS_MAXIMIZEBOX = 0x00010000u;
constexpr DWORD WS_EX_CLIENTEDGE = 0x00000200u;
constexpr DWORD WS_EX_APPWINDOW = 0x00040000u;
constexpr DWORD DS_MODALFRAME = 0x80u;
constexpr DWORD DS_SETFONT = 0x40u;
constexpr DWORD DS_CENTER = 0x0800u;

constexpr DWORD SS_LEFT = 0x0u;
constexpr DWORD SS_CENTER = 0x1u;
constexpr DWORD SS_RIGHT = 0x2u;
constexpr DWORD SS_BITMAP = 0xEu;
constexpr DWORD SS_NOTIFY = 0x100u;
// The static kinds under this mask are numbers, not flags: mask first, then compare. SS_NOTIFY
// lies outside the mask and is tested as a bit.
constexpr DWORD SS_TYPEMASK = 0x1Fu;
constexpr DWORD BS_PUSHBUTTON = 0x0u;
constexpr DWORD BS_DEFPUSHBUTTON = 0x1u;
constexpr DWORD BS_CHECKBOX = 0x2u;
constexpr DWORD BS_AUTOCHECKBOX = 0x3u;
constexpr DWORD BS_AUTORADIOBUTTON = 0x9u;
constexpr DWORD BS_GROUPBOX = 0x7u;
// Button kinds are numbers too: BS_AUTOCHECKBOX (3) contains the bits of both BS_DEFPUSHBUTTON (1)
// and BS_CHECKBOX (2), so testing single bits would mistake one kind for another.
constexpr DWORD BS_TYPEMASK = 0xFu;
constexpr DWORD ES_MULTILINE = 0x4u;
constexpr DWORD ES_AUTOHSCROLL = 0x80u;
constexpr DWORD ES_READONLY = 0x800u;
constexpr DWORD SBS_SIZEGRIP = 0x10u;
constexpr DWORD CBS_DROPDOWNLIST = 0x3u;

constexpr DWORD TVS_HASBUTTONS = 0x1u;
constexpr DWORD TVS_HASLINES = 0x2u;
constexpr DWORD TVS_LINESATROOT = 0x4u;
constexpr DWORD TVS_SHOWSELALWAYS = 0x20u;
constexpr DWORD TVS_CHECKBOXES = 0x100u;
constexpr DWORD TVS_TRACKSELECT = 0x200u;

constexpr DWORD LVS_REPORT = 0x1u;
constexpr DWORD LVS_SINGLESEL = 0x4u;
constexpr DWORD LVS_SHOWSELALWAYS = 0x8u;
constexpr DWORD LVS_EX_GRIDLINES = 0x1u;
constexpr DWORD LVS_EX_CHECKBOXES = 0x4u;
constexpr DWORD LVS_EX_FULLROWSELECT = 0x20u;
constexpr DWORD LVS_EX_UNDERLINECOLD = 0x1000u;
constexpr int LVCFMT_LEFT = 0;
constexpr int LVCFMT_RIGHT = 1;
constexpr int LVCFMT_CENTER = 2;

constexpr DWORD PBS_SMOOTH = 0x1u;
constexpr DWORD PBS_VERTICAL = 0x4u;
constexpr DWORD PBS_MARQUEE = 0x8u;

// ---- SetWindowPos / ShowWindow / RedrawWindow -----------------------------
constexpr UINT SWP_NOSIZE = 0x1u;
constexpr UINT SWP_NOMOVE = 0x2u;
constexpr UINT SWP_NOZORDER = 0x4u;
constexpr UINT SWP_NOREDRAW = 0x8u;
constexpr UINT SWP_NOACTIVATE = 0x10u;
constexpr UINT SWP_SHOWWINDOW = 0x40u;
constexpr UINT SWP_HIDEWINDOW = 0x80u;
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
// Same value as SW_SHOWMAXIMIZED; a switch cannot have a case for both.
constexpr int SW_MAXIMIZE = 3;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_RESTORE = 9;
constexpr UINT RDW_INVALIDATE = 0x1u;
constexpr UINT RDW_ERASE = 0x4u;
constexpr UINT RDW_UPDATENOW = 0x100u;
constexpr UINT RDW_ALLCHILDREN = 0x80u;

// ---- commands and notifications ------------------------------------------
constexpr UINT BN_CLICKED = 0;
constexpr UINT EN_CHANGE = 0x300;
constexpr UINT CBN_SELCHANGE = 1;

// Common head of the notification records. It stays the first member of each larger record,
// because a handler gets an NMHDR pointer, looks at `code` and casts to the record that code
// implies.
struct NMHDR {
  void* hwndFrom = nullptr;
  UINT_PTR idFrom = 0;
  UINT code = 0;
};
using LPNMHDR = NMHDR*;

// Notification codes count down from a base per control family and wrap as unsigned: NM_CLICK is
// 0xFFFFFFFE and LVN_ITEMCHANGED 0xFFFFFF9B. Compare them as UINT, and do not expect a larger
// offset to give a larger code.
constexpr UINT NM_FIRST = 0u;
constexpr UINT NM_CLICK = static_cast<UINT>(NM_FIRST - 2);
constexpr UINT NM_DBLCLK = static_cast<UINT>(NM_FIRST - 3);
constexpr UINT NM_RCLICK = static_cast<UINT>(NM_FIRST - 5);
constexpr UINT LVN_FIRST = static_cast<UINT>(0u - 100u);
constexpr UINT LVN_ITEMCHANGING = LVN_FIRST - 0;
constexpr UINT LVN_ITEMCHANGED = LVN_FIRST - 1;
constexpr UINT LVN_DELETEITEM = LVN_FIRST - 3;
constexpr UINT LVN_DELETEALLITEMS = LVN_FIRST - 4;
constexpr UINT LVN_COLUMNCLICK = LVN_FIRST - 8;
constexpr UINT HDN_FIRST = static_cast<UINT>(0u - 300u);
constexpr UINT HDN_ITEMCLICKW = HDN_FIRST - 22;
constexpr UINT HDN_ITEMCLICK = HDN_ITEMCLICKW;
constexpr UINT TVN_FIRST = static_cast<UINT>(0u - 400u);
constexpr UINT TVN_SELCHANGINGW = TVN_FIRST - 50;
constexpr UINT TVN_SELCHANGEDW = TVN_FIRST - 51;
constexpr UINT TVN_SELCHANGED = TVN_SELCHANGEDW;
constexpr UINT TVN_ITEMEXPANDEDW = TVN_FIRST - 55;

// ---- tree view ------------------------------------------------------------
// Tree items are integer ids carried in a handle-sized value; the value is
// never an address and is never dereferenced, so a stale handle only fails
// its look-up. 0 is "no item".
struct _TREEITEM;
using HTREEITEM = _TREEITEM*;
// Only converts the number. HTREEITEM points to a type that is declared but not defined here, so
// code that tries to dereference a handle does not compile.
inline HTREEITEM TreeHandleFromId(uintptr_t id) { return reinterpret_cast<HTREEITEM>(id); }
inline uintptr_t TreeIdFromHandle(HTREEITEM h) { return reinterpret_cast<uintptr_t>(h); }
// The four special handles sit at the very top of the value range, away from ids that count up
// from small numbers. They contain a reinterpret_cast, so they are not constant expressions and
// cannot be case labels.
#define TVI_ROOT (TreeHandleFromId(static_cast<uintptr_t>(-0x10000)))
#define TVI_FIRST (TreeHandleFromId(static_cast<uintptr_t>(-0x0FFFF)))
#define TVI_LAST (TreeHandleFromId(static_cast<uintptr_t>(-0x0FFFE)))
#define TVI_SORT (TreeHandleFromId(static_cast<uintptr_t>(-0x0FFFD)))

constexpr UINT TVIF_TEXT = 0x1u;
constexpr UINT TVIF_IMAGE = 0x2u;
constexpr UINT TVIF_PARAM = 0x4u;
constexpr UINT TVIF_STATE = 0x8u;
constexpr UINT TVIF_HANDLE = 0x10u;
constexpr UINT TVIF_SELECTEDIMAGE = 0x20u;
constexpr UINT TVIF_CHILDREN = 0x40u;
constexpr UINT TVIS_SELECTED = 0x2u;
constexpr UINT TVIS_CUT = 0x4u;
constexpr UINT TVIS_DROPHILITED = 0x8u;
constexpr UINT TVIS_BOLD = 0x10u;
constexpr UINT TVIS_EXPANDED = 0x20u;
constexpr UINT TVIS_STATEIMAGEMASK = 0xF000u;
constexpr UINT TVE_COLLAPSE = 0x1u;
constexpr UINT TVE_EXPAND = 0x2u;
// Has the bits of both TVE_COLLAPSE and TVE_EXPAND, so compare the whole value instead of testing
// bits.
constexpr UINT TVE_TOGGLE = 0x3u;
constexpr UINT TVGN_ROOT = 0x0u;
constexpr UINT TVGN_NEXT = 0x1u;
constexpr UINT TVGN_PREVIOUS = 0x2u;
constexpr UINT TVGN_PARENT = 0x3u;
constexpr UINT TVGN_CHILD = 0x4u;
constexpr UINT TVGN_CARET = 0x9u;
constexpr UINT TVHT_NOWHERE = 0x1u;
constexpr UINT TVHT_ONITEMICON = 0x2u;
constexpr UINT TVHT_ONITEMLABEL = 0x4u;
constexpr UINT TVHT_ONITEMINDENT = 0x8u;
constexpr UINT TVHT_ONITEMBUTTON = 0x10u;
constexpr UINT TVHT_ONITEMRIGHT = 0x20u;
constexpr UINT TVHT_ONITEMSTATEICON = 0x40u;
// Icon, label and state icon only. A hit on the indent, the expand button or the space right of
// the label is not on the item in this sense.
constexpr UINT TVHT_ONITEM = TVHT_ONITEMICON | TVHT_ONITEMLABEL | TVHT_ONITEMSTATEICON;
constexpr UINT TVSIL_NORMAL = 0;
constexpr UINT TVSIL_STATE = 2;
// The state image index lives in bits 12 to 15 of an item's state: index 2 becomes 0x2000, and
// shifting the masked state right by 12 gives 2 back. Only 0 to 15 fit; 16 would fall outside
// TVIS_STATEIMAGEMASK.
inline UINT INDEXTOSTATEIMAGEMASK(UINT i) { return i << 12; }

// `mask` tells which members count, by TVIF_ bits, and `stateMask` which bits of `state` do. When
// text is read, pszText is the caller's buffer and cchTextMax its size in characters.
struct TVITEM {
  UINT mask = 0;
  HTREEITEM hItem = nullptr;
  UINT state = 0;
  UINT stateMask = 0;
  LPTSTR pszText = nullptr;
  int cchTextMax = 0;
  int iImage = 0;
  int iSelectedImage = 0;
  int cChildren = 0;
  LPARAM lParam = 0;
};
struct NMTREEVIEW {
  NMHDR hdr;
  UINT action = 0;
  TVITEM itemOld;
  TVITEM itemNew;
  POINT ptDrag;
};
using LPNMTREEVIEW = NMTREEVIEW*;

// ---- list view and header ---------------------------------------------------
constexpr UINT LVIF_TEXT = 0x1u;
constexpr UINT LVIF_IMAGE = 0x2u;
constexpr UINT LVIF_PARAM = 0x4u;
constexpr UINT LVIF_STATE = 0x8u;
constexpr UINT LVIS_FOCUSED = 0x1u;
constexpr UINT LVIS_SELECTED = 0x2u;
constexpr UINT LVIS_STATEIMAGEMASK = 0xF000u;
// Zero, meaning no filter, so it cannot be tested as a bit.
constexpr int LVNI_ALL = 0x0;
constexpr int LVNI_FOCUSED = 0x1;
constexpr int LVNI_SELECTED = 0x2;
constexpr UINT LVIR_BOUNDS = 0;
constexpr UINT LVHT_NOWHERE = 0x1u;
constexpr UINT LVHT_ONITEMICON = 0x2u;
constexpr UINT LVHT_ONITEMLABEL = 0x4u;
constexpr UINT LVHT_ONITEMSTATEICON = 0x8u;
// These bits differ from the tree's: 0x8 is the state icon here but the indent in TVHT_, so hit
// flags of the two controls must not be mixed.
constexpr UINT LVHT_ONITEM = LVHT_ONITEMICON | LVHT_ONITEMLABEL | LVHT_ONITEMSTATEICON;
constexpr int LVSIL_NORMAL = 0;
constexpr int LVSIL_SMALL = 1;
constexpr int LVSIL_STATE = 2;

struct LVITEM {
  UINT mask = 0;
  int iItem = 0;
  int iSubItem = 0;
  UINT state = 0;
  UINT stateMask = 0;
  LPTSTR pszText = nullptr;
  int cchTextMax = 0;
  int iImage = 0;
  LPARAM lParam = 0;
};
// For a state change, compare the same bit in uOldState and uNewState: LVIS_SELECTED set only in
// the new one means the item has just been selected. An iItem of -1 refers to no single item.
struct NMLISTVIEW {
  NMHDR hdr;
  int iItem = -1;
  int iSubItem = 0;
  UINT uNewState = 0;
  UINT uOldState = 0;
  UINT uChanged = 0;
  POINT ptAction;
  LPARAM lParam = 0;
};
using LPNMLISTVIEW = NMLISTVIEW*;
struct NMITEMACTIVATE {
  NMHDR hdr;
  int iItem = -1;
  int iSubItem = 0;
  UINT uNewState = 0;
  UINT uOldState = 0;
  UINT uChanged = 0;
  POINT ptAction;
  LPARAM lParam = 0;
  UINT uKeyFlags = 0;
};
using LPNMITEMACTIVATE = NMITEMACTIVATE*;

constexpr UINT HDI_WIDTH = 0x1u;
constexpr UINT HDI_TEXT = 0x2u;
constexpr UINT HDI_FORMAT = 0x4u;
constexpr UINT HDI_IMAGE = 0x20u;
constexpr int HDF_LEFT = 0x0;
constexpr int HDF_RIGHT = 0x1;
constexpr int HDF_CENTER = 0x2;
// A flag added to the alignment, which is itself a number in the low bits: right-aligned text is
// HDF_STRING | HDF_RIGHT, 0x4001.
constexpr int HDF_IMAGE = 0x800;
constexpr int HDF_STRING = 0x4000;
struct HDITEM {
  UINT mask = 0;
  int cxy = 0;
  LPTSTR pszText = nullptr;
  int cchTextMax = 0;
  int fmt = 0;
  LPARAM lParam = 0;
  int iImage = 0;
};
struct NMHEADER {
  NMHDR hdr;
  int iItem = -1;
  int iButton = 0;
  // Null unless the sender supplies an item, so check it before reading.
  HDITEM* pitem = nullptr;
};
using LPNMHEADER = NMHEADER*;

// ---- progress bar -----------------------------------------------------------
constexpr UINT PBM_SETRANGE = WM_USER + 1;
constexpr UINT PBM_SETPOS = WM_USER + 2;
constexpr UINT PBM_DELTAPOS = WM_USER + 3;
constexpr UINT PBM_SETSTEP = WM_USER + 4;
constexpr UINT PBM_STEPIT = WM_USER + 5;
constexpr UINT PBM_SETRANGE32 = WM_USER + 6;
constexpr UINT PBM_GETRANGE = WM_USER + 7;
constexpr UINT PBM_GETPOS = WM_USER + 8;
constexpr UINT PBM_SETBARCOLOR = WM_USER + 9;
constexpr UINT PBM_SETMARQUEE = WM_USER + 10;
constexpr UINT PBM_SETBKCOLOR = 0x2001;
struct PBRANGE {
  int iLow = 0;
  int iHigh = 0;
};

// ---- status bar -------------------------------------------------------------
constexpr UINT SB_SETTEXTW = WM_USER + 11;
// The same number as PBM_SETSTEP; only the receiving control tells them apart.
constexpr UINT SB_SETPARTS = WM_USER + 4;
// Lies above the low byte, so it can be combined with a part index in one value: part 2 without
// borders is 0x102.
constexpr UINT SBT_NOBORDERS = 0x100u;

