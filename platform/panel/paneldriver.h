// The headless driver: runs a program's application in the test's own process, with a
// script of steps a person would take, and keeps what a test needs to see. Platform code
// for tests, not included by the programs.
//
// The steps run one at a time whenever the dialog's loop is idle, in order; Wait lets
// virtual time pass (timers fire, the world runs). A message box is recorded and closed
// with OK at once (as a person reading it would) unless HoldBoxes() is set, when a
// CloseBox step closes it. When the steps are done and the dialog is still open the
// driver closes it (WM_CLOSE); a run that would never end is cut after kStepLimit idle
// calls and fails the test with a message.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "panelview.h"

namespace panel::test {

class Driver : public View {
 public:
  static constexpr int kStepLimit = 1000000;

  Driver();
  ~Driver() override;
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // ---- steps
  Driver& Type(int id, const std::wstring& text);
  Driver& Select(int id, int index);
  Driver& Click(int id);
  Driver& CaptionOk();
  Driver& Escape();
  Driver& Close();
  Driver& CloseBox();
  Driver& Wait(uint32_t ms);
  Driver& Do(std::function<void()> step);
  Driver& HoldBoxes(bool hold = true);

  // Runs the program as the framework's start-up does (AfxWinMain) with the steps, then
  // resets the framework for the next run; returns the exit code.
  int RunApp();

  // ---- read-outs (live while the dialog is open; after it, as it was when destroyed)
  DialogState Dialog() const;
  std::wstring Text(int id) const;
  std::vector<std::wstring> Items(int id) const;
  std::vector<UINT_PTR> Timers() const;
  const std::vector<BoxState>& Boxes() const { return boxes_; }
  bool BoxOpen() const;
  int Opened() const { return opened_; }
  int Destroyed() const { return destroyed_; }
  Micros Now() const;

  // View
  void DialogOpened(HWND) override;
  void Changed(HWND) override {}
  void DialogClosed(HWND) override;
  void BoxOpened(const BoxState& b) override;
  void BoxClosed(const BoxState&, int) override {}
  void Idle(Micros due) override;

 private:
  struct Step {
    std::function<void()> act;
    Micros wait_us = 0;  // a Wait step
  };
  std::vector<Step> steps_;
  size_t next_ = 0;
  Micros wait_until_ = kNoTime;
  bool hold_ = false;
  bool auto_close_pending_ = false;
  int idle_calls_ = 0;
  int opened_ = 0, destroyed_ = 0;
  std::vector<BoxState> boxes_;
  DialogState last_;
};

}  // namespace panel::test
