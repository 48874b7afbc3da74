/*
 * Wires the simulated devices of a slot controller to one machine and keeps serial port 0 on the
 * line of the slot that the backplane routes. The constructor creates the lines, attaches the
 * devices to their I/O ports and routes port 0 once; from then on a backplane change reaches
 * Reroute, which moves the port and then tells the listener. The hosts on the slot lines don't
 * follow the port's rate by themselves: SlotHostsFollowPort0 copies it when called.
 */
#include "controller_board.h"

namespace sim {

// Before C++17 these definitions are needed besides the in-class values: make_unique takes
// kUartBase[i] by reference, which would otherwise fail to link.
constexpr uint16_t ControllerBoard::kSlotBase[];
constexpr uint16_t ControllerBoard::kUartBase[];
constexpr int ControllerBoard::kUartInt[];

uint32_t ControllerBoard::ClockHz(Clock c) {
  switch (c) {
    case Clock::k20MHz: return 20275200;
    case Clock::k80MHz: return 80000000;
    default: return 40000000;
  }
}

uint8_t ControllerBoard::UsualOsType(Clock c) {
  switch (c) {
    case Clock::k20MHz: return 0x10;
    case Clock::k80MHz: return 0x32;
    default: return 0x12;
  }
}

ControllerOs::Options ControllerBoard::OsOptions(const Options& o) {
  ControllerOs::Options os;
  // Any value from 0 up overrides the usual type, 0 included; only a negative one selects it.
  os.os_type = uint8_t(o.os_type >= 0 ? o.os_type : UsualOsType(o.clock));
  os.tick_start = o.tick_start;
  os.dio_record_off = o.dio_record_off;
  os.shadow = o.shadow;
  return os;
}

namespace {
Backplane::Options BackplaneOptions(const ControllerBoard::Options& o) {
  Backplane::Options b;
  b.code = o.backplane_code;
  b.net_id = o.net_id;
  // The cast keeps the low byte: a shadow of 1234h starts the latch at 34h.
  b.latch_a = uint8_t(o.shadow);
  b.latch_b = o.latch_b;
  return b;
}
}  // namespace

ControllerBoard::ControllerBoard(Options o)
    : opt_(o),
      m_(ClockHz(o.clock)),
      pb_(m_),
      com1_line_(m_),
      open_line_(m_),
      sp0_(m_, 0xFF80, [this](bool active) { pb_.SetSerialIrq(0, active); }),
      sp1_(m_, 0xFF10, [this](bool active) { pb_.SetSerialIrq(1, active); }),
      os_(m_, pb_, OsOptions(o)),
      bp_(m_, BackplaneOptions(o)) {
  for (int k = 0; k < kSlots; ++k) slot_lines_.push_back(std::make_unique<SerialLine>(m_));
  // Devices with registers inside FF00h-FFFFh (the serial ports) attach before the block.
  m_.Ports().Attach(0xFF10, 0xFF1F, &sp1_);
  m_.Ports().Attach(0xFF80, 0xFF8F, &sp0_);
  m_.Ports().Attach(Am186esPeripherals::kFirst, Am186esPeripherals::kLast, &pb_);
  for (int i = 0; i < 3; ++i) {
    uart_lines_.push_back(std::make_unique<SerialLine>(m_));
    const int input = kUartInt[i];
    // The lambda copies `input`, because it outlives this pass of the loop.
    uarts_.push_back(std::make_unique<Uart16550>(m_, kUartBase[i], [this, input](bool a) { pb_.SetIntInput(input, a); }));
    m_.Ports().Attach(kUartBase[i], uint16_t(kUartBase[i] + 7), uarts_.back().get());
    uarts_.back()->Connect(*uart_lines_.back(), SerialLine::kDevice);
  }
  for (uint16_t p : {Backplane::kLatchA, Backplane::kNetId, Backplane::kSlotInt, Backplane::kLatchB})
    m_.Ports().Attach(p, p, &bp_);
  for (int k = 0; k < kSlots; ++k) {
    if (opt_.dio[size_t(k)] == SlotDevice::kNone) continue;
    auto kind = opt_.dio[size_t(k)] == SlotDevice::kUdio ? DioModule::Kind::kUdio : DioModule::Kind::kDio;
    dio_[size_t(k)] = std::make_unique<DioModule>(m_, kSlotBase[k], kind);
    // Attach takes the last port inclusively, hence the - 1.
    m_.Ports().Attach(kSlotBase[k], uint16_t(kSlotBase[k] + DioModule::kWindowSize - 1), dio_[size_t(k)].get());
  }
  m_.AttachIntController(&pb_.Pic());
  sp1_.Connect(com1_line_, SerialLine::kDevice);
  // The callback reports only later changes, so the power-up route is applied by hand; no listener
  // is set yet.
  Reroute(bp_.Route());
  bp_.OnRouteChange([this](int slot) { Reroute(slot); });
}

// Runs before the members are destroyed, so the machine is stopped while its devices still exist.
ControllerBoard::~ControllerBoard() { m_.Kill(); }

void ControllerBoard::Reroute(int slot) {
  // kNone has to be tested first: SlotLine masks its argument to 0-7 and would return a real
  // slot's line.
  SerialLine& line = slot == Backplane::kNone ? open_line_ : SlotLine(slot);
  sp0_.Connect(line, SerialLine::kDevice);
  if (on_route_) on_route_(slot);
}

void ControllerBoard::Start(std::function<int()> entry) {
  os_.Boot();
  os_.StartProgram(std::move(entry));
}

void ControllerBoard::SlotHostsFollowPort0() {
  if (sp0_.Divisor() == 0) return;
  // At 20275200 Hz a divisor of 11 gives 20275200 / 16 / 11 = 115200 baud; the check above keeps 0
  // out of the division.
  const double rate = double(m_.ClockHz()) / 16.0 / sp0_.Divisor();
  for (auto& line : slot_lines_) {
    line->Host().SetRate(rate);
    line->Host().SetFormat(sp0_.Format());
  }
  open_line_.Host().SetRate(rate);
  open_line_.Host().SetFormat(sp0_.Format());
}

}  // namespace sim
