// An off-screen drawing context: drawing goes to a bitmap of the target's
// size and is copied to the target in one step when the context ends, so
// frequent repaints do not flicker. A printer target is drawn on directly.
#pragma once
#include "platform/ui/window_models.h"

class CMemDC : public CDC {
 public:
  explicit CMemDC(CDC* target, const CRect* rect = nullptr);
  ~CMemDC() override;
  CMemDC* operator->() { return this; }
  operator CMemDC*() { return this; }  // NOLINT: as MFC

 private:
  CBitmap m_bitmap;
  CBitmap* m_oldBitmap = nullptr;
  CDC* m_pDC;
  CRect m_rect;
  BOOL m_bMemDC;
};
