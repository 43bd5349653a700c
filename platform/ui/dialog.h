// CDialog: a window built from a dialog template (res/), with data exchange,
// OK/Cancel, an optional menu bar, and a modal run. On screen it is a wx
// frame (so that it can carry a menu bar) made modal by its own event loop.
// Without a display CreateHeadless builds the same models, so dialogs can be
// driven by tests.
#pragma once
#include <memory>
#include "platform/ui/ctrls.h"
#include "platform/ui/menu.h"

class wxGUIEventLoop;
class wxScrolledWindow;
class wxFrame;

class CDataExchange {
 public:
  CDataExchange(CWnd* dialog, BOOL save) : m_bSaveAndValidate(save), m_pDlgWnd(dialog) {}
  BOOL m_bSaveAndValidate;
  CWnd* m_pDlgWnd;
};

// Binds a member control to the template item with this id.
void DDX_Control(CDataExchange* dx, int id, CWnd& control);
void DDX_Text(CDataExchange* dx, int id, CString& value);
void DDX_Check(CDataExchange* dx, int id, int& value);

class CDialog : public CWnd {
 public:
  explicit CDialog(UINT template_id = 0, CWnd* parent = nullptr);
  ~CDialog() override;

  // Runs the dialog modally; returns the EndDialog result, or -1 when it
  // cannot be shown (no template, no display).
  virtual INT_PTR DoModal();
  // Modeless: creates and shows the dialog.
  BOOL Create(UINT template_id, CWnd* parent = nullptr);
  // Builds the models from the template, exchanges data and runs
  // OnInitDialog without any widget (tests, no display).
  BOOL CreateHeadless(UINT template_id = 0);
  virtual BOOL OnInitDialog();
  virtual void OnOK();
  virtual void OnCancel();
  virtual void DoDataExchange(CDataExchange*) {}
  BOOL UpdateData(BOOL save = TRUE);
  void EndDialog(int result);
  BOOL OnCommand(WPARAM wparam, LPARAM lparam) override;
  BOOL OnEraseBkgnd(CDC*) override { return FALSE; }
  // The smallest client size the user can resize the dialog to (what
  // Windows asks of WM_GETMINMAXINFO); 0 x 0, the default, sets none.
  void SetMinClientSize(CSize size);
  // A resizable dialog larger than the display's work area is shrunk to it
  // (as an ordinary resize, so it runs after OnInitDialog has laid the
  // dialog out) and moved inside it. A dialog of fixed size that does not
  // fit keeps its layout in a scrollable client area as large as the work
  // area leaves room for, and is moved inside it. DoModal calls it once
  // OnInitDialog has returned; a dialog that shows itself before then
  // calls it itself.
  void FitToDisplay();
  // Whether the client area scrolls (a fixed-size dialog larger than its
  // display's work area).
  bool IsClientScrollable() const { return m_viewport != nullptr; }
  CSize GetMinClientSize() const { return m_minClientSize; }
  // The window the dialog's frame is transient for: its parent, or the
  // application's main window for a dialog made without one (as Windows
  // owns such a dialog by the main window); null for the main window.
  CWnd* GetOwnerWindow() const;
  // The running modal loop's state (for tests).
  bool IsModalRunning() const { return m_loop != nullptr; }
  INT_PTR GetResult() const { return m_result; }

 protected:
  wxWindow* CreateViewWindow(wxWindow* parent_view) override;
  wxWindow* GetViewContainer() const override { return m_panel; }
  void ApplyViewSync(unsigned bits) override;
  BOOL BuildFromTemplate();
  void RefreshMenuStates();
  void HandleFrameResize();

  UINT m_nIDTemplate;
  CWnd* m_pParentWnd;
  std::unique_ptr<CMenu> m_templateMenu;
  wxGUIEventLoop* m_loop = nullptr;
  INT_PTR m_result = -1;
  bool m_ended = false;
  // Gives the frame the client size that shows `content`: all of it, or
  // as much as the work area leaves room for when the client area scrolls.
  void SizeFrameToContent(wxFrame* frame, CSize content);
  void KeepMinClientSize(wxFrame* frame);
  wxWindow* m_panel = nullptr;  // client area widget: the template's layout
  // Holds the client area widget when it scrolls; null otherwise.
  wxScrolledWindow* m_viewport = nullptr;
  CSize m_minClientSize{0, 0};
};
