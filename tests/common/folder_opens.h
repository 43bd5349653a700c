// Counts the folders this process opens with openat(O_DIRECTORY): each
// step of a walk from a held folder down to the folder a file is made in
// is one, so a test can tell how often a run walked to its files. Include
// it in one source file of a test binary only: it defines openat in front
// of the C library's, for the whole binary (unarmed it only counts).
#pragma once
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>

#include <atomic>
#include <cstdarg>

namespace tw_test {

inline std::atomic<long> g_folder_opens{0};

// The folders opened so far by openat(O_DIRECTORY), in every thread.
inline long FolderOpens() { return g_folder_opens.load(); }

}  // namespace tw_test

extern "C" int openat(int folder, const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list arguments;
    va_start(arguments, flags);
    mode = va_arg(arguments, mode_t);
    va_end(arguments);
  }
  using Real = int (*)(int, const char*, int, ...);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "openat"));
  if ((flags & O_DIRECTORY) != 0) tw_test::g_folder_opens.fetch_add(1);
  return real(folder, path, flags, mode);
}
