// The settings the window tests give the program through its environment
// (the window-state report's file and the pauses that keep a worker running
// long enough for a test to press a button). They are read only in a build
// made for tests (the CMake option TARNWELL_TEST_HOOKS); the program as
// shipped reads none of them and behaves as if none were set.
#pragma once
#include <functional>

// The value of the environment variable `name` in a build with test hooks;
// null when unset and always null in a build without them.
const char* TestHookSetting(const char* name);

// TARNWELL_TEST_PREVIEW_HOLD names a file: while it exists, a preview waits
// at its start (at most ten minutes), passing its pause gate, so that a
// window test can act while a preview certainly runs and end it by removing
// the file. Null when unset.
std::function<void()> TestPreviewHold();
// How many previews that hold keeps waiting now (the window report).
int TestPreviewsHeld();
