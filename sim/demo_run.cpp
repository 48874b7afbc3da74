// Runs the demonstration program on a bare simulated machine, paced to the wall clock,
// for one virtual second: a 1 ms timer, an end-of-interrupt port and a console.
#include <cstdio>

#include "machine/machine.h"

int ImageMain(void);

namespace {
struct EoiPort : sim::PortDevice {
  sim::BasicIntController* ic;
  uint8_t ReadB(uint16_t) override { return 0xFF; }
  void WriteB(uint16_t, uint8_t type) override { ic->Eoi(type); }
};
}  // namespace

int main() {
  sim::Machine m;
  sim::BasicIntController ic;
  EoiPort eoi;
  eoi.ic = &ic;
  m.Ports().Attach(0x20, 0x20, &eoi);
  int src = ic.AddSource("timer", 0x08, 0, false, false);
  m.AttachIntController(&ic);
  m.Mem().SetVector(0x29, m.Code().AddressOf(&m, [&] {
    std::putchar(m.Regs().ax & 0xFF);
    std::fflush(stdout);
  }, "console"));
  std::function<void()> timer = [&] {
    ic.SetInput(src, true);
    ic.SetInput(src, false);
    m.After(sim::kMs, timer);
  };
  m.After(sim::kMs, timer);
  m.Start([] { ImageMain(); });
  m.RunPaced(sim::kSec, sim::kMs, [] { return true; });
  std::printf("one virtual second, %llu preemption points\n", (unsigned long long)m.Points());
  return 0;
}
