// The simple controls: CButton, CStatic, CEdit, CRichEditCtrl, CComboBox,
// CProgressCtrl, CStatusBarCtrl/CStatusBar and CImageList. Models first (see
// wnd.h); the widgets are views.
#pragma once
#include <vector>
#include "platform/ui/gdi.h"
#include "platform/ui/resources.h"
#include "platform/ui/wnd.h"

class CButton : public CWnd {
 public:
  CButton() { m_className = u"Button"; }
  BOOL Create(LPCTSTR caption, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CWnd::Create(u"Button", caption, style, rect, parent, id);
  }
  int GetCheck() const;
  void SetCheck(int check);
  // A click as the user makes it: BN_CLICKED to the parent.
  void Click();

 protected:
  // The view's part of the sync (ctrls_view.cpp, in the wx layer).
  friend class tw_ui::WxViews;
  void ApplyButtonSync(unsigned bits);
  int m_check = 0;
};

class CStatic : public CWnd {
 public:
  CStatic() { m_className = u"Static"; }
  BOOL Create(LPCTSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id = 0xFFFF) {
    return CWnd::Create(u"Static", text, style, rect, parent, id);
  }
};

class CEdit : public CWnd {
 public:
  CEdit() { m_className = u"Edit"; }
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CWnd::Create(u"Edit", u"", style, rect, parent, id);
  }
  void SetSel(int, int, BOOL = FALSE) {}
  void ReplaceSel(LPCTSTR text, BOOL = FALSE);
  void SetReadOnly(BOOL read_only = TRUE) { ModifyStyle(read_only ? 0 : ES_READONLY, read_only ? ES_READONLY : 0); }
};

class CRichEditCtrl : public CEdit {
 public:
  CRichEditCtrl() { m_className = u"RichEdit20W"; }
};

class CComboBox : public CWnd {
 public:
  CComboBox() { m_className = u"ComboBox"; }
  int AddString(LPCTSTR text);
  int GetCount() const;
  int GetCurSel() const;
  int SetCurSel(int index);
  void GetLBText(int index, CString& text) const;
  void ResetContent();
  // A choice as the user makes it: CBN_SELCHANGE to the parent.
  void Choose(int index);

 protected:
  // The view's part of the sync (ctrls_view.cpp, in the wx layer).
  friend class tw_ui::WxViews;
  void ApplyComboSync(unsigned bits);
  std::vector<CString> m_items;
  int m_cur = -1;
};

// The standard progress bar: range, position and step in the model; the
// range setters accept 32-bit bounds (see SetRange).
class CProgressCtrl : public CWnd {
 public:
  CProgressCtrl() { m_className = u"msctls_progress32"; }
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CWnd::Create(u"msctls_progress32", u"", style, rect, parent, id);
  }
  // Bounds that fit 16 bits go as PBM_SETRANGE, larger ones as
  // PBM_SETRANGE32, so a range of more than 65,535 records does not wrap.
  void SetRange(int lower, int upper);
  void SetRange32(int lower, int upper);
  void GetRange(int& lower, int& upper);
  int SetPos(int pos);
  int GetPos();
  int OffsetPos(int delta);
  int SetStep(int step);
  int StepIt();
  COLORREF SetBarColor(COLORREF colour);
  COLORREF SetBkColor(COLORREF colour);
  BOOL SetMarquee(BOOL on, int interval_ms);

  LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam) override;

 protected:
  // The view's part of the sync (ctrls_view.cpp, in the wx layer).
  friend class tw_ui::WxViews;
  void ApplyProgressSync(unsigned bits);
  int m_pos = 0, m_lower = 0, m_upper = 100, m_step = 10;
};

// Status bar: a plain child that keeps itself along the bottom edge of its
// parent (any move puts it back there), with parts and their texts.
class CStatusBarCtrl : public CWnd {
 public:
  static constexpr int kHeight = 22;
  CStatusBarCtrl() { m_className = u"msctls_statusbar32"; }
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
  // Right edges of the parts in pixels; -1 is the right edge of the bar.
  BOOL SetParts(int count, const int* right_edges);
  int GetParts(int count, int* right_edges) const;
  BOOL SetText(LPCTSTR text, int part, int type = 0);
  CString GetText(int part, int* type = nullptr) const;
  BOOL GetRect(int part, LPRECT rect) const;
  bool IsOwnerPainted() const override { return true; }
  void OnPaint() override;

 protected:
  void AdjustMoveRect(CRect& rect) override;
  static void AdjustMoveRectFor(CWnd* parent, CRect& rect);
  std::vector<int> m_edges;
  std::vector<CString> m_texts;
};

class CStatusBar : public CStatusBarCtrl {
 public:
  BOOL SetPaneText(int index, LPCTSTR text, BOOL = TRUE) { return SetText(text, index); }
  CString GetPaneText(int index) const { return GetText(index); }
  void GetPaneText(int index, CString& text) const { text = GetText(index); }
};

// Image list: images of one size as pixels (0xAARRGGBB).
using HICON = const tw_ui::ImageData*;
constexpr UINT ILC_COLOR8 = 0x8u;
constexpr UINT ILC_COLOR24 = 0x18u;
constexpr UINT ILC_COLOR32 = 0x20u;
constexpr UINT ILC_MASK = 0x1u;

class CImageList {
 public:
  CImageList() = default;
  BOOL Create(int cx, int cy, UINT flags, int initial, int grow);
  // From a bitmap strip resource: images of width cx, mask colour turned
  // transparent.
  BOOL Create(UINT bitmap_id, int cx, int grow, COLORREF mask);
  int Add(HICON icon);
  int Add(const tw_ui::ImageData& image, COLORREF mask = CLR_NONE);
  int GetImageCount() const { return static_cast<int>(images_.size()); }
  CSize GetImageSize() const { return CSize(cx_, cy_); }
  BOOL DeleteImageList() { images_.clear(); created_ = false; return TRUE; }
  bool IsCreated() const { return created_; }
  const tw_ui::ImageData& Image(int index) const { return images_.at(static_cast<size_t>(index)); }
  // Bumped on every change, so views know when to rebuild.
  int Generation() const { return generation_; }

 private:
  int cx_ = 16, cy_ = 16;
  bool created_ = false;
  int generation_ = 0;
  std::vector<tw_ui::ImageData> images_;
};

// Loads an icon resource (the image data itself; nothing to free).
HICON LoadIconResource(UINT id);
