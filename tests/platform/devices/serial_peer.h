// A serial port model on a bare 40 MHz machine, its registers on the port bus, driving
// one end of a bit-level line whose other end is a test host; every change of its
// interrupt output is logged with its time.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "devices/serial_line.h"
#include "machine/machine.h"

namespace serialsupport {

template <class Port>
struct SerialPeerTest : ::testing::Test {
  sim::Machine m{40000000};
  sim::SerialLine line{m};
  sim::SerialHost& host = line.Host();
  std::vector<std::pair<sim::Time, bool>> irq;
  Port port;

  // The registers from `first` to `last`.
  SerialPeerTest(uint16_t first, uint16_t last) : port{m, first, [this](bool a) { irq.push_back({m.Now(), a}); }} {
    m.Ports().Attach(first, last, &port);
    port.Connect(line, sim::SerialLine::kDevice);
  }
};

}  // namespace serialsupport
