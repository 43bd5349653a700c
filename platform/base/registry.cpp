// The registry stand-in; see registry.h.
#include "platform/base/registry.h"

#include <cstring>
#include <mutex>

struct RegistryKey {
  int root;       // 0 HKCR, 1 HKCU, 2 HKLM; -1 an opened key
  int which = 0;  // opened keys: 1 Outlook app path, 2 MAPI profiles
};

namespace {
RegistryKey g_hkcr{0}, g_hkcu{1}, g_hklm{2};
std::mutex g_mutex;
RegistryAnswers g_answers;

const char16_t kOutlookAppPath[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Outlook.exe";
const char16_t kProfiles[] = u"Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows Messaging Subsystem\\Profiles";
}  // namespace

const HKEY HKEY_CLASSES_ROOT = &g_hkcr;
const HKEY HKEY_CURRENT_USER = &g_hkcu;
const HKEY HKEY_LOCAL_MACHINE = &g_hklm;

LSTATUS RegOpenKeyEx(HKEY root, LPCTSTR sub_key, DWORD, REGSAM, HKEY* result) {
  if (!result) return ERROR_ACCESS_DENIED;
  *result = nullptr;
  if (!sub_key) return ERROR_FILE_NOT_FOUND;
  std::lock_guard<std::mutex> lock(g_mutex);
  const CString key(sub_key);
  if (root == HKEY_LOCAL_MACHINE && key.CompareNoCase(kOutlookAppPath) == 0 && g_answers.outlook_installed) {
    *result = new RegistryKey{-1, 1};
    return ERROR_SUCCESS;
  }
  if (root == HKEY_CURRENT_USER && key.CompareNoCase(kProfiles) == 0 && g_answers.outlook_installed) {
    *result = new RegistryKey{-1, 2};
    return ERROR_SUCCESS;
  }
  return ERROR_FILE_NOT_FOUND;
}

LSTATUS RegQueryValueEx(HKEY key, LPCTSTR name, DWORD*, DWORD* type, BYTE* data, DWORD* size_in_bytes) {
  if (!key || key->root != -1 || key->which != 1) return ERROR_FILE_NOT_FOUND;
  if (name && *name) return ERROR_FILE_NOT_FOUND;
  std::lock_guard<std::mutex> lock(g_mutex);
  const CString& value = g_answers.outlook_path;
  const DWORD needed = static_cast<DWORD>((value.GetLength() + 1) * 2);
  if (type) *type = REG_SZ;
  if (!size_in_bytes) return data ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
  if (!data) { *size_in_bytes = needed; return ERROR_SUCCESS; }
  if (*size_in_bytes < needed) { *size_in_bytes = needed; return ERROR_MORE_DATA; }
  std::memcpy(data, value.GetString(), needed);
  *size_in_bytes = needed;
  return ERROR_SUCCESS;
}

LSTATUS RegQueryInfoKey(HKEY key, DWORD* sub_key_count) {
  if (!key || key->root != -1) return ERROR_FILE_NOT_FOUND;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (sub_key_count) *sub_key_count = key->which == 2 ? static_cast<DWORD>(g_answers.mapi_profiles.size()) : 0;
  return ERROR_SUCCESS;
}

LSTATUS RegEnumKeyEx(HKEY key, DWORD index, CString& name) {
  if (!key || key->root != -1 || key->which != 2) return ERROR_NO_MORE_ITEMS;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (index >= g_answers.mapi_profiles.size()) return ERROR_NO_MORE_ITEMS;
  name = g_answers.mapi_profiles[index];
  return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY key) {
  if (key && key->root == -1) delete key;
  return ERROR_SUCCESS;
}

BOOL GetBinaryType(LPCTSTR application_path, DWORD* binary_type) {
  if (!application_path || !binary_type) return FALSE;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_answers.outlook_installed || CString(application_path).CompareNoCase(g_answers.outlook_path) != 0)
    return FALSE;
  *binary_type = g_answers.outlook_64bit ? SCS_64BIT_BINARY : SCS_32BIT_BINARY;
  return TRUE;
}

void SetRegistryAnswers(const RegistryAnswers& answers) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_answers = answers;
}

RegistryAnswers GetRegistryAnswers() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_answers;
}
