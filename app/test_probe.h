// A window-state report for the window tests, written only when the
// environment variable TARNWELL_TEST_PROBE names a file. The tests drive the
// real program with synthetic mouse and key input and read back, from this
// file, what its windows and their models hold (titles, screen rectangles,
// texts, enable states, tree items, list rows, status texts, the worker's
// state). Without the variable nothing is written and nothing runs; a
// build without test hooks (app/test_hooks.h) never reads it.
#pragma once
#include <functional>
#include <string>

class CWnd;

// Registers a window for the report while the object lives; `extra` adds
// lines of its own (the main dialog's tree, list and status bar).
class ProbeRegistration {
 public:
  ProbeRegistration(const char* name, CWnd* window, std::function<void(std::string&)> extra = nullptr);
  ~ProbeRegistration();
  ProbeRegistration(const ProbeRegistration&) = delete;
  ProbeRegistration& operator=(const ProbeRegistration&) = delete;

 private:
  CWnd* window_;
};

// Starts the report (a timer on the user-interface thread: every 100 ms, or
// as long as the last report took when that was longer) when
// TARNWELL_TEST_PROBE is set; StopTestProbe ends it.
void StartTestProbe();
void StopTestProbe();

// Escapes a text for one report field (backslash, tab, CR, LF).
std::string ProbeEscape(const std::string& text);

// How long the scan worker waits, passing its pause gate, before it starts
// scanning: TARNWELL_TEST_SCAN_START_DELAY_MS (0 when unset). Lets a window
// test press Stop while a scan of a small database is certainly running.
int TestScanStartDelayMs();
