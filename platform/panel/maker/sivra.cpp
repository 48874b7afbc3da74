// Sivra: the serial ports of the panel controller over the world's backplane lines.
#include "Sivra.h"

#include <algorithm>
#include <cstring>
#include <deque>

#include "panelmaker.h"
#include "ports.h"

namespace panel::maker {

namespace {

// Gives the programs serial ports that exchange CR-ended lines with the world. Receive, called by
// the world, fills a port's ring; TakeLine takes whole lines out of it for Receive_Cmd and the CAN
// library, and PortWrite carries bytes the other way. The exported calls share one pattern: a
// forced result first, then argument and state checks, then the work, with each exit logged. A
// port must be opened before it sends or receives.
constexpr size_t kRingBytes = 1024;
constexpr size_t kLineChars = SIVRA_LINE_MAX - 1;

struct Port {
  bool open = false;
  PortSettings settings;
  int line_option = 0;
  std::deque<uint8_t> ring;
  size_t partial = 0;  // bytes after the ring's last CR
  uint64_t dropped = 0;
  std::string sent;
};

Port g_ports[SIVRA_PORTS];

void Receive(int port, uint8_t b) {
  if (port < 0 || port >= SIVRA_PORTS) return;
  Port& p = g_ports[port];
  if (!p.open) return;
  // A line longer than any delivery is cut as it comes, so the ring never fills with
  // one line that could never be taken.
  if (p.ring.size() >= kRingBytes || (b != '\r' && p.partial >= kLineChars + 1)) {
    ++p.dropped;
    return;
  }
  p.ring.push_back(b);
  // Counts the unfinished line. The limit above is one more than kLineChars, which leaves room for
  // a leading LF that TakeLine strips.
  p.partial = b == '\r' ? 0 : p.partial + 1;
}

// The receiver belongs to the world object, so it is set at each open: a world put in by SetWorld
// gets it at the next Open_Com.
void Listen() { TheWorld().SetReceiver(Receive); }

DWORD Result(Call c, DWORD r) {
  c.result = r;
  Log(std::move(c));
  return r;
}

// The log keeps the forced value as given, while the caller gets it as a DWORD: -1 arrives as
// 4294967295.
bool Forced(Call& c, DWORD* r) {
  if (!LogForced(c)) return false;
  *r = DWORD(c.result);
  return true;
}

}  // namespace

bool PortReady(int port) { return port >= 0 && port < SIVRA_PORTS && g_ports[port].open; }

void PortWrite(int port, const std::string& bytes) {
  if (!PortReady(port) || bytes.empty()) return;
  // The latest bytes only, for tests; a long run keeps no more than this.
  constexpr size_t kSentKept = 64 * 1024;
  std::string& sent = g_ports[port].sent;
  // Cuts down to half the limit so that the erase is rare. With 65000 bytes kept and 1000 new,
  // 66000 - 32768 = 33232 go, and the string ends at 32768.
  if (sent.size() + bytes.size() > kSentKept) sent.erase(0, std::min(sent.size(), sent.size() + bytes.size() - kSentKept / 2));
  sent += bytes;
  TheWorld().PortWrite(port, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

bool TakeLine(int port, std::string* line, size_t max_chars) {
  if (!PortReady(port)) return false;
  Port& p = g_ports[port];
  for (;;) {
    auto cr = std::find(p.ring.begin(), p.ring.end(), uint8_t('\r'));
    if (cr == p.ring.end()) return false;
    std::string l(p.ring.begin(), cr);
    // The CR goes with its line, so an over-long line loses its tail below instead of delivering
    // it as the next one.
    p.ring.erase(p.ring.begin(), cr + 1);
    if (p.ring.empty()) p.partial = 0;
    // A sender that ends lines with CR LF leaves the LF at the head of the next line: "A\r\nB\r"
    // gives "A", then "B".
    if (!l.empty() && l[0] == '\n') l.erase(0, 1);
    if (l.size() > max_chars) l.resize(max_chars);
    *line = l;
    return true;
  }
}

bool PortIsOpen(int port) { return PortReady(port); }
uint64_t DroppedBytes(int port) { return port >= 0 && port < SIVRA_PORTS ? g_ports[port].dropped : 0; }
std::string LineBytes(int port) { return port >= 0 && port < SIVRA_PORTS ? g_ports[port].sent : std::string(); }

void Reset() {
  for (int i = 0; i < SIVRA_PORTS; ++i) {
    if (g_ports[i].open) TheWorld().PortClose(i);
    // Also clears the sent bytes and the dropped count, which closing and reopening a port leave
    // alone.
    g_ports[i] = Port();
  }
  ResetLog();
}

}  // namespace panel::maker

using namespace panel::maker;

DWORD Open_Com(BYTE port, DWORD baud, int dataBits, int parity, int lineOption) {
  Call c{"Open_Com", {port, baud, dataBits, parity, lineOption}, "", 0, false, 0};
  DWORD r;
  if (Forced(c, &r)) return r;
  if (port >= SIVRA_PORTS) return Result(c, SivraErrPort);
  if (baud < 1200 || baud > 115200 || (dataBits != 7 && dataBits != 8) || parity < 0 || parity > 2)
    return Result(c, SivraErrFormat);
  if (lineOption != 0 && lineOption != 1) return Result(c, SivraErrArgument);
  Port& p = g_ports[port];
  if (p.open) return Result(c, SivraErrOpen);
  // The port is marked open and its ring emptied before the world opens it, because Receive
  // ignores bytes for a closed port.
  p.open = true;
  p.settings = panel::PortSettings{baud, dataBits, parity};
  p.line_option = lineOption;
  p.ring.clear();
  p.partial = 0;
  Listen();
  panel::TheWorld().PortOpen(port, p.settings);
  return Result(c, 0);
}

DWORD Close_Com(BYTE port) {
  Call c{"Close_Com", {port}, "", 0, false, 0};
  DWORD r;
  if (Forced(c, &r)) return r;
  if (port >= SIVRA_PORTS) return Result(c, SivraErrPort);
  Port& p = g_ports[port];
  // Closing a port that is not open does nothing and still returns 0.
  if (p.open) {
    p.open = false;
    p.ring.clear();
    p.partial = 0;
    panel::TheWorld().PortClose(port);
  }
  return Result(c, 0);
}

DWORD Send_Cmd(BYTE port, const char* text, int option) {
  Call c{"Send_Cmd", {port, option}, "", 0, false, 0};
  DWORD r;
  if (Forced(c, &r)) return r;
  if (port >= SIVRA_PORTS) return Result(c, SivraErrPort);
  if (!text) return Result(c, SivraErrArgument);
  if (!PortReady(port)) return Result(c, SivraErrNotOpen);
  std::string line(text);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // Text that already ends in CR or LF still goes out with a single CR, and empty text sends a
  // lone CR.
  line += '\r';
  PortWrite(port, line);
  c.bytes = line;
  return Result(c, 0);
}

DWORD Receive_Cmd(BYTE port, char* line, DWORD waitMs, int option, DWORD* delivered) {
  Call c{"Receive_Cmd", {port, waitMs, option}, "", 0, false, 0};
  DWORD r;
  if (Forced(c, &r)) return r;
  if (port >= SIVRA_PORTS) return Result(c, SivraErrPort);
  if (!line) return Result(c, SivraErrArgument);
  if (!PortReady(port)) return Result(c, SivraErrNotOpen);
  std::string l;
  if (!TakeLine(port, &l, kLineChars)) return Result(c, SivraErrNoLine);
  std::memcpy(line, l.data(), l.size());
  // The caller's buffer needs up to SIVRA_LINE_MAX bytes: kLineChars characters and this
  // terminator.
  line[l.size()] = 0;
  if (delivered) *delivered = DWORD(l.size());
  c.bytes = l;
  return Result(c, 0);
}
