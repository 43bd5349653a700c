// Every pwritev and ftruncate of a test program linked with this stands in
// front of the C library's (only the PST engine makes such calls; the test
// fixtures' own ftruncate calls pass through unless armed). Armed, they
// either refuse one chosen call as a full disk would, or drop a chosen call
// and every one after it while saying each was done: the files are then
// left as a process stopped just before that write leaves them, nothing
// rolled back. One arming at a time, on the test's own thread.
#pragma once
#include <sys/types.h>

#include <functional>

namespace tw_test {

// The nth pwritev or ftruncate from now fails with ENOSPC; those before
// and after it are made.
void RefuseWrite(int nth);
// The refusal armed last has happened.
bool WriteWasRefused();

// Which calls count towards a stop: a pwritev at a file offset (a growth
// by ftruncate counts as a write at offset -1).
using CountedWrite = std::function<bool(int fd, off_t offset)>;
// The nth counted call from now and every call after it, counted or not,
// are dropped. Without `counted`, every call counts.
void StopAtWrite(int nth, CountedWrite counted = nullptr);
// The counted calls made since StopAtWrite, dropped ones included.
int WritesCountedSinceArmed();
// The stop armed last has happened.
bool WritesStopped();

// Every call passes through again.
void DisarmWrites();

}  // namespace tw_test
