// The write interposer: see write_interposer.h.
#include "tests/common/write_interposer.h"

#include <dlfcn.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace tw_test {
namespace {

int g_until_refusal = 0;  // 0: not armed
bool g_refused = false;
int g_stop_at = 0;  // 0: not armed
int g_counted = 0;
bool g_stopped = false;
CountedWrite g_counts;

bool RefuseThisCall() {
  if (g_until_refusal == 0 || --g_until_refusal != 0) return false;
  g_refused = true;
  errno = ENOSPC;
  return true;
}

bool DropThisCall(int fd, off_t offset) {
  if (g_stop_at == 0) return false;
  if (!g_counts || g_counts(fd, offset)) ++g_counted;
  if (g_counted >= g_stop_at) g_stopped = true;
  return g_stopped;
}

}  // namespace

void RefuseWrite(int nth) {
  g_until_refusal = nth;
  g_refused = false;
}
bool WriteWasRefused() { return g_refused; }

void StopAtWrite(int nth, CountedWrite counted) {
  g_stop_at = nth;
  g_counted = 0;
  g_stopped = false;
  g_counts = std::move(counted);
}
int WritesCountedSinceArmed() { return g_counted; }
bool WritesStopped() { return g_stopped; }

void DisarmWrites() {
  g_until_refusal = 0;
  g_stop_at = 0;
  g_counts = nullptr;
}

}  // namespace tw_test

extern "C" ssize_t pwritev(int fd, const struct iovec* iov, int count, off_t offset) {
  using Real = ssize_t (*)(int, const struct iovec*, int, off_t);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "pwritev"));
  if (tw_test::RefuseThisCall()) return -1;
  if (tw_test::DropThisCall(fd, offset)) {
    ssize_t size = 0;
    for (int i = 0; i < count; ++i) size += ssize_t(iov[i].iov_len);
    return size;
  }
  return real(fd, iov, count, offset);
}

extern "C" int ftruncate(int fd, off_t length) {
  using Real = int (*)(int, off_t);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "ftruncate"));
  if (tw_test::RefuseThisCall()) return -1;
  if (tw_test::DropThisCall(fd, -1)) return 0;
  return real(fd, length);
}
