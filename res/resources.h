// The program's resources as data. InstallResources() makes them the
// window layer's resources; call it once at start-up (the program, tests).
#pragma once
#include "platform/ui/resources.h"
#include "res/resource.h"

namespace tw_res {
void InstallResources();
}  // namespace tw_res
