#include "controls/MemDC.h"

CMemDC::CMemDC(CDC* target, const CRect* rect) : m_pDC(target) {
  m_bMemDC = target && !target->IsPrinting();
  if (rect) m_rect = *rect;
  else if (target) target->GetClipBox(&m_rect);
  if (m_bMemDC) {
    CreateCompatibleDC(target);
    m_bitmap.CreateCompatibleBitmap(target, m_rect.Width(), m_rect.Height());
    SetWindowOrg(m_rect.left, m_rect.top);
    m_oldBitmap = SelectObject(&m_bitmap);
    SetMapMode(target->GetMapMode());
    SetWindowExt(target->GetWindowExt());
    SetViewportExt(target->GetViewportExt());
  } else if (target) {
    m_bPrinting = target->m_bPrinting;
    m_hDC = target->m_hDC;
  }
  // Our windows are drawn over a dialog's face colour.
  FillSolidRect(&m_rect, GetSysColor(COLOR_BTNFACE));
}

CMemDC::~CMemDC() {
  if (m_bMemDC) {
    if (m_pDC) m_pDC->BitBlt(m_rect.left, m_rect.top, m_rect.Width(), m_rect.Height(), this, m_rect.left,
                             m_rect.top, SRCCOPY);
    SelectObject(m_oldBitmap);
    DeleteDC();
  } else {
    m_hDC = nullptr;
  }
}
