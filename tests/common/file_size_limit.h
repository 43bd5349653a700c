// A file size limit for the test's own process, standing in for a disk that
// refuses writes: while it lives, every write or growth of a file past the
// limit fails with EFBIG (as one on a full disk fails with ENOSPC), in this
// process and without privileges. The signal such a write raises is
// ignored, so the call fails instead of ending the test.
#pragma once
#include <signal.h>
#include <sys/resource.h>

namespace tw_test {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    saved_signal_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, saved_signal_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t saved_signal_ = SIG_DFL;
};

}  // namespace tw_test
