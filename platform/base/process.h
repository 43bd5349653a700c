// Starting another program and waiting for it, without a shell: arguments
// go to the program as they are, never parsed by a shell. The one place the
// program starts another one.
#pragma once
#include <string>
#include <vector>

#include "platform/base/CString.h"

// What to start and where.
struct ProgramLaunch {
  // A path, or (with `look_up_in_path`) a name looked up in PATH.
  CString program;
  // The arguments after the program's own name.
  std::vector<CString> arguments;
  // False for a program that is a path of ours, never looked up in PATH.
  bool look_up_in_path = true;
  // The program's working folder; empty: this process's.
  CString working_folder;
  // A file that receives the program's standard error (made with mode 0600,
  // emptied first); empty: this process's standard error.
  CString error_file;
  // A descriptor handed to the program as its descriptor 3 (a folder the
  // run holds, say); -1: none. The program learns of it from
  // `added_environment`.
  int handed_descriptor = -1;
  // "NAME=value" entries added to this process's environment for the
  // program (each replaces an entry of the same name).
  std::vector<std::string> added_environment = {};
};

// The number the program finds a handed descriptor under.
constexpr int kHandedDescriptorNumber = 3;

// How a started program ended.
struct ProgramEnd {
  enum class Outcome {
    kNotPrepared,  // the start could not be set up (no memory)
    kNotStarted,   // the program could not be started (missing, not runnable, folder gone)
    kLost,         // started, but its end could not be waited for
    kExited,       // ended with `exit_status`
    kSignalled,    // ended by `signal_number`
  };
  Outcome outcome = Outcome::kNotStarted;
  // The errno value of kNotPrepared and kNotStarted.
  int error_number = 0;
  int exit_status = 0;
  int signal_number = 0;

  // The exit status, or 128 + the signal number for a signal; -1 when the
  // program did not end as seen here.
  int StatusCode() const;
};

// Starts `launch.program` and waits for it to end. The program inherits
// standard input, output and error, the handed descriptor when there is
// one, and no other descriptor.
ProgramEnd RunProgram(const ProgramLaunch& launch);

// Ends this process at once with `code` (no destructors, as the program's
// TerminateProcess on itself).
[[noreturn]] void EndOwnProcess(int code);
