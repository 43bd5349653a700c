// The application object and the start of the user interface: CWinApp, the
// wx application underneath, and the wx versions of the dispatcher and the
// services (message boxes, pickers, opening documents, ending the process).
#pragma once
#include "platform/base/dispatcher.h"
#include "platform/base/services.h"
#include "platform/ui/ctrls.h"

class CWinApp {
 public:
  CWinApp();
  virtual ~CWinApp();
  virtual BOOL InitInstance() { return TRUE; }
  virtual int ExitInstance() { return 0; }
  void SetRegistryKey(LPCTSTR) {}
  HICON LoadIcon(UINT id) const { return LoadIconResource(id); }
  CWnd* m_pMainWnd = nullptr;
};
CWinApp* AfxGetApp();
inline void AfxEnableControlContainer() {}
inline BOOL AfxInitRichEdit2() { return TRUE; }
inline BOOL AfxOleInit() { return TRUE; }

namespace tw_ui {

// Starts wx (a display must exist) and installs the wx dispatcher and
// services. Returns false when no display can be opened.
bool StartGui(int& argc, char** argv);
// Undoes StartGui (restores the in-thread dispatcher and default services).
void StopGui();
// Runs the application: StartGui, InitInstance (which runs the main dialog
// modally), ExitInstance, StopGui. Returns the process exit code.
int RunApp(int argc, char** argv);
// Handles pending user-interface events for up to `ms` milliseconds, or
// until `done` returns true (tests).
bool PumpEvents(int ms, const std::function<bool()>& done = nullptr);

// The wx message-dialog style for a Windows message-box style: the buttons
// and icon asked for, and always on top (GTK has no system-modal boxes).
long WxMessageBoxStyle(UINT style);

class WxDispatcher : public IUiDispatcher {
 public:
  void Post(std::function<void()> update) override;
  void Invoke(const std::function<void()>& call) override;
  bool IsUiThread() const override;
};

class WxServices : public IServices {
 public:
  int MessageBox(const CString& text, const CString& caption, UINT style, void* owner) override;
  bool PickFile(const FilePickerRequest& request, CString& path) override;
  bool PickFolder(const CString& title, const CString& initial_folder, CString& path) override;
  bool OpenDocument(const CString& path_or_url) override;
  void EndProcess(int code) override;
};

}  // namespace tw_ui
