// Test-only settings from the environment; see test_hooks.h.
#include "app/test_hooks.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/base/thread.h"

// Turns environment variables into test settings; in a build without the hooks the lookup is null,
// so TestPreviewHold hands back an empty function and the count of held previews stays zero.
const char* TestHookSetting(const char* name) {
#if TARNWELL_TEST_HOOKS
  return std::getenv(name);
#else
  (void)name;
  return nullptr;
#endif
}

namespace {
std::atomic<int> g_previews_held{0};
}  // namespace

std::function<void()> TestPreviewHold() {
  const char* file = TestHookSetting("TARNWELL_TEST_PREVIEW_HOLD");
  if (!file || !*file) return nullptr;
  // The path is copied because the function runs later, when the pointer from getenv may no longer
  // hold.
  return [path = std::string(file)] {
    g_previews_held.fetch_add(1);
    std::error_code ec;
    for (int waited_ms = 0; waited_ms < 600000 && std::filesystem::exists(path, ec); waited_ms += 10) {
      try {
        PassPausePoint();
      } catch (const WorkerStopRequested&) {
        // Leaving the loop instead of letting the exception out makes sure the count is lowered
        // below.
        break;  // the preview's own pause point ends it
      }
      Sleep(10);
    }
    g_previews_held.fetch_sub(1);
  };
}

int TestPreviewsHeld() { return g_previews_held.load(); }
