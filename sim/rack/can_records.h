// CAN frames between sim::CanFrame and the member link's CanWireFrame.
#pragma once
#include <cstring>

#include "devices/can_bus.h"
#include "rack_protocol.h"

namespace rack {

inline CanWireFrame ToWire(const sim::CanFrame& f) {
  // Zeroed first, so members not assigned below stay zero.
  CanWireFrame w{};
  w.id = f.id;
  w.extended = f.extended;
  w.remote = f.remote;
  w.dlc = f.dlc;
  std::memcpy(w.data, f.data, 8);
  return w;
}

inline sim::CanFrame FromWire(const CanWireFrame& w) {
  sim::CanFrame f;
  f.id = w.id;
  f.extended = w.extended != 0;
  f.remote = w.remote != 0;
  // Only the low four bits are kept: 0x18 becomes 8. Values 9 to 15 pass, yet eight data bytes are
  // copied.
  f.dlc = uint8_t(w.dlc & 15);
  std::memcpy(f.data, w.data, 8);
  return f;
}

}  // namespace rack
