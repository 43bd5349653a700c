#include "controls/Explorer1.h"

BOOL CExplorer1::Create(LPCTSTR, LPCTSTR window_name, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                        void*) {
  return CreateControl(kClassId, window_name, style, rect, parent, id);
}

void CExplorer1::Navigate(LPCTSTR url, void*, void*, void*, void*) {
  BrowserNavigate(url ? CString(url) : CString());
}
