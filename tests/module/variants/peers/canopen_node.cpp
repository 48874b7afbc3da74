/*
 * Plays a CANopen SDO server on the simulated bus. A received frame passes the filter in OnFrame,
 * then Answer picks the upload or download handler by command specifier, and these read or change
 * the one object dictionary that tests also reach through Value and SetInput. Every path below
 * Answer ends in one 8-byte response or abort, which is logged together with its request before it
 * is sent.
 */
#include "canopen_node.h"

namespace peers {

namespace {
// Client command specifiers (bits 7-5 of byte 0).
constexpr uint8_t kCcsDownload = 1, kCcsUpload = 2, kCcsAbort = 4;
// Server command specifiers.
constexpr uint8_t kScsUpload = 0x40, kScsDownload = 0x60, kScsAbort = 0x80;
constexpr uint8_t kExpedited = 0x02, kSizeIndicated = 0x01;
constexpr int kMultiplexerBytes = 4;
}  // namespace

CanOpenNode::CanOpenNode(sim::CanBus& bus, uint8_t node_id, int entries)
    : peer_(bus, "canopen node " + std::to_string(node_id)), id_(node_id) {
  struct Obj { uint16_t index; uint8_t bytes; bool writable; };
  for (Obj o : {Obj{0x6000, 1, false}, Obj{0x6200, 1, true}, Obj{0x6401, 2, false}, Obj{0x6411, 2, true}}) {
    // Sub-index 0 exists for each object, so the handlers look it up to tell an unknown object
    // from an unknown sub-index.
    dict_[{o.index, 0}] = Entry{uint16_t(entries), 1, false};
    for (int s = 1; s <= entries; ++s) dict_[{o.index, uint8_t(s)}] = Entry{0, o.bytes, o.writable};
  }
  // The callback keeps `this`, so the node must not be copied or moved while its peer can still
  // receive.
  peer_.on_receive = [this](const sim::CanFrame& f, sim::Time) { OnFrame(f); };
}

long CanOpenNode::Value(uint16_t index, uint8_t sub) const {
  auto it = dict_.find({index, sub});
  return it == dict_.end() ? -1 : long(it->second.value);
}

// Bypasses the read-only flag that binds SDO clients; at() throws when the entry does not exist.
void CanOpenNode::SetInput(uint16_t index, uint8_t sub, uint16_t value) { dict_.at({index, sub}).value = value; }

void CanOpenNode::OnFrame(const sim::CanFrame& f) {
  if (f.extended || f.remote || f.id != RequestId() || f.DataBytes() < kMultiplexerBytes) return;
  if ((f.data[0] >> 5) == kCcsAbort) return;  // an abort is never answered
  sim::CanFrame r = Answer(f);
  log_.push_back({f, r});
  peer_.Send(r);
}

sim::CanFrame CanOpenNode::Answer(const sim::CanFrame& req) {
  uint16_t index = uint16_t(req.data[1] | (req.data[2] << 8));
  uint8_t sub = req.data[3];
  switch (req.data[0] >> 5) {
    case kCcsUpload: return Upload(index, sub);
    case kCcsDownload: return Download(req, index, sub);
    default: return Abort(index, sub, kAbortCommand);
  }
}

sim::CanFrame CanOpenNode::Upload(uint16_t index, uint8_t sub) {
  if (!dict_.count({index, 0})) return Abort(index, sub, kAbortNoObject);
  auto it = dict_.find({index, sub});
  if (it == dict_.end()) return Abort(index, sub, kAbortNoSubIndex);
  const Entry& e = it->second;
  // Bits 2-3 hold the number of unused value bytes: a 1-byte value gives 40h | 3 << 2 | 3 = 4Fh, a
  // 2-byte value 4Bh.
  uint8_t cs = uint8_t(kScsUpload | ((4 - e.bytes) << 2) | kExpedited | kSizeIndicated);
  sim::CanFrame r = Response(cs, index, sub);
  r.data[4] = uint8_t(e.value);
  if (e.bytes == 2) r.data[5] = uint8_t(e.value >> 8);
  return r;
}

sim::CanFrame CanOpenNode::Download(const sim::CanFrame& req, uint16_t index, uint8_t sub) {
  uint8_t cs = req.data[0];
  if (!(cs & kExpedited)) return Abort(index, sub, kAbortCommand);  // segmented: not supported
  if (!dict_.count({index, 0})) return Abort(index, sub, kAbortNoObject);
  auto it = dict_.find({index, sub});
  if (it == dict_.end()) return Abort(index, sub, kAbortNoSubIndex);
  Entry& e = it->second;
  if (!e.writable) return Abort(index, sub, kAbortReadOnly);
  // 2Bh has 2 in bits 2-3, so 4 - 2 = 2 value bytes; without the size bit the object's own width
  // is assumed.
  int size = (cs & kSizeIndicated) ? 4 - ((cs >> 2) & 3) : e.bytes;
  if (size > e.bytes) return Abort(index, sub, kAbortLengthHigh);
  if (size < e.bytes) return Abort(index, sub, kAbortLengthLow);
  // The announced bytes must really be in the frame before they are read: a 16-bit write needs 6
  // data bytes.
  if (req.DataBytes() < kMultiplexerBytes + size) return Abort(index, sub, kAbortLength);
  e.value = uint16_t(req.data[4] | (size == 2 ? req.data[5] << 8 : 0));
  return Response(kScsDownload, index, sub);
}

sim::CanFrame CanOpenNode::Abort(uint16_t index, uint8_t sub, uint32_t code) const {
  sim::CanFrame r = Response(kScsAbort, index, sub);
  for (int i = 0; i < 4; ++i) r.data[4 + i] = uint8_t(code >> (8 * i));
  return r;
}

sim::CanFrame CanOpenNode::Response(uint8_t cs, uint16_t index, uint8_t sub) const {
  sim::CanFrame r = sim::CanFrame::Std(ResponseId(), {0, 0, 0, 0, 0, 0, 0, 0});
  r.data[0] = cs;
  r.data[1] = uint8_t(index);
  r.data[2] = uint8_t(index >> 8);
  r.data[3] = sub;
  return r;
}

}  // namespace peers
