// The application object: prepares the controls, runs the main window
// modally and ends the program when it ends.
#pragma once
#include "platform/ui/afxwin.h"

class CEDBExportApp : public CWinApp {
 public:
  CEDBExportApp() = default;
  ~CEDBExportApp() override = default;
  // Runs the main dialog; returns FALSE once it has ended, so the
  // application ends.
  BOOL InitInstance() override;
};
