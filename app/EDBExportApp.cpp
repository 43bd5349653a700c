// The application object; see EDBExportApp.h.
#include "app/EDBExportApp.h"

#include "app/EDBExportDlg.h"
#include "app/test_probe.h"

// The inner block destroys the dialog before StopTestProbe runs, and m_pMainWnd is cleared first
// so it never points at a dead window.
BOOL CEDBExportApp::InitInstance() {
  AfxInitRichEdit2();
  CWinApp::InitInstance();
  AfxEnableControlContainer();
  SetRegistryKey(u"Local AppWizard-Generated Applications");
  StartTestProbe();
  {
    CEDBExportDlg dialog;
    m_pMainWnd = &dialog;
    dialog.DoModal();
    m_pMainWnd = nullptr;
  }
  StopTestProbe();
  return FALSE;
}
