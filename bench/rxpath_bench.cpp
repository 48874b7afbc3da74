// Receive path at 100 % bus load: a node sends standard frames with eight data bytes back
// to back at 1 Mbit/s for 1.2 virtual seconds while the host link takes them out, either
// as the text reporter's lines (RX_READER_TEXT, linked with that image) or with "B" reads
// of the core, each sent when the reply to the one before is complete (RX_READER_RECORD,
// the image with empty hooks). The host link is far slower than the bus, so the receive
// queue fills; the figures are the frames lost before it was full (none expected) and
// where loss begins. Every frame carries its number, so each lost one is known.
// Prints one row of a Markdown table (with its header when asked: --header).
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "canqueue.h"
#include "com.h"
#include "module_bench.h"
#undef main  // the target's name for the image's entry; this program has its own

namespace {

using namespace bench;

constexpr Time kLoad = 1200 * kMs;
constexpr Time kDrainLimit = 20 * kSec;
constexpr size_t kNodeQueue = 8;
constexpr uint16_t kQueueUsable = CAN_QUEUE_SLOTS - 1;

#if defined(RX_READER_TEXT)
const char* const kReader = "text reporter (`can2txt`): a text line per frame";
#elif defined(RX_READER_RECORD)
const char* const kReader = "core (empty hooks) with \"B\" reads, each after the last reply";
#else
#error "RX_READER_TEXT or RX_READER_RECORD"
#endif

struct Moments {
  Time queue_full = -1;    // the queue first held 4095 frames
  size_t sent_at_full = 0;  // frames complete on the bus by then
  Time first_drop = -1;    // the first frame the full queue refused
  Time fifo_overrun = -1;  // the controller's receive FIFO overran
};

// The frames the host received, by number: text lines "Message:" + eight digits + CR LF,
// or "M" records (length byte, the record's first bytes, CR). `pos` is where parsing
// goes on; returns false while a reply is incomplete.
bool TakeReplies(const std::string& text, size_t* pos, std::vector<uint32_t>* got) {
  for (;;) {
    size_t p = *pos;
    if (p >= text.size()) return true;
#if defined(RX_READER_TEXT)
    const size_t len = 8 + 8 + 2;
    if (text.size() - p < len) return false;
    uint32_t n;
    if (text.compare(p, 8, "Message:") != 0 || !NumberOf(reinterpret_cast<const uint8_t*>(&text[p + 8]), &n))
      Die("unexpected text at " + std::to_string(p));
    got->push_back(n);
#else
    size_t len;
    if (text[p] == '?') {
      len = 4;  // "?08": the queue was empty
      if (text.size() - p < len) return false;
    } else {
      if (text.size() - p < 2) return false;
      len = 3 + uint8_t(text[p + 1]);
      if (text.size() - p < len) return false;
      uint32_t n;
      if (text[p] != 'M' || len != 3 + 11 || !NumberOf(reinterpret_cast<const uint8_t*>(&text[p + 5]), &n))
        Die("unexpected reply at " + std::to_string(p));
      got->push_back(n);
    }
#endif
    *pos = p + len;
  }
}

}  // namespace

int main(int argc, char** argv) {
  ModuleBench b;
  b.Boot();
  uint32_t next = 0;
  Moments at;
  std::vector<uint32_t> delivered;
  std::string text;
  size_t parsed = 0, seen = 0;

  auto watch = [&] {
    if (at.queue_full < 0 && GetCanRxCount() == kQueueUsable) {
      at.queue_full = b.m.Now();
      at.sent_at_full = b.node.Sent().size();
    }
    if (at.first_drop < 0 && (CanErrFlags & CAN_ERR_RX_OVERFLOW)) at.first_drop = b.m.Now();
    if (at.fifo_overrun < 0 && (b.board.Can().Status() & 0x02)) at.fifo_overrun = b.m.Now();
  };
  // New bytes from the module; true when every reply so far is complete.
  auto replies_done = [&] {
    const auto& rx = b.host.Received();
    while (seen < rx.size()) text += char(rx[seen++].data);
    return TakeReplies(text, &parsed, &delivered);
  };
#if defined(RX_READER_RECORD)
  bool asking = false;
#endif
  const Time t0 = b.m.Now(), end = t0 + kLoad;
  while (b.m.Now() < end) {
    while (b.node.Pending() < kNodeQueue) b.node.Send(Numbered(next++));
    const Time slice_end = b.m.Now() + 100 * kUs;
#if defined(RX_READER_RECORD)
    if (!asking) {
      b.host.Send("B\r");
      asking = true;
    }
    b.RunUntil(
        [&] {
          watch();
          if (b.host.Received().size() != seen && replies_done()) asking = false;
          return !asking || b.m.Now() >= slice_end;
        },
        100 * kUs);
#else
    b.RunUntil(
        [&] {
          watch();
          return b.m.Now() >= slice_end;
        },
        100 * kUs);
    replies_done();
#endif
  }
  const Time loaded = b.m.Now() - t0;
  // The frames already given to the node still go out; then nothing more arrives, and
  // the host link takes out what the queue holds.
  b.RunUntil([&] { return b.node.Pending() == 0; }, 10 * kMs);
  const Time drain_end = b.m.Now() + kDrainLimit;
  for (;;) {
    const bool empty = RxHead == RxTail && Com_1.OutBeginIdx == Com_1.OutEndIdx;
#if defined(RX_READER_RECORD)
    if (empty && !asking) break;
    if (!asking) {
      b.host.Send("B\r");
      asking = true;
    }
    b.RunUntil(
        [&] {
          if (b.host.Received().size() != seen && replies_done()) asking = false;
          return !asking;
        },
        100 * kMs);
#else
    if (empty) break;
    b.Run(1 * kMs);
#endif
    if (b.m.Now() > drain_end) Die("the queue does not drain");
  }
  b.Run(5 * kMs);
  replies_done();
  const Time drained = b.m.Now() - t0 - loaded;

  // What the bus carried, what the host got, what the queue holds.
  std::vector<uint32_t> on_bus;
  for (const auto& t : b.node.Sent())
    if (t.ok) {
      uint32_t n;
      if (NumberOf(t.frame.data, &n)) on_bus.push_back(n);
    }
  // The drain ends with the queue empty, and nothing arrives after the load.
  std::set<uint32_t> kept(delivered.begin(), delivered.end());
  if (kept.size() != delivered.size()) Die("a frame was delivered twice");
  size_t lost = 0, lost_before_full = 0;
  long first_lost = -1;
  for (size_t i = 0; i < on_bus.size(); ++i) {
    if (kept.count(on_bus[i])) continue;
    ++lost;
    if (first_lost < 0) first_lost = long(i);
    if (at.queue_full < 0 || i < at.sent_at_full) ++lost_before_full;
  }

  auto ms = [](Time t) {
    if (t < 0) return std::string("never");
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f ms", Seconds(t) * 1e3);
    return std::string(buf);
  };
  if (argc > 1 && std::strcmp(argv[1], "--header") == 0) {
    std::printf("| reader | frames on the bus | to the host | lost | lost before the queue was full | queue full "
                "at | first loss | controller FIFO overrun |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
  }
  std::string first = first_lost < 0 ? std::string("none")
                                     : "frame " + std::to_string(first_lost) + " (" + std::to_string(at.sent_at_full) +
                                           " were complete when the queue filled), at " + ms(at.first_drop - t0);
  std::printf("| %s | %zu in %.0f ms (%.0f frames/s) | %zu (the last %.1f s after the load) | %zu | %zu | %s | %s | %s |\n",
              kReader, on_bus.size(), Seconds(loaded) * 1e3, on_bus.size() / Seconds(loaded), delivered.size(),
              Seconds(drained), lost, lost_before_full, ms(at.queue_full < 0 ? -1 : at.queue_full - t0).c_str(),
              first.c_str(), ms(at.fifo_overrun < 0 ? -1 : at.fifo_overrun - t0).c_str());
  return 0;
}
