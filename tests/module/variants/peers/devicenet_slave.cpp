/*
 * Simulates a DeviceNet slave that one master at a time can own. OnFrame routes a frame by its
 * identifier and the current state: unconnected requests allocate or release connections, explicit
 * requests set a packet rate, and polls exchange I/O data. The allocation bits, the owner and the
 * poll state are shared by these handlers, so a poll is answered only after both connections were
 * allocated and a rate was then set through the explicit one.
 */
#include "devicenet_slave.h"

#include <utility>

namespace peers {

namespace {
constexpr uint8_t kMsgResponse = 3, kMsgExplicit = 4, kMsgPoll = 5, kMsgUnconnected = 6;
// kHeaderKeep clears only the fragment bit, so a response carries back the request's XID bit and
// MAC ID.
constexpr uint8_t kFragment = 0x80, kHeaderKeep = 0x7F, kMacBits = 0x3F, kReplyBit = 0x80;
constexpr uint8_t kSvcSetAttribute = 0x10, kSvcAllocate = 0x4B, kSvcRelease = 0x4C, kSvcError = 0x94;
constexpr uint8_t kClassDeviceNet = 0x03, kClassConnection = 0x05, kAttrExpectedRate = 9;
constexpr uint8_t kChoiceReserved = 0x80, kMaxMac = 63, kNoCode = 0xFF;
constexpr uint16_t kExplicitDefaultRate = 2500;  // ms, the explicit connection's default
enum : uint8_t {
  kResourceUnavailable = 0x02, kServiceNotSupported = 0x08, kAlreadyInMode = 0x0B, kStateConflict = 0x0C,
  kNotEnoughData = 0x13, kAttributeNotSupported = 0x14, kTooMuchData = 0x15, kNoObject = 0x16,
  kInvalidParameter = 0x20,
};
// Header, service, class, instance.
constexpr int kRequestHead = 4;
}  // namespace

DeviceNetSlave::DeviceNetSlave(sim::CanBus& bus, uint8_t mac, std::vector<uint8_t> inputs, size_t consumed_size)
    : peer_(bus, "devicenet slave " + std::to_string(mac)), mac_(mac), inputs_(std::move(inputs)),
      consumed_(consumed_size) {
  peer_.on_receive = [this](const sim::CanFrame& f, sim::Time) { OnFrame(f); };
}

void DeviceNetSlave::OnFrame(const sim::CanFrame& f) {
  if (f.extended || f.remote) return;
  // The unconnected port is open without an allocation; explicit requests and polls that arrive in
  // the wrong state are ignored, with no error response.
  if (f.id == Group2Id(kMsgUnconnected)) Unconnected(f);
  else if (f.id == Group2Id(kMsgExplicit) && (allocated_ & kChoiceExplicit)) Explicit(f);
  else if (f.id == Group2Id(kMsgPoll) && poll_ == PollState::kEstablished) PollCommand(f);
}

void DeviceNetSlave::Unconnected(const sim::CanFrame& f) {
  if (f.DataBytes() < 2 || (f.data[0] & kFragment) || (f.data[1] & kReplyBit)) return;
  uint8_t hdr = f.data[0] & kHeaderKeep;
  if (f.data[1] != kSvcAllocate && f.data[1] != kSvcRelease) return Error(hdr, kServiceNotSupported, kNoCode);
  if (f.DataBytes() < kRequestHead) return Error(hdr, kNotEnoughData, kNoCode);
  if (f.data[2] != kClassDeviceNet || f.data[3] != 1) return Error(hdr, kNoObject, kNoCode);
  if (f.data[1] == kSvcAllocate) Allocate(f, hdr);
  else Release(f, hdr);
}

void DeviceNetSlave::Allocate(const sim::CanFrame& f, uint8_t hdr) {
  // DataLengthIs has already sent the error response when it returns false, so the handler just
  // leaves.
  if (!DataLengthIs(f, hdr, 2)) return;
  uint8_t choice = f.data[4], allocator = f.data[5];
  if (choice == 0 || (choice & kChoiceReserved)) return Error(hdr, kInvalidParameter, 0x02);
  if (allocator > kMaxMac) return Error(hdr, kInvalidParameter, 0x01);
  // -1 marks a free set. The owner itself may come back for more: holding choice 1, it can still
  // add choice 2.
  if (master_ >= 0 && master_ != allocator) return Error(hdr, kStateConflict, 0x01);
  if (choice & ~(kChoiceExplicit | kChoicePoll)) return Error(hdr, kResourceUnavailable, kNoCode);
  // One overlapping bit refuses the whole request: choice 3 with the explicit connection already
  // allocated adds no poll connection either.
  if (choice & allocated_) return Error(hdr, kAlreadyInMode, 0x02);
  allocated_ |= choice;
  master_ = allocator;
  if (choice & kChoiceExplicit) rate_[0] = kExplicitDefaultRate;
  if (choice & kChoicePoll) poll_ = PollState::kConfiguring;
  Respond(hdr, {uint8_t(kSvcAllocate | kReplyBit), 0x00});
}

void DeviceNetSlave::Release(const sim::CanFrame& f, uint8_t hdr) {
  if (!DataLengthIs(f, hdr, 1)) return;
  uint8_t choice = f.data[4];
  if (choice == 0 || (choice & kChoiceReserved)) return Error(hdr, kInvalidParameter, 0x02);
  // A release names no allocator, so the owner is checked against the MAC ID in the header: 0Ah &
  // 3Fh = 10.
  if (master_ >= 0 && master_ != (hdr & kMacBits)) return Error(hdr, kStateConflict, 0x01);
  // Each requested connection must be allocated, or nothing is released.
  if ((choice & allocated_) != choice) return Error(hdr, kAlreadyInMode, 0x02);
  allocated_ &= uint8_t(~choice);
  if (choice & kChoiceExplicit) rate_[0] = 0;
  if (choice & kChoicePoll) {
    poll_ = PollState::kNonExistent;
    rate_[1] = 0;
  }
  if (allocated_ == 0) master_ = -1;
  Respond(hdr, {uint8_t(kSvcRelease | kReplyBit)});
}

void DeviceNetSlave::Explicit(const sim::CanFrame& f) {
  if (f.DataBytes() < 2 || (f.data[0] & kFragment) || (f.data[1] & kReplyBit)) return;
  uint8_t hdr = f.data[0] & kHeaderKeep;
  if (f.data[1] != kSvcSetAttribute) return Error(hdr, kServiceNotSupported, kNoCode);
  SetAttribute(f, hdr);
}

void DeviceNetSlave::SetAttribute(const sim::CanFrame& f, uint8_t hdr) {
  if (f.DataBytes() < kRequestHead + 1) return Error(hdr, kNotEnoughData, kNoCode);
  uint8_t cls = f.data[2], inst = f.data[3], attr = f.data[4];
  bool exists = cls == kClassConnection && ((inst == 1 && (allocated_ & kChoiceExplicit)) ||
                                            (inst == 2 && (allocated_ & kChoicePoll)));
  if (!exists) return Error(hdr, kNoObject, kNoCode);
  if (attr != kAttrExpectedRate) return Error(hdr, kAttributeNotSupported, kNoCode);
  if (!DataLengthIs(f, hdr, 1 + 2)) return;
  uint16_t rate = uint16_t(f.data[5] | f.data[6] << 8);
  rate_[inst - 1] = rate;
  // Any rate, 0 included, establishes the poll connection, and setting it again keeps it
  // established.
  if (inst == 2) poll_ = PollState::kEstablished;
  Respond(hdr, {uint8_t(kSvcSetAttribute | kReplyBit), uint8_t(rate), uint8_t(rate >> 8)});
}

void DeviceNetSlave::PollCommand(const sim::CanFrame& f) {
  if (size_t(f.DataBytes()) != consumed_) {
    ++dropped_;
    return;
  }
  outputs_.assign(f.data, f.data + f.DataBytes());
  sim::CanFrame r;
  r.id = PollResponseId();
  r.dlc = uint8_t(inputs_.size());
  for (size_t i = 0; i < inputs_.size() && i < 8; ++i) r.data[i] = inputs_[i];
  peer_.Send(r);
}

// The service data after class and instance must be `bytes` long.
bool DeviceNetSlave::DataLengthIs(const sim::CanFrame& f, uint8_t hdr, int bytes) {
  // For the 7-byte request 0A 10 05 02 09 E8 03, 7 - 4 = 3 bytes remain: the attribute and the
  // 16-bit rate.
  int have = f.DataBytes() - kRequestHead;
  if (have < bytes) Error(hdr, kNotEnoughData, kNoCode);
  else if (have > bytes) Error(hdr, kTooMuchData, kNoCode);
  return have == bytes;
}

void DeviceNetSlave::Respond(uint8_t hdr, std::vector<uint8_t> body) {
  sim::CanFrame r;
  r.id = Group2Id(kMsgResponse);
  r.data[0] = hdr;
  // The header takes the first of the 8 data bytes, which leaves 7 for the body; the longest
  // bodies built here, errors and set-rate answers, have 3.
  for (size_t i = 0; i < body.size() && i < 7; ++i) r.data[1 + i] = body[i];
  r.dlc = uint8_t(1 + body.size());
  peer_.Send(r);
}

void DeviceNetSlave::Error(uint8_t hdr, uint8_t gec, uint8_t aec) { Respond(hdr, {kSvcError, gec, aec}); }

}  // namespace peers
