#include "platform/base/dispatcher.h"

#include <atomic>

namespace {
std::atomic<IUiDispatcher*> g_dispatcher{nullptr};
InThreadDispatcher& DefaultDispatcher() {
  static InThreadDispatcher dispatcher;
  return dispatcher;
}
}  // namespace

IUiDispatcher& UiDispatcher() {
  IUiDispatcher* d = g_dispatcher.load();
  return d ? *d : DefaultDispatcher();
}

void SetUiDispatcher(IUiDispatcher* dispatcher) { g_dispatcher.store(dispatcher); }
