// The services the program asks of the desktop: message boxes, file and
// folder pickers, opening a file or web address, ending the process. One
// interface, installed once: the window layer installs its wx version, tests
// a scripted double so that nothing blocks.
#pragma once
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/base/CString.h"

// Message box styles and answers (Windows values).
constexpr UINT MB_OK = 0x0;
constexpr UINT MB_OKCANCEL = 0x1;
constexpr UINT MB_ABORTRETRYIGNORE = 0x2;
constexpr UINT MB_YESNOCANCEL = 0x3;
constexpr UINT MB_YESNO = 0x4;
constexpr UINT MB_RETRYCANCEL = 0x5;
constexpr UINT MB_ICONHAND = 0x10;
constexpr UINT MB_ICONERROR = 0x10;
constexpr UINT MB_ICONSTOP = 0x10;
constexpr UINT MB_ICONQUESTION = 0x20;
constexpr UINT MB_ICONEXCLAMATION = 0x30;
constexpr UINT MB_ICONWARNING = 0x30;
constexpr UINT MB_ICONASTERISK = 0x40;
constexpr UINT MB_ICONINFORMATION = 0x40;
constexpr UINT MB_DEFBUTTON2 = 0x100;
constexpr UINT MB_APPLMODAL = 0x0;
constexpr UINT MB_SYSTEMMODAL = 0x1000;
constexpr UINT MB_TASKMODAL = 0x2000;
constexpr UINT MB_SETFOREGROUND = 0x10000;
constexpr UINT MB_TOPMOST = 0x40000;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

struct FilePickerRequest {
  bool save = false;             // save dialog instead of open
  CString title;
  CString initial_folder;
  CString initial_name;
  CString filter;                // Windows form: "EDB Files (*.edb)|*.edb|All Files (*.*)|*.*||"
};

class IServices {
 public:
  virtual ~IServices() = default;
  // Shows a message box; returns the button (IDOK, IDYES, ...). `owner` is
  // an opaque window or nullptr.
  virtual int MessageBox(const CString& text, const CString& caption, UINT style, void* owner) = 0;
  // Returns true and the chosen path, or false when the user cancelled.
  virtual bool PickFile(const FilePickerRequest& request, CString& path) = 0;
  virtual bool PickFolder(const CString& title, const CString& initial_folder, CString& path) = 0;
  // Opens a local file (help file, output folder) or web address with the
  // desktop's handler; true when a handler took it.
  virtual bool OpenDocument(const CString& path_or_url) = 0;
  // Ends the program (the main window's Exit). The default ends the process.
  virtual void EndProcess(int code) = 0;
};

// The installed services (a scripted double answering IDOK/no picks when
// nothing was installed).
IServices& Services();
// Installs `services` (not owned; nullptr restores the default double).
void SetServices(IServices* services);

// A double for tests: answers from a queue (when empty: IDYES for yes/no
// boxes, else IDOK; pickers cancel), records
// every call, never blocks.
class ScriptedServices : public IServices {
 public:
  struct Shown {
    CString text;
    CString caption;
    UINT style = 0;
  };
  void QueueAnswer(int answer);
  void QueueFile(const CString& path);      // empty: cancel
  void QueueFolder(const CString& path);    // empty: cancel
  std::vector<Shown> Messages() const;
  std::vector<CString> Opened() const;
  int EndCalls() const;
  int LastExitCode() const;

  int MessageBox(const CString& text, const CString& caption, UINT style, void* owner) override;
  bool PickFile(const FilePickerRequest& request, CString& path) override;
  bool PickFolder(const CString& title, const CString& initial_folder, CString& path) override;
  bool OpenDocument(const CString& path_or_url) override;
  void EndProcess(int code) override;

 private:
  mutable std::mutex mutex_;
  std::deque<int> answers_;
  std::deque<CString> files_;
  std::deque<CString> folders_;
  std::vector<Shown> shown_;
  std::vector<CString> opened_;
  int end_calls_ = 0;
  int exit_code_ = 0;
};

// MFC-style entry points over Services().
int AfxMessageBox(LPCTSTR text, UINT style = MB_OK);
int MessageBox(void* owner, LPCTSTR text, LPCTSTR caption, UINT style);
