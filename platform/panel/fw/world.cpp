// The world the framework and the libraries use.
#include "panelworld.h"

#include <chrono>
#include <thread>

namespace panel {

namespace {

World* g_world = nullptr;

QuietWorld& DefaultWorld() {
  static QuietWorld w;
  return w;
}

}  // namespace

World& TheWorld() { return g_world ? *g_world : DefaultWorld(); }

void SetWorld(World* w) {
  g_world = w;
  if (!w) DefaultWorld() = QuietWorld();
}

namespace {
int64_t WallMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

PacedWorld::PacedWorld(World& inner) : inner_(inner), wall_start_us_(WallMicros() - int64_t(inner.Now())) {
  inner_.SetReceiver([this](int port, uint8_t b) { Deliver(port, b); });
}

int64_t PacedWorld::WallMicrosUntil(Micros t) const {
  const int64_t left = wall_start_us_ + int64_t(t) - WallMicros();
  return left > 0 ? left : 0;
}

void PacedWorld::RunUntil(Micros t) {
  const int64_t left = WallMicrosUntil(t);
  if (left > 0) std::this_thread::sleep_for(std::chrono::microseconds(left));
  inner_.RunUntil(t);
}

}  // namespace panel
