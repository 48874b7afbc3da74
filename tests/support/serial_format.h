// A frame format of the serial line model in one expression, for tests.
#pragma once
#include "devices/serial_line.h"

namespace serialsupport {

inline sim::SerialFormat Fmt(int data, sim::SerialFormat::Parity p = sim::SerialFormat::kNone, int stop = 1) {
  sim::SerialFormat f;
  f.data_bits = uint8_t(data);
  f.parity = p;
  f.stop_bits = uint8_t(stop);
  return f;
}

}  // namespace serialsupport
