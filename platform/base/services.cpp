// Services interface and its scripted double; see services.h.
#include "platform/base/services.h"

#include <atomic>

namespace {

ScriptedServices& DefaultServices() {
  static ScriptedServices services;
  return services;
}

std::atomic<IServices*> g_services{nullptr};

}  // namespace

IServices& Services() {
  IServices* s = g_services.load();
  return s ? *s : DefaultServices();
}

void SetServices(IServices* services) { g_services.store(services); }

void ScriptedServices::QueueAnswer(int answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  answers_.push_back(answer);
}
void ScriptedServices::QueueFile(const CString& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  files_.push_back(path);
}
void ScriptedServices::QueueFolder(const CString& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  folders_.push_back(path);
}
std::vector<ScriptedServices::Shown> ScriptedServices::Messages() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return shown_;
}
std::vector<CString> ScriptedServices::Opened() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return opened_;
}
int ScriptedServices::EndCalls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return end_calls_;
}
int ScriptedServices::LastExitCode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return exit_code_;
}

int ScriptedServices::MessageBox(const CString& text, const CString& caption, UINT style, void*) {
  std::lock_guard<std::mutex> lock(mutex_);
  shown_.push_back({text, caption, style});
  if (answers_.empty()) return (style & 0xF) == MB_YESNO || (style & 0xF) == MB_YESNOCANCEL ? IDYES : IDOK;
  const int answer = answers_.front();
  answers_.pop_front();
  return answer;
}

bool ScriptedServices::PickFile(const FilePickerRequest&, CString& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (files_.empty()) return false;
  path = files_.front();
  files_.pop_front();
  return !path.IsEmpty();
}

bool ScriptedServices::PickFolder(const CString&, const CString&, CString& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (folders_.empty()) return false;
  path = folders_.front();
  folders_.pop_front();
  return !path.IsEmpty();
}

bool ScriptedServices::OpenDocument(const CString& path_or_url) {
  std::lock_guard<std::mutex> lock(mutex_);
  opened_.push_back(path_or_url);
  return true;
}

void ScriptedServices::EndProcess(int code) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++end_calls_;
  exit_code_ = code;
}

int AfxMessageBox(LPCTSTR text, UINT style) {
  return Services().MessageBox(CString(text), CString(u"Tarnwell Exchange Recovery"), style, nullptr);
}

int MessageBox(void* owner, LPCTSTR text, LPCTSTR caption, UINT style) {
  return Services().MessageBox(CString(text), CString(caption), style, owner);
}
