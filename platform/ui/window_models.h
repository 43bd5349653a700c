// The window models: the MFC window names that code without a display may
// use (windows, controls, menus, fonts and drawing contexts, tree handles
// and the window-system constants), all in tw_platform_ui_model. The
// application, the dialogs and the wx views are afxwin.h's other headers
// (tw_platform_ui).
#pragma once
#include "platform/base/afx.h"
#include "platform/ui/ctrls.h"
#include "platform/ui/gdi.h"
#include "platform/ui/listctrl.h"
#include "platform/ui/menu.h"
#include "platform/ui/resources.h"
#include "platform/ui/treectrl.h"
#include "platform/ui/windef.h"
#include "platform/ui/wnd.h"
