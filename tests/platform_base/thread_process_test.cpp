// The pause gate that stands in for SuspendThread/ResumeThread, and the
// program runner that never goes through a shell.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "common/testdata.h"
#include "platform/base/process.h"
#include "platform/base/registry.h"
#include "platform/base/services.h"
#include "platform/base/thread.h"

TEST(PauseGate, paused_worker_waits_and_resumes) {
  std::atomic<int> passes{0};
  std::atomic<bool> stop{false};
  CWinThread* t = AfxBeginThread([&]() -> UINT {
    while (!stop) {
      PassPausePoint();
      ++passes;
      Sleep(1);
    }
    return 7;
  });
  while (passes < 3) Sleep(1);
  EXPECT_EQ(t->SuspendThread(), 0u);
  Sleep(20);  // let it reach the gate
  const int held = passes;
  Sleep(50);
  EXPECT_LE(passes - held, 1);  // at most the pass already under way
  EXPECT_EQ(t->ResumeThread(), 1u);
  const int resumed_from = passes;
  while (passes < resumed_from + 3) Sleep(1);
  stop = true;
  t->Join();
  EXPECT_EQ(t->ExitCode(), 7u);
  // Suspending a finished worker does nothing.
  EXPECT_EQ(t->SuspendThread(), static_cast<DWORD>(-1));
  EXPECT_FALSE(t->Gate().IsClosed());
}

TEST(ProcessRunner, arguments_with_blanks_and_quotes_arrive_unchanged) {
  const auto dir = tw_test::ScratchDir();
  const std::string out = (dir / "args.txt").string();
  const std::vector<CString> args = {u"-c", u"printf '%s\\n' \"$@\" > \"$0\"", CString::FromUtf8(out),
                                     u"two words", u"it's \"quoted\"", u"$(touch /tmp/tw-pwned); *"};
  int code = -1;
  ASSERT_TRUE(RunProgramAndWait(u"/bin/sh", args, &code));
  EXPECT_EQ(code, 0);
  std::ifstream in(out);
  std::string a, b, c;
  std::getline(in, a);
  std::getline(in, b);
  std::getline(in, c);
  EXPECT_EQ(a, "two words");
  EXPECT_EQ(b, "it's \"quoted\"");
  EXPECT_EQ(c, "$(touch /tmp/tw-pwned); *");
  EXPECT_FALSE(RunProgramAndWait(u"/nonexistent/program", {}, &code));
  ASSERT_TRUE(RunProgramAndWait(u"false", {}, &code));
  EXPECT_EQ(code, 1);
}

TEST(Services, scripted_double_answers_and_records) {
  ScriptedServices scripted;
  SetServices(&scripted);
  scripted.QueueAnswer(IDNO);
  EXPECT_EQ(MessageBox(nullptr, u"Are you sure?", u"Caption", MB_YESNO | MB_ICONQUESTION), IDNO);
  EXPECT_EQ(AfxMessageBox(u"Done"), IDOK);
  ASSERT_EQ(scripted.Messages().size(), 2u);
  EXPECT_EQ(scripted.Messages()[0].caption, u"Caption");
  CString path;
  EXPECT_FALSE(Services().PickFolder(u"t", u"", path));
  SetServices(nullptr);
}

TEST(Registry, answers_as_a_32bit_outlook_machine_and_can_be_told_otherwise) {
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Outlook.exe", 0,
                         KEY_READ, &key), ERROR_SUCCESS);
  char16_t buffer[260];
  DWORD size = sizeof buffer;
  ASSERT_EQ(RegQueryValueEx(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size), ERROR_SUCCESS);
  DWORD type = 99;
  ASSERT_TRUE(GetBinaryType(buffer, &type));
  EXPECT_EQ(type, SCS_32BIT_BINARY);
  RegCloseKey(key);
  RegistryAnswers answers = GetRegistryAnswers();
  const RegistryAnswers saved = answers;
  answers.outlook_installed = false;
  SetRegistryAnswers(answers);
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Outlook.exe", 0,
                         KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  SetRegistryAnswers(saved);
}
