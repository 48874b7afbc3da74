// Every test that runs a module board fails on a warning of the board's machine that the
// test did not announce: a model warns about something it does not model or about a
// driver's misuse of its registers, so a warning nobody expected is a fault to look at.
// (Linked into every test program; see tests/CMakeLists.txt.)
#pragma once
#include <string>

namespace testsupport {

// Warnings that contain `text` are expected in the running test (any number of them).
void ExpectModelWarnings(const std::string& text);

}  // namespace testsupport
