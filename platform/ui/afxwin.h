// Umbrella header: the MFC window names of the window layer (on top of the
// non-window names of platform/base): the window models and, over them,
// the application and the dialogs.
#pragma once
#include "platform/ui/app.h"
#include "platform/ui/dialog.h"
#include "platform/ui/window_models.h"
