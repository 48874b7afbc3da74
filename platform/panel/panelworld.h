// The panel controller's surroundings, seen from the framework and the maker libraries:
// its clock and its serial ports on the backplane. Platform code, not included by the
// programs.
//
// - Time is the panel controller's clock in microseconds. The default world is a pure
//   virtual clock with nothing on the ports: time moves only when the framework or a
//   library waits, so a headless run never reads the wall clock.
// - A world that holds simulated modules (an in-process board for tests, the rack for a
//   member) runs them forward in RunUntil, so a library call that waits for a reply and
//   a window timer both let the installation run on. A paced world follows the wall clock
//   in RunUntil; the views then wait for the user only up to the next due time.
// - PortWrite puts bytes on a port's line (at the port's rate, as the world models it);
//   received bytes come back through the receiver set with SetReceiver, from RunUntil.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

namespace panel {

using Micros = uint64_t;
constexpr Micros kNoTime = UINT64_MAX;

struct PortSettings {
  uint32_t baud = 115200;
  int data_bits = 8;
  int parity = 0;  // 0 none, 1 even, 2 odd
};

class World {
 public:
  virtual ~World() = default;
  virtual Micros Now() const = 0;
  // Lets the world run until t (no-op for a t not after Now()).
  virtual void RunUntil(Micros t) = 0;
  virtual bool Paced() const { return false; }
  // For a paced world: the wall time in microseconds until virtual time t is due (a view
  // waits that long for the user before RunUntil(t)); 0 for a world that is not paced or
  // paces itself inside RunUntil.
  virtual int64_t WallMicrosUntil(Micros) const { return 0; }
  virtual void PortOpen(int port, const PortSettings& s) = 0;
  virtual void PortClose(int port) = 0;
  virtual void PortWrite(int port, const uint8_t* bytes, size_t n) = 0;
  // The slot the backplane line leads to (0-7).
  virtual void SelectSlot(int slot) = 0;

  using Receiver = std::function<void(int port, uint8_t byte)>;
  void SetReceiver(Receiver r) { receiver_ = std::move(r); }

 protected:
  void Deliver(int port, uint8_t b) {
    if (receiver_) receiver_(port, b);
  }

 private:
  Receiver receiver_;
};

// A virtual clock and ports that lead nowhere (bytes written vanish).
class QuietWorld : public World {
 public:
  Micros Now() const override { return now_; }
  void RunUntil(Micros t) override {
    if (t > now_) now_ = t;
  }
  void PortOpen(int, const PortSettings&) override {}
  void PortClose(int) override {}
  void PortWrite(int, const uint8_t*, size_t) override {}
  void SelectSlot(int) override {}

 private:
  Micros now_ = 0;
};

// A world around another one that follows the wall clock: RunUntil(t) returns when t is
// due on the wall clock (virtual time 0 = the moment of construction).
class PacedWorld : public World {
 public:
  explicit PacedWorld(World& inner);
  Micros Now() const override { return inner_.Now(); }
  void RunUntil(Micros t) override;
  bool Paced() const override { return true; }
  int64_t WallMicrosUntil(Micros t) const override;
  void PortOpen(int port, const PortSettings& s) override { inner_.PortOpen(port, s); }
  void PortClose(int port) override { inner_.PortClose(port); }
  void PortWrite(int port, const uint8_t* b, size_t n) override { inner_.PortWrite(port, b, n); }
  void SelectSlot(int slot) override { inner_.SelectSlot(slot); }

 private:
  World& inner_;
  int64_t wall_start_us_;
};

// The world the framework and the libraries use; SetWorld(nullptr) goes back to a fresh
// QuietWorld. The world outlives every call into the framework.
World& TheWorld();
void SetWorld(World* w);

}  // namespace panel
