// The headless driver: a script of user steps run from the dialog's idle loop.
#include "paneldriver.h"

#include <algorithm>

#include "internal.h"

namespace panel::test {

Driver::Driver() { SetView(this); }

Driver::~Driver() {
  if (&TheView() == this) SetView(nullptr);
}

Driver& Driver::Do(std::function<void()> step) {
  steps_.push_back({std::move(step), 0});
  return *this;
}

Driver& Driver::Type(int id, const std::wstring& text) {
  return Do([id, text] {
    if (!UserType(id, text)) fw::Fail("Type: no edit or combo box " + std::to_string(id));
  });
}

Driver& Driver::Select(int id, int index) {
  return Do([id, index] {
    if (!UserSelect(id, index)) fw::Fail("Select: no entry " + std::to_string(index) + " in " + std::to_string(id));
  });
}

Driver& Driver::Click(int id) {
  return Do([id] {
    if (!UserClick(id)) fw::Fail("Click: no button " + std::to_string(id));
  });
}

Driver& Driver::CaptionOk() {
  return Do([] { UserCaptionOk(); });
}
Driver& Driver::Escape() {
  return Do([] { UserEscape(); });
}
Driver& Driver::Close() {
  return Do([] { UserClose(); });
}
Driver& Driver::CloseBox() {
  return Do([] {
    if (!UserCloseBox(IDOK)) fw::Fail("CloseBox: no message box open");
  });
}

Driver& Driver::Wait(uint32_t ms) {
  steps_.push_back({nullptr, Micros(ms) * 1000});
  return *this;
}

Driver& Driver::HoldBoxes(bool hold) {
  hold_ = hold;
  return *this;
}

int Driver::RunApp() {
  SetView(this);
  const int rc = AfxWinMain();
  ResetFramework();
  return rc;
}

Micros Driver::Now() const { return TheWorld().Now(); }

DialogState Driver::Dialog() const {
  HWND d = ActiveDialog();
  return d ? Describe(d) : last_;
}

std::wstring Driver::Text(int id) const {
  DialogState d = Dialog();
  const ControlState* c = d.Control(id);
  return c ? c->text : std::wstring();
}

std::vector<std::wstring> Driver::Items(int id) const {
  DialogState d = Dialog();
  const ControlState* c = d.Control(id);
  return c ? c->items : std::vector<std::wstring>();
}

std::vector<UINT_PTR> Driver::Timers() const {
  std::vector<UINT_PTR> v;
  for (const TimerState& t : Dialog().timers) v.push_back(t.id);
  return v;
}

bool Driver::BoxOpen() const { return ActiveBox() != nullptr; }

void Driver::DialogOpened(HWND) { ++opened_; }

void Driver::DialogClosed(HWND d) {
  ++destroyed_;
  last_ = Describe(d);
}

void Driver::BoxOpened(const BoxState& b) { boxes_.push_back(b); }

void Driver::Idle(Micros due) {
  if (++idle_calls_ > kStepLimit) fw::Fail("the headless run does not end");
  World& world = TheWorld();
  if (ActiveBox() && !hold_) {
    UserCloseBox(IDOK);
    return;
  }
  if (wait_until_ != kNoTime) {
    if (world.Now() < wait_until_) {
      world.RunUntil(std::min(due, wait_until_));
      return;
    }
    wait_until_ = kNoTime;
  }
  if (next_ < steps_.size()) {
    Step& s = steps_[next_++];
    if (s.act) s.act();
    else wait_until_ = world.Now() + s.wait_us;
    return;
  }
  // The script is done: a person would close what is still open.
  if (ActiveBox()) {
    UserCloseBox(IDOK);
  } else if (!auto_close_pending_ && UserClose()) {
    auto_close_pending_ = true;
  } else if (due != kNoTime) {
    world.RunUntil(due);
  } else {
    fw::Fail("the dialog stays open with nothing to wait for");
  }
}

}  // namespace panel::test
