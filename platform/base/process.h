// Starting another program and waiting for it, without a shell: arguments
// go to the program as they are, never parsed by a shell.
#pragma once
#include <vector>

#include "platform/base/CString.h"

// Runs `program` (a path, or a name looked up in PATH) with `arguments` and
// waits for it to end. Returns true when it ran; `exit_code` gets its exit
// status (128 + signal number when a signal ended it). False when it could
// not be started.
bool RunProgramAndWait(const CString& program, const std::vector<CString>& arguments, int* exit_code = nullptr);

// Ends this process at once with `code` (no destructors, as the program's
// TerminateProcess on itself).
[[noreturn]] void EndOwnProcess(int code);
