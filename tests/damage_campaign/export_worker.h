// A child process that runs export-run's code for one run after another,
// watched from this process. Under the sanitizers a program start, and a
// fresh process's first touch of its memory, cost more than the export
// itself; one child for many runs spares both, while a run that crashes
// the child or outlasts its time limit is still that run's failure alone:
// the child is then ended and the next run gets a new one.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace tw_damage {

struct WorkerRun {
  bool finished = false;  // export-run's code returned: exit_code is its status
  int exit_code = -1;
  bool timed_out = false;  // ended at the time limit
  int signal = 0;          // the child died of this signal
  int died_status = -1;    // the child exited in the middle of the run with this status
  std::string output;      // what the run printed (stdout and stderr)
};

class ExportWorker {
 public:
  explicit ExportWorker(int seconds_per_run) : seconds_per_run_(seconds_per_run) {}
  ~ExportWorker();
  ExportWorker(const ExportWorker&) = delete;
  ExportWorker& operator=(const ExportWorker&) = delete;

  // Runs ExportRunMain with `arguments` (argv[0] first) in the child,
  // XDG_DATA_HOME set to `xdg_data_home`, its output going to `output_file`.
  WorkerRun Run(const std::vector<std::string>& arguments, const std::string& xdg_data_home,
                const std::string& output_file);

 private:
  bool Start();
  void Stop();

  int seconds_per_run_;
  pid_t child_ = -1;
  int requests_ = -1;  // this process writes, the child reads
  int replies_ = -1;   // the child writes, this process reads
};

}  // namespace tw_damage
