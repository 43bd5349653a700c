#include "platform/ui/resources.h"

#include <atomic>

namespace tw_ui {
namespace {
std::atomic<const ResourceProvider*> g_provider{nullptr};
}

void SetResourceProvider(const ResourceProvider* provider) { g_provider.store(provider); }

const DlgTemplate* FindDialogTemplate(UINT id) {
  const ResourceProvider* p = g_provider.load();
  return p && p->dialog ? p->dialog(id) : nullptr;
}
const MenuTemplate* FindMenuTemplate(UINT id) {
  const ResourceProvider* p = g_provider.load();
  return p && p->menu ? p->menu(id) : nullptr;
}
const ImageData* FindImage(UINT id) {
  const ResourceProvider* p = g_provider.load();
  return p && p->image ? p->image(id) : nullptr;
}
const char16_t* FindStringResource(UINT id) {
  const ResourceProvider* p = g_provider.load();
  return p && p->string ? p->string(id) : nullptr;
}
}  // namespace tw_ui
