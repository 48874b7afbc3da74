/*
 * Fails the running test for each board warning that contains none of the texts announced so far,
 * using one list shared by announcements, check and per-test reset.
 */
#include "model_warnings.h"

#include <gtest/gtest.h>

#include <vector>

#include "boards/module_board.h"

namespace testsupport {

namespace {

std::vector<std::string>& Expected() {
  static std::vector<std::string> expected;
  return expected;
}

void CheckBoard(sim::ModuleBoard& board) {
  for (const std::string& w : board.M().Warnings()) {
    bool expected = false;
    // Substring match, so an empty announced text accepts every warning.
    for (const std::string& e : Expected()) expected = expected || w.find(e) != std::string::npos;
    if (!expected) ADD_FAILURE() << "unexpected model warning: " << w;
  }
}

// Announcements last for one test.
struct ForgetExpected : ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { Expected().clear(); }
};

// Initialising this constant installs both hooks without any call from a test; googletest's
// listener list takes ownership of the appended object.
const bool kInstalled = [] {
  sim::ModuleBoard::SetTeardownCheck(CheckBoard);
  ::testing::UnitTest::GetInstance()->listeners().Append(new ForgetExpected);
  return true;
}();

}  // namespace

void ExpectModelWarnings(const std::string& text) { Expected().push_back(text); }

}  // namespace testsupport
