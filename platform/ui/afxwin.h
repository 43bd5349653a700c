// Umbrella header: the MFC window names of the window layer (on top of the
// non-window names of platform/base).
#pragma once
#include "platform/base/afx.h"
#include "platform/ui/app.h"
#include "platform/ui/ctrls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/gdi.h"
#include "platform/ui/listctrl.h"
#include "platform/ui/menu.h"
#include "platform/ui/resources.h"
#include "platform/ui/treectrl.h"
#include "platform/ui/windef.h"
#include "platform/ui/wnd.h"
