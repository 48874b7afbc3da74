// A bare machine with a CAN bus and controllers driven register by register, as a
// driver would, for the model tests.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "devices/can_bus.h"
#include "devices/sja1000.h"
#include "machine/machine.h"

namespace cantest {

using sim::CanBus;
using sim::CanFrame;
using sim::CanTestPeer;
using sim::Machine;
using sim::Sja1000;
using sim::Time;

// Register addresses and bits, as the controller's datasheet gives them.
enum : uint8_t {
  MOD = 0, CMR = 1, SR = 2, IR = 3, IER = 4, BTR0 = 6, BTR1 = 7, OCR = 8, ALC = 11, ECC = 12,
  EWLR = 13, RXERR = 14, TXERR = 15, BUF = 16, ACR0 = 16, AMR0 = 20, RMC = 29, RBSA = 30, CDR = 31,
};
enum : uint8_t { RM = 0x01, AFM = 0x08 };
enum : uint8_t { TR = 0x01, AT = 0x02, RRB = 0x04, CDO = 0x08 };
enum : uint8_t { RBS = 0x01, DOS = 0x02, TBS = 0x04, TCS = 0x08, RS = 0x10, TS = 0x20, ES = 0x40, BS = 0x80 };
enum : uint8_t { RI = 0x01, TI = 0x02, EI = 0x04, DOI = 0x08, EPI = 0x20, ALI = 0x40, BEI = 0x80 };

struct Btr { uint32_t rate; uint8_t btr0, btr1; };
// Bit timing for 16 MHz: the standard rates a driver offers.
inline const std::vector<Btr>& StandardRates() {
  static const std::vector<Btr> r = {
      {5000, 0x3F, 0x7F},  {10000, 0x31, 0x1C},  {20000, 0x18, 0x1C},  {25000, 0x13, 0x1C},
      {50000, 0x09, 0x1C}, {100000, 0x04, 0x1C}, {125000, 0x03, 0x1C}, {200000, 0x01, 0x2F},
      {250000, 0x01, 0x1C}, {500000, 0x00, 0x1C}, {800000, 0x00, 0x16}, {1000000, 0x00, 0x14},
  };
  return r;
}

// One controller with its INT output recorded.
struct Ctl {
  Machine& m;
  Sja1000 c;
  std::vector<std::pair<Time, bool>> edges;

  Ctl(Machine& mm, CanBus* bus, const char* name = "can") : m(mm), c(mm, name) {
    c.SetIntOutput([this](bool active) { edges.push_back({m.Now(), active}); });
    if (bus) c.ConnectTo(bus);
  }
  void W(uint8_t reg, uint8_t v) { c.WriteB(reg, v); }
  uint8_t R(uint8_t reg) { return c.ReadB(reg); }

  void Pulse() {
    c.SetResetInput(true);
    c.SetResetInput(false);
  }
  // The set-up a driver does: PeliCAN, single filter, all interrupts, the timing and the
  // filter given, then operating mode.
  void Setup(uint8_t btr0, uint8_t btr1, uint32_t code = 0, uint32_t mask = 0xFFFFFFFFu, bool single = true) {
    Pulse();
    W(MOD, RM);
    W(CDR, 0xC1);
    W(MOD, uint8_t(RM | (single ? AFM : 0)));
    W(IER, 0xFF);
    W(BTR0, btr0);
    W(BTR1, btr1);
    W(OCR, 0x1A);
    for (int i = 0; i < 4; ++i) {
      W(uint8_t(ACR0 + i), uint8_t(code >> (24 - 8 * i)));
      W(uint8_t(AMR0 + i), uint8_t(mask >> (24 - 8 * i)));
    }
    W(MOD, uint8_t(single ? AFM : 0));
  }
  // Frame bytes in the controller's buffer layout.
  static std::vector<uint8_t> Record(const CanFrame& f) {
    std::vector<uint8_t> b;
    b.push_back(uint8_t((f.extended ? 0x80 : 0) | (f.remote ? 0x40 : 0) | (f.dlc & 15)));
    if (f.extended) {
      b.push_back(uint8_t(f.id >> 21));
      b.push_back(uint8_t(f.id >> 13));
      b.push_back(uint8_t(f.id >> 5));
      b.push_back(uint8_t((f.id & 0x1F) << 3));
    } else {
      b.push_back(uint8_t(f.id >> 3));
      b.push_back(uint8_t((f.id & 7) << 5));
    }
    for (int i = 0; i < 8 && b.size() < 13; ++i) b.push_back(f.data[i]);
    return b;
  }
  void Send(const CanFrame& f, uint8_t cmd = TR) {
    std::vector<uint8_t> b = Record(f);
    for (size_t i = 0; i < b.size(); ++i) W(uint8_t(BUF + i), b[i]);
    W(CMR, cmd);
  }
  std::vector<uint8_t> Window() {
    std::vector<uint8_t> b;
    for (int i = 0; i < 13; ++i) b.push_back(R(uint8_t(BUF + i)));
    return b;
  }
  int Edges(bool active) const {
    int n = 0;
    for (auto& e : edges) n += e.second == active;
    return n;
  }
};

}  // namespace cantest
