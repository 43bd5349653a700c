// A read-only registry with the answers the program asks for: whether
// Outlook is installed (its "App Paths" key), its bitness, and the MAPI
// profiles key. By default it answers as a machine with our Outlook
// stand-in installed at 32 bits; tests can make it answer otherwise.
#pragma once
#include <vector>

#include "platform/base/CString.h"

using HKEY = struct RegistryKey*;
using REGSAM = DWORD;
using LSTATUS = LONG;

extern const HKEY HKEY_CLASSES_ROOT;
extern const HKEY HKEY_CURRENT_USER;
extern const HKEY HKEY_LOCAL_MACHINE;

constexpr LONG ERROR_SUCCESS = 0;
constexpr LONG ERROR_FILE_NOT_FOUND = 2;
constexpr LONG ERROR_ACCESS_DENIED = 5;
constexpr LONG ERROR_MORE_DATA = 234;
constexpr LONG ERROR_NO_MORE_ITEMS = 259;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr DWORD REG_SZ = 1;

LSTATUS RegOpenKeyEx(HKEY root, LPCTSTR sub_key, DWORD options, REGSAM access, HKEY* result);
// Reads a string value; `name` nullptr or "" is the key's default value.
// `data` receives UTF-16 units; sizes are in bytes, as on Windows.
LSTATUS RegQueryValueEx(HKEY key, LPCTSTR name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size_in_bytes);
LSTATUS RegQueryInfoKey(HKEY key, DWORD* sub_key_count);
LSTATUS RegEnumKeyEx(HKEY key, DWORD index, CString& name);
LSTATUS RegCloseKey(HKEY key);

// GetBinaryType answers.
constexpr DWORD SCS_32BIT_BINARY = 0;
constexpr DWORD SCS_64BIT_BINARY = 6;
BOOL GetBinaryType(LPCTSTR application_path, DWORD* binary_type);

// Test controls.
struct RegistryAnswers {
  bool outlook_installed = true;
  bool outlook_64bit = false;
  CString outlook_path = u"/usr/lib/tarnwell/outlook/OUTLOOK.EXE";
  std::vector<CString> mapi_profiles = {u"Outlook"};
};
void SetRegistryAnswers(const RegistryAnswers& answers);
RegistryAnswers GetRegistryAnswers();
