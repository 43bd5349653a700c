#include "util/status_page.h"

#include <ctime>
#include <random>
#include <string>

#include "platform/base/paths.h"
#include "util/util_globals.h"

CString g_StatusPagePath;
CString g_StatusHtml;
CFile g_StatusPageFile;

const char16_t kStatusPageRecoveryStarted[] =
    u"<div align=\"center\"><br><br><h1 >Recovery Started! Please wait for completion...</h1><br><br> </div>";
const char16_t kStatusPagePleaseWait[] =
    u"<div align=\"center\"><br><br><h1 >Please wait...</h1><br><h3>Scanning process started<h3><br></div>";
const char16_t kStatusPageAnalysisCompleted[] =
    u"<div align=\"center\"><br><br><h1 >Analysis Completed ...</h1><br><br></div>";
const char16_t kStatusPageStoppedByUser[] =
    u"<div align=\"center\"><br><br><h1 >Process stoped by user ...</h1><br><br></div>";
const char16_t kStatusPageResumedByUser[] =
    u"<div align=\"center\"><br><br><h1 >Process resume by user ...</h1><br><br></div>";
const char16_t kStatusPageBlank[] = u"   ";

std::mutex& StatusPageMutex() {
  static std::mutex mutex;
  return mutex;
}

namespace {

// A number from 0 to 32767 drawn from a generator seeded with the current
// second, so two pages within one second share a name.
int PageNumber() {
  std::minstd_rand generator(static_cast<unsigned>(std::time(nullptr)));
  return static_cast<int>(generator() % 32768);
}

}  // namespace

CString WriteStatusHtml(const CString& /*path*/, const CString& html) {
  std::string bytes;
  for (char16_t unit : html.str()) {
    if (unit == 0) break;
    if (unit > 0xFF) continue;
    if (unit == u'\n') bytes += '\r';
    bytes += static_cast<char>(unit);
  }
  std::lock_guard<std::mutex> lock(StatusPageMutex());
  CString name;
  name.Format(u"temp%d.html", PageNumber());
  g_StatusPagePath = PathJoin(WritableFolderOr(g_CurrentDir), name);
  if (FILE* file = std::fopen(g_StatusPagePath.ToUtf8().c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }
  return g_StatusPagePath;
}

CString WriteCurrentStatusPage(const CString& html, bool* written) {
  std::string bytes;
  for (char16_t unit : html.str()) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  std::lock_guard<std::mutex> lock(StatusPageMutex());
  const bool opened = g_StatusPageFile.Open(g_StatusPagePath, CFile::modeCreate | CFile::modeWrite);
  if (opened) {
    g_StatusPageFile.Write(bytes.data(), static_cast<UINT>(bytes.size()));
    g_StatusPageFile.Close();
  }
  if (written) *written = opened;
  return g_StatusPagePath;
}

CString GetStatusPagePath() {
  std::lock_guard<std::mutex> lock(StatusPageMutex());
  return g_StatusPagePath;
}

void SetStatusPagePath(const CString& path) {
  std::lock_guard<std::mutex> lock(StatusPageMutex());
  g_StatusPagePath = path;
}
