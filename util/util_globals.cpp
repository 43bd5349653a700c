#include "util/util_globals.h"

#include "util/spool_lock.h"

CString g_ExchangeVersion;
CString g_TempFolder;
CString g_CurrentDir;
int g_FormatRevision = 0;
int g_ColMsgS7d = 0;

thread_local CString g_LongValueSpoolPath;
thread_local const char16_t* g_LongValueSpooled = u"false";
thread_local CString g_LastExchangeIdText;
thread_local char16_t* g_ValueStringBuffer = nullptr;
thread_local unsigned char* g_ValueBinaryBuffer = nullptr;

std::recursive_mutex& SpoolMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}
