#include "dio_module.h"

#include <cstdio>

namespace sim {

DioModule::DioModule(Machine& m, uint16_t base, Kind kind) : m_(m), base_(base), kind_(kind) { Reset(); }

void DioModule::Reset() {
  out_ = in_ = 0;
  cfg_raw_ = 0xFFFF;
  log_.clear();
}

void DioModule::Warn(uint16_t off, const char* what) {
  if (!warned_.insert(uint16_t(off | (what[0] == 'w' ? 0x100 : 0))).second) return;
  char buf[80];
  std::snprintf(buf, sizeof buf, "dio module at %04Xh: %s at unused offset +%X", base_, what, off);
  m_.Warn(buf);
}

uint8_t DioModule::ReadB(uint16_t port) {
  uint16_t off = uint16_t(port - base_);
  uint8_t v = 0xFF;
  if (off >= 1 && off <= 4) v = uint8_t(~(in_ >> (8 * (off - 1))));
  else if (kind_ == Kind::kUdio && (off == 5 || off == 6)) v = uint8_t(cfg_raw_ >> (8 * (off - 5)));
  else Warn(off, "read");
  log_.push_back(Access{m_.Now(), off, v, false});
  return v;
}

void DioModule::WriteB(uint16_t port, uint8_t v) {
  uint16_t off = uint16_t(port - base_);
  log_.push_back(Access{m_.Now(), off, v, true});
  if (kind_ == Kind::kDio && off <= 3) {
    SetByte(out_, off, v);
  } else if (kind_ == Kind::kUdio && (off == 1 || off == 2)) {
    SetByte(out_, off - 1, v);
  } else if (kind_ == Kind::kUdio && (off == 5 || off == 6)) {
    int sh = 8 * (off - 5);
    cfg_raw_ = uint16_t((cfg_raw_ & ~(0xFFu << sh)) | (v << sh));
  } else {
    Warn(off, "write");
  }
}

}  // namespace sim
