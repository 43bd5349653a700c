// Test-only settings from the environment; see test_hooks.h.
#include "app/test_hooks.h"

#include <cstdlib>

const char* TestHookSetting(const char* name) {
#if TARNWELL_TEST_HOOKS
  return std::getenv(name);
#else
  (void)name;
  return nullptr;
#endif
}
