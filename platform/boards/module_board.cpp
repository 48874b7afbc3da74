#include "module_board.h"

namespace sim {

uint32_t ModuleBoard::ClockHz(Clock c) {
  switch (c) {
    case Clock::k20MHz: return 20275200;
    case Clock::k80MHz: return 80000000;
    default: return 40000000;
  }
}

uint16_t ModuleBoard::ReleaseLevel(Clock c) { return c == Clock::k80MHz ? 0x85D9 : 0x0000; }
uint8_t ModuleBoard::UsualOsType(Clock c) { return c == Clock::k20MHz ? 0x10 : 0x21; }

ModuleOs::Options ModuleBoard::OsOptions(const Options& o) {
  ModuleOs::Options os;
  // Negative means not set, so an override of 0 is still taken as a value.
  os.os_type = uint8_t(o.os_type >= 0 ? o.os_type : UsualOsType(o.clock));
  os.tick_start = o.tick_start;
  return os;
}

ModuleBoard::ModuleBoard(Options o)
    : opt_(o),
      m_(ClockHz(o.clock)),
      pb_(m_, Am186esPeripherals::Options{uint16_t(o.release_level >= 0 ? o.release_level : ReleaseLevel(o.clock)),
                                          o.sysconfig, o.keep_pio_writes}),
      host_line_(m_),
      sp0_(m_, 0xFF80, [this](bool active) { pb_.SetSerialIrq(0, active); }),
      sp1_(m_, 0xFF10, [this](bool active) { pb_.SetSerialIrq(1, active); }),
      os_(m_, pb_, OsOptions(o)),
      can_bus_(m_, o.keep_can_log),
      can_(m_, "module"),
      eeprom_(m_),
      pio9_(m_, [this] { WatchdogReset("PIO9 watchdog"); }) {
  // Devices with registers inside FF00h-FFFFh (the serial ports) attach before the block.
  m_.Ports().Attach(0xFF10, 0xFF1F, &sp1_);
  m_.Ports().Attach(0xFF80, 0xFF8F, &sp0_);
  sp1_.Connect(host_line_, SerialLine::kDevice);
  m_.Ports().Attach(Am186esPeripherals::kFirst, Am186esPeripherals::kLast, &pb_);
  m_.Ports().Attach(0x00, 0x1F, &can_);
  can_.SetIntOutput([this](bool active) { pb_.SetInt0(active); });
  can_.ConnectTo(&can_bus_);
  m_.AttachIntController(&pb_.Pic());
  pb_.AddPioListener(kPioLines, &ModuleBoard::OnPio, this);
  if (opt_.pio9_timeout > 0) pb_.SetPioRiseHook(kPio9, &ModuleBoard::OnPio9Rise, this);
  else pb_.CountPioRises(kPio9);
  if (!opt_.eeprom_file.empty()) eeprom_.UseFile(opt_.eeprom_file);
  else eeprom_.Preset(0, opt_.eeprom_content);
  pb_.SetPinInput(kEeSda, [this] { return eeprom_.SdaLine(); });
  FeedEeprom();
  m_.SetRestartHook([this] { OnRestart(); });
  if (opt_.cpu_watchdog > 0) pb_.EnableWatchdog(opt_.cpu_watchdog, [this] { WatchdogReset("processor watchdog"); });
}

namespace {
std::function<void(ModuleBoard&)>& TeardownCheck() {
  static std::function<void(ModuleBoard&)> check;
  return check;
}
}  // namespace

void ModuleBoard::SetTeardownCheck(std::function<void(ModuleBoard&)> check) { TeardownCheck() = std::move(check); }

ModuleBoard::~ModuleBoard() {
  if (TeardownCheck()) TeardownCheck()(*this);
  m_.Kill();
}

void ModuleBoard::Start(std::function<int()> entry) {
  os_.Boot();
  // Armed before the image starts, so the time-out also catches an image that never raises PIO9.
  ArmPio9();
  os_.StartImage(std::move(entry));
}

// The master's side of SDA: the latch while PIO4 is an output, released (high) otherwise.
void ModuleBoard::FeedEeprom() {
  bool sda = pb_.IsOutput(kEeSda) ? pb_.PinLevel(kEeSda) : true;
  eeprom_.SetLines(pb_.PinLevel(kEeScl), sda, pb_.PinLevel(kEeWp));
}

// Told only of writes that changed one of the board's lines. The CAN controller's reset
// input and the EEPROM's lines only ever follow a level (or SDA's direction), so a write
// that changes none of them has nothing to tell them.
void ModuleBoard::OnPio(void* board, const Am186esPeripherals::PioChange& c) {
  ModuleBoard& b = *static_cast<ModuleBoard*>(board);
  const uint32_t changed = c.levels | c.outputs;
  if (changed & (1u << kCanReset)) b.can_.SetResetInput(!b.pb_.PinLevel(kCanReset));
  if (changed & kEeLines) b.FeedEeprom();
}

// With the external watchdog fitted, each pulse on PIO9 moves its time-out later, which
// costs no queue work until it is due.
void ModuleBoard::OnPio9Rise(void* board) {
  ModuleBoard& b = *static_cast<ModuleBoard*>(board);
  b.pio9_.After(b.opt_.pio9_timeout);
}

void ModuleBoard::OnRestart() {
  RestartRecord r;
  r.at = m_.Now();
  r.interrupts_enabled = m_.InterruptsEnabled();
  r.taken_vectors = os_.TakenVectors();
  restarts_.push_back(std::move(r));
  os_.TakeBackVectors();
}

void ModuleBoard::WatchdogReset(const std::string& which) {
  resets_.push_back(which);
  // Inside the image's run the reset ends it; with no image running it is only recorded.
  if (m_.Alive()) m_.Fault(which + " expired: board reset");
  m_.Warn(which + " expired: board reset");
}

void ModuleBoard::HostFollowsPort(bool format) {
  if (sp1_.Divisor() == 0) return;
  SerialHost& host = host_line_.Host();
  // One bit lasts 16 clocks times the divisor: 40 MHz with divisor 130 gives about 19231 baud.
  host.SetRate(double(m_.ClockHz()) / 16.0 / sp1_.Divisor());
  if (format) host.SetFormat(sp1_.Format());
}

}  // namespace sim
