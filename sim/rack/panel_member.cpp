/*
 * Maps a panel program's calls for time, its serial port and slot selection onto the windows of a
 * MemberLink. RunUntil moves the clock and hands over received characters as they fall due; when a
 * window is used up, NextWindow puts the outputs, ends that window, waits for the next and takes
 * its inputs. The port calls and SelectSlot change state or queue characters, which wait for
 * PutOutputs.
 */
#include "panel_member.h"

#include <algorithm>
#include <cstdlib>

#include "devices/serial_line.h"

namespace rack {

PanelMember::PanelMember(MemberLink& link, int port, bool paced) : link_(link), port_(port), paced_(paced) {}

void PanelMember::RunUntil(panel::Micros t) {
  const Time target = Time(t) * sim::kUs;
  while (now_ < target) {
    if (!in_window_ || now_ >= end_) {
      // The rack ends the run: the program goes with it.
      if (!NextWindow()) std::exit(0);
      continue;
    }
    now_ = std::min(target, end_);
    DeliverDue();
  }
}

bool PanelMember::NextWindow() {
  if (in_window_) {
    PutOutputs();
    link_.EndWindow(MemberState::kRunning);
  }
  in_window_ = false;
  if (!link_.WaitWindow()) return false;
  in_window_ = true;
  end_ = link_.WindowEnd();
  TakeInputs();
  return true;
}

void PanelMember::TakeInputs() {
  link_.ForEachInput([this](const Input& in) {
    if (in.type != RecordType::kLinkChar) return;
    LinkChar c = in.As<LinkChar>();
    if (c.link != kLinkHost) return;
    c.start = link_.ToMember(c.start);
    c.end = link_.ToMember(c.end);
    rx_.push_back(c);
  });
  // DeliverDue stops at the first character that is not yet due, so the queue must be ordered by
  // end time; equal ends keep their order of arrival.
  std::stable_sort(rx_.begin(), rx_.end(), [](const LinkChar& a, const LinkChar& b) { return a.end < b.end; });
  DeliverDue();
}

void PanelMember::DeliverDue() {
  size_t n = 0;
  for (; n < rx_.size() && rx_[n].end <= now_; ++n) {
    const LinkChar& c = rx_[n];
    if (!open_ || (c.flags & kCharBreak)) continue;
    const bool format = c.data_bits == settings_.data_bits && c.parity == settings_.parity;
    // With a bit time of 1000 a difference of 30 passes (3000 <= 3000) and 31 is dropped.
    const bool rate = bit_ > 0 && std::llabs(c.bit_time - bit_) * 100 <= bit_ * 3;
    if (format && rate && !(c.flags & (kCharBadParity | kCharBadStop))) Deliver(port_, uint8_t(c.data));
  }
  rx_.erase(rx_.begin(), rx_.begin() + long(n));
}

void PanelMember::PutOutputs() {
  if (select_changed_) link_.PutSelect(select_, now_);
  select_changed_ = false;
  if (rate_changed_) link_.PutLinkRate(kLinkHost, open_ ? bit_ : 0, now_);
  rate_changed_ = false;
  // Starts never decrease along the queue, so looking at the front is enough; later characters
  // wait for their window.
  while (!tx_.empty() && tx_.front().start < end_) {
    link_.PutChar(tx_.front());
    tx_.pop_front();
  }
}

void PanelMember::PortOpen(int port, const panel::PortSettings& s) {
  if (port != port_) return;
  open_ = true;
  settings_ = s;
  bit_ = sim::BitTimeOfRate(double(s.baud));
  rate_changed_ = true;
}

void PanelMember::PortClose(int port) {
  if (port != port_) return;
  open_ = false;
  rate_changed_ = true;
}

void PanelMember::PortWrite(int port, const uint8_t* bytes, size_t n) {
  if (port != port_ || !open_) return;
  const int frame_bits = 1 + settings_.data_bits + (settings_.parity ? 1 : 0) + 1;
  for (size_t i = 0; i < n; ++i) {
    LinkChar c{};
    c.start = std::max(now_, tx_free_);
    // Ten bits of 100 from start 0 end at 950, while the next byte starts at 1000.
    c.end = c.start + Time(frame_bits) * bit_ - bit_ / 2;  // the stop bit's middle
    tx_free_ = c.start + Time(frame_bits) * bit_;
    c.bit_time = bit_;
    c.data = bytes[i];
    c.link = kLinkHost;
    c.data_bits = uint8_t(settings_.data_bits);
    c.parity = uint8_t(settings_.parity);
    c.stop_bits = 1;
    tx_.push_back(c);
  }
}

void PanelMember::SelectSlot(int slot) {
  select_ = slot;
  select_changed_ = true;
}

void PanelMember::Finish() {
  if (!in_window_ && !NextWindow()) return;
  // What is still queued goes out before the member leaves.
  while (!tx_.empty()) {
    // Counts the held window as used up; NextWindow then sends what starts within it.
    now_ = std::max(now_, end_);
    if (!NextWindow()) return;
  }
  PutOutputs();
  link_.EndWindow(MemberState::kEnded, "the program ended");
  in_window_ = false;
}

}  // namespace rack
