// The model of a browser window ("WebBrowser"): the address asked for last,
// its generation and the pages loaded, kept in the window's BrowserModel. A
// navigation is a model change like any other; the wx layer's browser view
// (browser.cpp) loads the address when it syncs. No wx here.
#include "platform/ui/view_internal.h"
#include "platform/ui/wnd.h"

BOOL CWnd::CreateControl(LPCTSTR, LPCTSTR window_name, DWORD style, const RECT& rect, CWnd* parent,
                         UINT id) {
  m_className = u"WebBrowser";
  return CreateEx(0, u"WebBrowser", window_name, style | WS_CHILD, rect, parent, id);
}

BOOL CWnd::BrowserNavigate(const CString& url) {
  {
    std::lock_guard lock(m_lock);
    if (!m_browser) m_browser = std::make_unique<BrowserModel>();
    m_browser->url = url;
    ++m_browser->generation;
  }
  RequestViewSync(kSyncBrowser);
  return TRUE;
}

CString CWnd::GetBrowserLocation(unsigned long long* generation) const {
  std::lock_guard lock(m_lock);
  if (generation) *generation = m_browser ? m_browser->generation : 0;
  return m_browser ? m_browser->url : CString();
}

CWnd::BrowserModel* CWnd::EnsureBrowserModel() {
  std::lock_guard lock(m_lock);
  if (!m_browser) m_browser = std::make_unique<BrowserModel>();
  return m_browser.get();
}

void CWnd::RecordBrowserLoaded(const CString& url) {
  std::lock_guard lock(m_lock);
  if (!m_browser) return;
  m_browser->loaded_url = url;
  m_browser->loaded.fetch_add(1);
}

int CWnd::GetBrowserLoadedCount() const {
  std::lock_guard lock(m_lock);
  return m_browser ? m_browser->loaded.load() : 0;
}

CString CWnd::GetBrowserLoadedUrl() const {
  std::lock_guard lock(m_lock);
  return m_browser ? m_browser->loaded_url : CString();
}
