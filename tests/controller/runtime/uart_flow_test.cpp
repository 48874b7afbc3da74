// COM3's and COM4's flow control on the controller board, against a peer on the bit-level
// line that obeys RTS (as its CTS) and XON/XOFF: thresholds, the CTS gate, XON/XOFF both
// ways, and race sweeps that force the receive interrupt at every preemption point of a
// read (its protected take and the releases it runs) while the peer sends at full rate
// and the program reads slowly: nothing is lost, doubled or reordered.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "boards/controller_board.h"
#include "comports.h"
#include "race_support.h"
#include "target.h"
#include "uart.h"

namespace {

using sim::ControllerBoard;
using sim::kMs;
using sim::kUs;
using sim::LineChar;
using sim::SerialHost;
using sim::Time;
using sim::Uart16550;

struct FlowCom {
  int n;
  UartPort* rec;
  int16_t (*install)(uint32_t, int16_t, int16_t, int16_t);
  int16_t (*restore)(void);
  int16_t (*read)(void);
  void (*set_sizes)(int16_t, int16_t);
  void (*xon_xoff)(uint16_t);
  void (*hook)(ComInputHook);
};
const FlowCom kFlowComs[] = {
    {3, &Com_3, InstallCom_3, RestoreCom_3, ReadCom_3, SetComPortBufferSize_3, SetXonXoffControlMode_3,
     InstallComInputData_3},
    {4, &Com_4, InstallCom_4, RestoreCom_4, ReadCom_4, SetComPortBufferSize_4, SetXonXoffControlMode_4,
     InstallComInputData_4},
};

// A peer that sends its bytes back to back while allowed: it starts no byte while the
// UART's RTS (its CTS) is off, when it obeys RTS, or after an XOFF and before the XON it
// receives, when it obeys XON/XOFF. It records what it receives.
class FlowPeer {
 public:
  FlowPeer(sim::Machine& m, SerialHost& host, Uart16550& uart) : m_(m), host_(host), uart_(uart) {
    host_.OnReceive([this](const LineChar& c) {
      if (!obey_xoff) return;
      if (c.data == COM_XOFF) paused_ = true;
      if (c.data == COM_XON) {
        paused_ = false;
        Kick();
      }
    });
    uart_.OnModemOutputs([this] { Kick(); });
  }
  ~FlowPeer() {
    m_.Cancel(ev_);
    host_.OnReceive(nullptr);
    uart_.OnModemOutputs(nullptr);
  }
  bool obey_rts = false, obey_xoff = false;
  void Send(const std::string& s) {
    pending_ += s;
    Kick();
  }
  size_t Sent() const { return next_; }
  int Holds() const { return holds_; }  // times it found itself held back
  bool Done() const { return next_ == pending_.size() && !host_.Sending(); }

 private:
  void Kick() {
    if (ev_ && m_.EventPending(ev_)) return;
    ev_ = m_.At(std::max(host_.DoneAt(), m_.Now()), [this] {
      ev_ = 0;
      if (next_ >= pending_.size()) return;
      if ((obey_rts && !uart_.Rts()) || (obey_xoff && paused_)) {
        ++holds_;
        return;
      }
      host_.SendByte(uint8_t(pending_[next_++]));
      Kick();
    });
  }
  sim::Machine& m_;
  SerialHost& host_;
  Uart16550& uart_;
  std::string pending_;
  size_t next_ = 0;
  bool paused_ = false;
  int holds_ = 0;
  sim::EventQueue::Id ev_ = 0;
};

// Data bytes without the two control characters.
std::string Data(size_t n, size_t first = 0) {
  std::string s;
  for (size_t i = first; i < first + n; ++i) {
    uint8_t b = uint8_t(0x20 + i % 200);
    s.push_back(char(b));
  }
  return s;
}

struct FlowRig : ::testing::Test {
  ControllerBoard b;
  sim::Machine& m = b.M();
  FlowRig() { b.Os().Boot(); }
  Uart16550& Chip(const FlowCom& c) { return b.Uart(c.n); }
  SerialHost& Host(const FlowCom& c) { return b.ComLine(c.n).Host(); }
  void Spin(Time d) { racesupport::Spin(m, d); }
  Time CharTime(const FlowCom& c) { return Chip(c).CharTime(); }
  void Open(const FlowCom& c, uint32_t baud = 115200) {
    ASSERT_EQ(c.install(baud, 8, 0, 1), ComOk);
    Host(c).SetRate(921600.0 / Chip(c).Divisor());
    Host(c).SetFormat(Chip(c).Format());
    Host(c).ClearReceived();
  }
  int Held(const FlowCom& c) { return c.rec->InBufSize - 1 - UartRxFree(c.rec); }
  void Queue(const FlowCom& c, const std::string& s) {
    UartPort* p = c.rec;
    for (char ch : s) {
      p->OutData[p->OutInIdx] = uint8_t(ch);
      p->OutInIdx = int16_t(p->OutInIdx + 1 >= p->OutBufSize ? 0 : p->OutInIdx + 1);
    }
    OutPortB(uint16_t(p->ComBase + UART_IER), UART_IER_ALL);
  }
  std::string ReadAll(const FlowCom& c) {
    std::string s;
    for (int16_t r; (r = c.read()) >= 0;) s.push_back(char(r));
    return s;
  }
};

TEST_F(FlowRig, RtsDropsAtAQuarterFreeAndRisesAboveSizeToXon) {
  for (const FlowCom& c : kFlowComs) {
    SCOPED_TRACE("COM" + std::to_string(c.n));
    Open(c);
    c.rec->fRtsControlMode = UART_RTS_HANDSHAKE;
    EXPECT_TRUE(Chip(c).Rts());
    // A burst that leaves 766 unread (257 free): RTS stays on; one more: 256 free, it drops.
    Host(c).Send(Data(766));
    Spin(780 * CharTime(c));
    EXPECT_EQ(Held(c), 766);
    EXPECT_TRUE(Chip(c).Rts());
    Host(c).Send(Data(1, 766));
    Spin(10 * CharTime(c));
    EXPECT_EQ(Held(c), 767);
    EXPECT_FALSE(Chip(c).Rts());
    EXPECT_EQ(c.rec->CurRTS, 0);
    std::string got;
    for (int i = 0; i < 1024 && Held(c) > 511; ++i) got.push_back(char(c.read()));
    EXPECT_FALSE(Chip(c).Rts()) << "512 free is not above SizeToXon";
    got.push_back(char(c.read()));
    EXPECT_EQ(Held(c), 510);
    EXPECT_TRUE(Chip(c).Rts());
    got += ReadAll(c);
    EXPECT_EQ(got, Data(767));
    ASSERT_EQ(c.restore(), ComOk);
    EXPECT_TRUE(Chip(c).Rts()) << "MCR keeps its last value";
  }
}

TEST_F(FlowRig, XonXoffBothWaysAndRtsStaysOnUnderXonXoff) {
  for (const FlowCom& c : kFlowComs) {
    SCOPED_TRACE("COM" + std::to_string(c.n));
    c.xon_xoff(1);  // before the install: no effect once it is open
    Open(c);
    EXPECT_EQ(c.rec->bUseXonXoff, 0);
    c.xon_xoff(1);
    c.rec->fRtsControlMode = UART_RTS_HANDSHAKE;
    // Receiving side: the 768th unread byte (255 free) requests the XOFF.
    Host(c).Send(Data(767));
    Spin(780 * CharTime(c));
    EXPECT_EQ(Host(c).ReceivedText(), "");
    Host(c).Send(Data(1, 767));
    Spin(20 * CharTime(c));
    EXPECT_EQ(Host(c).ReceivedText(), "\x13");
    EXPECT_EQ(c.rec->SendXoff, 1);
    EXPECT_TRUE(Chip(c).Rts()) << "XOFF alone holds the peer";
    std::string got;
    for (int i = 0; i < 1024 && Held(c) > 511; ++i) got.push_back(char(c.read()));
    Spin(3 * CharTime(c));
    EXPECT_EQ(Host(c).ReceivedText(), "\x13");
    got.push_back(char(c.read()));  // 513 free
    Spin(3 * CharTime(c));
    EXPECT_EQ(Host(c).ReceivedText(), "\x13\x11");
    got += ReadAll(c);
    EXPECT_EQ(got, Data(768));

    // Sending side: a received XOFF is not stored and pauses; the XON resumes.
    Host(c).ClearReceived();
    const std::string out = Data(100, 7);
    Queue(c, out);
    Spin(20 * CharTime(c));
    Host(c).SendByte(COM_XOFF);
    Spin(20 * CharTime(c));  // a FIFO's worth may still be on its way
    const size_t paused_at = Host(c).Received().size();
    EXPECT_LT(paused_at, out.size());
    EXPECT_EQ(c.rec->ReceiveXoff, 1);
    Spin(50 * CharTime(c));
    EXPECT_EQ(Host(c).Received().size(), paused_at);
    Host(c).SendByte(COM_XON);
    Spin(120 * CharTime(c));
    EXPECT_EQ(Host(c).ReceivedText(), out);
    EXPECT_EQ(c.read(), ComErrNoData) << "XON and XOFF are never stored";
    EXPECT_EQ(Chip(c).TxBytesLost(), 0u);
    ASSERT_EQ(c.restore(), ComOk);
  }
}

TEST_F(FlowRig, CtsGateHoldsTheTransmitterUntilCtsRises) {
  for (const FlowCom& c : kFlowComs) {
    SCOPED_TRACE("COM" + std::to_string(c.n));
    Chip(c).SetCts(false);
    Open(c);
    EXPECT_EQ(c.rec->CurCTS, 0);
    c.rec->fCtsControlMode = UART_CTS_GATE;
    Queue(c, "held back");
    Spin(20 * CharTime(c));
    EXPECT_EQ(Host(c).ReceivedText(), "");
    EXPECT_EQ(Chip(c).Ier(), 0x0D) << "the transmitter interrupt is switched off without sending";
    Chip(c).SetCts(true);
    Spin(20 * CharTime(c));
    EXPECT_EQ(c.rec->bCtsChanged, 1);
    EXPECT_EQ(c.rec->CurCTS, 0x10);
    EXPECT_EQ(Host(c).ReceivedText(), "held back");
    ASSERT_EQ(c.restore(), ComOk);
  }
}

TEST_F(FlowRig, AControlCharacterTakesOneOfTheSixteenPlacesOfATransmitterInterrupt) {
  const FlowCom& c = kFlowComs[1];
  Open(c);
  c.xon_xoff(1);
  c.rec->NeedXoff = 1;  // as the hook leaves it at the threshold
  m.Ports().SetTracing(true);
  const std::string out = Data(40);
  Queue(c, out);
  Spin(50 * CharTime(c));
  // The ring is empty, so the next transmitter interrupt lets the XON out at once.
  EXPECT_EQ(Host(c).ReceivedText(), "\x13" + out.substr(0, 15) + "\x11" + out.substr(15));
  EXPECT_EQ(Chip(c).TxBytesLost(), 0u) << "no write into a full transmit FIFO";
  // THR writes per interrupt: XOFF and 15, XON and 15, the last 10.
  std::vector<int> bursts;
  int depth = 0;
  for (const sim::PortAccess& a : m.Ports().Trace()) {
    if (a.port == 0x120 && a.write) {
      if (bursts.empty() || depth == 0) bursts.push_back(0);
      ++bursts.back();
    }
    depth = (a.port == 0x120 && a.write) ? 1 : (a.port == 0x122 && !a.write ? 0 : depth);
  }
  EXPECT_EQ(bursts, (std::vector<int>{16, 16, 10}));
  c.restore();
}

TEST_F(FlowRig, ThresholdsComeFromTheReceiveSize) {
  SetComPortBufferSize_3(2048, 256);
  EXPECT_EQ(Com_3.SizeToXoff, 512);
  EXPECT_EQ(Com_3.SizeToXon, 1024);
  SetComPortBufferSize_4(100, 10);
  EXPECT_EQ(Com_4.SizeToXoff, 25);
  EXPECT_EQ(Com_4.SizeToXon, 50);
}

int16_t CountingHook(uint16_t) { return 0; }

TEST_F(FlowRig, AReplacedHookMakesNoXoffRequestsButRtsStillDrops) {
  const FlowCom& c = kFlowComs[0];
  c.set_sizes(64, 64);
  Open(c);
  c.hook(CountingHook);
  c.xon_xoff(1);
  Host(c).Send(Data(100));
  Spin(110 * CharTime(c));
  EXPECT_EQ(c.rec->NeedXoff, 0);
  EXPECT_EQ(Host(c).ReceivedText(), "");
  c.xon_xoff(0);
  c.rec->fRtsControlMode = UART_RTS_HANDSHAKE;
  c.rec->InInIdx = 60;  // the program's own hook filled the ring
  Host(c).Send("z");
  Spin(10 * CharTime(c));
  EXPECT_FALSE(Chip(c).Rts());
  c.restore();
}

// ---- race sweeps

struct SweepCase {
  const char* what;
  bool rts;  // RTS/CTS handshake, else XON/XOFF
};

TEST_F(FlowRig, ReceiveInterruptAtEveryPointOfASlowReaderLosesAndDoublesNothing) {
  const SweepCase cases[] = {{"RTS/CTS", true}, {"XON/XOFF", false}};
  for (const FlowCom& c : kFlowComs) {
    for (const SweepCase& sc : cases) {
      SCOPED_TRACE(testing::Message() << "COM" << c.n << ", " << sc.what);
      // A small ring crosses its thresholds every few bytes; trigger level 1: an interrupt a byte.
      c.set_sizes(32, 32);
      Open(c);
      (c.n == 3 ? SetComFifoTriggerLevel_3 : SetComFifoTriggerLevel_4)(1);
      if (sc.rts)
        c.rec->fRtsControlMode = UART_RTS_HANDSHAKE;
      else
        c.xon_xoff(1);
      FlowPeer peer(m, Host(c), Chip(c));
      peer.obey_rts = sc.rts;
      peer.obey_xoff = !sc.rts;
      const std::string in = Data(8000);
      peer.Send(in);

      std::string got;
      auto read_one = [&] {
        int16_t r = c.read();
        if (r >= 0) got.push_back(char(r));
      };
      // The points of one read that takes a byte and releases the peer.
      Spin(40 * CharTime(c));
      const uint64_t n = racesupport::PointsOf(m, read_one) + 8;
      for (int round = 0; round < 3; ++round) {
        for (uint64_t k = 1; k <= n; ++k) {
          // Slowly: the ring fills until the peer is held, then drains with the interrupt
          // forced at point k of every read.
          Spin(30 * CharTime(c));
          for (int i = 0; i < 40 && Held(c) > 0; ++i) {
            m.AtPoint(k, [&] { racesupport::HoldCpu(m, CharTime(c)); });
            read_one();
          }
        }
      }
      for (int i = 0; i < 200000 && !(peer.Done() && c.rec->InInIdx == c.rec->InOutIdx); ++i) {
        Spin(CharTime(c));
        while (c.rec->InInIdx != c.rec->InOutIdx) read_one();
      }
      EXPECT_TRUE(peer.Done());
      EXPECT_GT(peer.Holds(), int(n)) << "the peer was held back again and again";
      EXPECT_EQ(got.size(), peer.Sent());
      EXPECT_EQ(got, in.substr(0, got.size()));
      EXPECT_EQ(c.rec->ComErr, 0) << "the ring never overflowed";
      EXPECT_EQ(Chip(c).RxOverruns(), 0u);
      if (sc.rts) {
        EXPECT_TRUE(Chip(c).Rts());
      }
      ASSERT_EQ(c.restore(), ComOk);
    }
  }
}

}  // namespace
