// The lock of the temporary folder's fixed spool names.
//
// Several threads (scan, folder listing, preview, export) spool values to
// the same fixed file names in the temporary folder ("m_S7d.txt",
// "ccc.txt", the body files) and read them back. A caller holds a
// CSpoolLock from the call that spools until it has read the file back; the
// value conversions take the same lock while they write, so a writer never
// interleaves with another. The mutex is recursive: a caller that holds the
// lock may call the conversions.
#pragma once
#include <mutex>

// The one process-wide spool mutex.
std::recursive_mutex& SpoolMutex();

// Holds the spool mutex for its lifetime.
class CSpoolLock {
 public:
  CSpoolLock() : lock_(SpoolMutex()) {}
  CSpoolLock(const CSpoolLock&) = delete;
  CSpoolLock& operator=(const CSpoolLock&) = delete;

 private:
  std::lock_guard<std::recursive_mutex> lock_;
};
