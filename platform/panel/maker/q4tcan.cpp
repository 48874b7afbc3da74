// Q4TCAN / Q4TCAN_Lumo: module set-up and binary frames over the line's Sivra port
// (Q4TCAN_PORT, given by the build).
#include "Q4TCAN.h"

#include <algorithm>
#include <cstdio>

#include "Sivra.h"
#include "panelmaker.h"
#include "ports.h"

#ifndef Q4TCAN_PORT
#error "Q4TCAN_PORT: the line's Sivra port"
#endif

namespace {

using panel::Micros;
using namespace panel::maker;

// Sets up the CAN module and sends it binary frames over one fixed Sivra port, which must already
// be open. Q4TCANInit sends text commands one at a time, and after each AwaitReply takes lines
// from the port, running the world forward until an answer or the deadline. SendCmdBufn writes its
// bytes and returns without waiting. Both look for a forced result first and log their outcome.
constexpr Micros kPollStep = 500;  // how often a wait looks at the receive ring

struct TableRate {
  DWORD bit_rate;
  char index;
};
const TableRate kRates[] = {{5000, '0'},   {10000, '1'},  {20000, '2'},  {25000, '3'},
                            {50000, '4'},  {100000, '5'}, {125000, '6'}, {200000, '7'},
                            {250000, '8'}, {500000, '9'}, {800000, 'A'}, {1000000, 'B'}};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Waits for ">" (0) or "?hh" (hh) within `wait_ms`; other lines are skipped.
int32_t AwaitReply(uint32_t wait_ms) {
  panel::World& w = panel::TheWorld();
  const Micros deadline = w.Now() + Micros(wait_ms) * 1000;
  for (;;) {
    std::string line;
    while (TakeLine(Q4TCAN_PORT, &line, 255)) {
      if (line == ">") return 0;
      // Needs exactly three characters with upper-case hex digits: "?1F" gives 1 * 16 + 15 = 31.
      if (line.size() == 3 && line[0] == '?' && HexValue(line[1]) >= 0 && HexValue(line[2]) >= 0)
        return HexValue(line[1]) * 16 + HexValue(line[2]);
    }
    // Checked after the ring is drained, so a reply that arrives right at the deadline still
    // counts, and a wait of 0 looks once.
    if (w.Now() >= deadline) return Q4TCANErrNoReply;
    w.RunUntil(std::min(deadline, w.Now() + kPollStep));
  }
}

std::string Hex8(DWORD v) {
  char b[9];
  std::snprintf(b, sizeof b, "%08X", unsigned(v));
  return b;
}

std::string Hex2(BYTE v) {
  char b[3];
  std::snprintf(b, sizeof b, "%02X", unsigned(v));
  return b;
}

// 250000 is in the table and gives "P180000" and CR. A rate not listed uses btr0 and btr1 instead:
// 0x03 and 0x1C give "P1C031C" and CR.
std::string BitRateCommand(DWORD bitRate, BYTE btr0, BYTE btr1) {
  for (const TableRate& r : kRates)
    if (r.bit_rate == bitRate) return std::string("P1") + r.index + "0000\r";
  return "P1C" + Hex2(btr0) + Hex2(btr1) + "\r";
}

}  // namespace

int panel::maker::LinePort() { return Q4TCAN_PORT; }

int32_t Q4TCANInit(DWORD bitRate, BYTE btr0, BYTE btr1, DWORD accCode, DWORD accMask, BYTE quiet, BYTE singleRx) {
  Call c{"Q4TCANInit", {bitRate, btr0, btr1, accCode, accMask, quiet, singleRx}, "", 0, false, 0};
  if (LogForced(c)) return int32_t(c.result);
  // Holds c by reference, so a set-up that stops early is logged with the commands sent so far.
  auto done = [&](int32_t r) {
    c.result = r;
    Log(c);
    return r;
  };
  if (!PortReady(Q4TCAN_PORT)) return done(Q4TCANErrNotOpen);
  const char single = singleRx ? '1' : '0';
  auto send = [&](const std::string& cmd) {
    PortWrite(Q4TCAN_PORT, cmd);
    c.bytes += cmd;
  };

  // A quiet module answers nothing: quiet mode off first, answered only if it was off.
  send(std::string("P00") + single + "\r");
  int32_t r = AwaitReply(Q4TCAN_QUIET_WAIT_MS);
  // A timeout must go on to the next command, which relies on Q4TCANErrNoReply not being positive.
  if (r > 0) return done(r);

  send(BitRateCommand(bitRate, btr0, btr1));
  if ((r = AwaitReply(Q4TCAN_REPLY_WAIT_MS)) != 0) return done(r);

  send("P2" + Hex8(accCode) + Hex8(accMask) + "\r");
  if ((r = AwaitReply(Q4TCAN_REPLY_WAIT_MS)) != 0) return done(r);

  if (quiet) {
    send(std::string("P01") + single + "\r");
    if ((r = AwaitReply(Q4TCAN_REPLY_WAIT_MS)) != 0) return done(r);
  }
  return done(0);
}

int SendCmdBufn(BYTE channel, const BYTE* buffer, WORD length) {
  Call c{"SendCmdBufn", {channel, length}, "", 0, false, 0};
  if (LogForced(c)) return int(c.result);
  int r = 0;
  // A null buffer passes only with length 0.
  if (channel != 0 || (!buffer && length)) r = Q4TCANErrArgument;
  else if (!PortReady(Q4TCAN_PORT)) r = Q4TCANErrNotOpen;
  else {
    c.bytes.assign(reinterpret_cast<const char*>(buffer), length);
    PortWrite(Q4TCAN_PORT, c.bytes);
  }
  c.result = r;
  Log(c);
  return r;
}
