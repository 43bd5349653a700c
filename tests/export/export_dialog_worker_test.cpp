// The export dialogs' worker lifecycle: one run at a time, the abort flag a
// new run starts with, the running state the dialog ends, and updates that
// reach the dialog only while it lives.
#include "export/export_dialog_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <utility>
#include <vector>

#include "platform/base/dispatcher.h"

namespace {

// Keeps posted updates until the test runs them, as the window's queue
// does until the user-interface thread gets to them. Updates come from the
// run's thread; the test takes them only after waiting for that thread.
class HeldUpdates : public IUiDispatcher {
 public:
  void Post(std::function<void()> update) override { held.push_back(std::move(update)); }
  void Invoke(const std::function<void()>& call) override { call(); }
  bool IsUiThread() const override { return true; }
  void RunHeld() {
    for (auto& update : std::exchange(held, {})) update();
  }
  std::vector<std::function<void()>> held;
};

class ExportDialogWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override { SetUiDispatcher(&queue_); }
  void TearDown() override { SetUiDispatcher(nullptr); }
  HeldUpdates queue_;
};

TEST_F(ExportDialogWorkerTest, a_run_is_running_until_its_end_reaches_the_dialog_and_starts_unaborted) {
  ExportDialogWorker worker;
  EXPECT_FALSE(worker.IsRunning());
  std::atomic<int> seen_abort{-1};
  ASSERT_TRUE(worker.Start([&] { seen_abort = worker.Abort().load(); }));
  EXPECT_TRUE(worker.IsRunning());
  worker.Wait();
  EXPECT_EQ(seen_abort.load(), 0);
  EXPECT_TRUE(worker.IsRunning()) << "the thread has ended, but the dialog has not heard of it";
  worker.MarkEnded();
  EXPECT_FALSE(worker.IsRunning());

  // An abort of the last run does not reach the next one.
  worker.RequestAbort();
  ASSERT_TRUE(worker.Start([&] { seen_abort = worker.Abort().load(); }));
  worker.Wait();
  EXPECT_EQ(seen_abort.load(), 0);
}

TEST_F(ExportDialogWorkerTest, stop_asks_the_run_to_end_and_waits_for_it) {
  std::atomic<bool> ended{false};
  {
    ExportDialogWorker worker;
    ASSERT_TRUE(worker.Start([&] {
      while (!worker.Abort().load()) std::this_thread::yield();
      ended = true;
    }));
  }  // the destructor stops the run
  EXPECT_TRUE(ended.load());
}

TEST_F(ExportDialogWorkerTest, updates_reach_the_dialog_only_while_it_lives) {
  int applied = 0;
  {
    ExportDialogWorker worker;
    ASSERT_TRUE(worker.Start([&] { worker.PostToDialog([&] { ++applied; }); }));
    worker.Wait();
    queue_.RunHeld();
    EXPECT_EQ(applied, 1);
    ASSERT_TRUE(worker.Start([&] { worker.PostToDialog([&] { ++applied; }); }));
    worker.Wait();
  }  // the dialog goes before its queue is run
  queue_.RunHeld();
  EXPECT_EQ(applied, 1);
}

}  // namespace
