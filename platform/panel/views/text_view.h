// The text view: the dialog drawn on a character grid and its changes printed as they
// happen, commands read from an input stream (a terminal or a script). Its command
// language is in the README ("The text view").
//
// Choices:
// - A dialog unit is a quarter of a character's width and an eighth of its height, as
//   the "System" font makes it, so a control at (x, y) stands at column x/4, row y/8.
// - Controls are named by id, by a button's text, or by the label just above them
//   ("Slot", "Baud Rate"); names are compared without case and surrounding blanks.
// - Paced (a person): time follows the wall clock while the view waits for input.
//   Unpaced (--fast, a script): time stands still while the view waits for its next
//   command and moves only with "wait" and the library calls' own waits, so a script
//   gives the same output every time.
// - At the end of input a dialog still open is closed (a message box first), as a
//   person leaving would.
#pragma once
#include <cstdio>
#include <deque>
#include <string>

#include "panelview.h"

namespace panel {

class TextView : public View {
 public:
  TextView(int in_fd, std::FILE* out);
  void DialogOpened(HWND dialog) override;
  void Changed(HWND dialog) override;
  void DialogClosed(HWND dialog) override;
  void BoxOpened(const BoxState& b) override;
  void BoxClosed(const BoxState& b, int result) override;
  void Idle(Micros due) override;

  // One command line; false with a message when it is not understood.
  bool Execute(const std::string& line, std::string* error);
  // The dialog as a grid of characters with its controls listed below.
  static std::string Draw(const DialogState& d);

 private:
  bool ReadLines(bool block);
  void Finish(Micros due);
  void Print(const std::string& s);
  int in_fd_;
  std::FILE* out_;
  std::string partial_;
  std::deque<std::string> lines_;
  bool eof_ = false;
  bool closing_ = false;
  Micros wait_until_ = kNoTime;
  DialogState shown_;
};

// Printable form of a control's text: non-printing characters as \xNN.
std::string Printable(const std::wstring& s);

}  // namespace panel
