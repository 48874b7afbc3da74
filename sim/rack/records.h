// Writing and reading the record areas of a shared block (rack_protocol.h), for both sides.
#pragma once
#include <cstdint>
#include <cstring>

#include "rack_protocol.h"

namespace rack {

constexpr uint32_t RecordSpan(uint16_t size) { return (uint32_t(sizeof(RecordHeader)) + size + 7u) & ~7u; }

// Appends one record to an area of `capacity` bytes whose fill is `*bytes`; false (nothing
// written) when it does not fit.
inline bool AppendRecord(uint8_t* area, uint32_t capacity, uint32_t* bytes, RecordType type, const void* payload,
                         uint16_t size, const void* tail = nullptr, uint16_t tail_size = 0) {
  const uint16_t total = uint16_t(size + tail_size);
  if (*bytes + RecordSpan(total) > capacity) return false;
  RecordHeader h{type, total, 0};
  std::memcpy(area + *bytes, &h, sizeof h);
  std::memcpy(area + *bytes + sizeof h, payload, size);
  if (tail_size) std::memcpy(area + *bytes + sizeof h + size, tail, tail_size);
  *bytes += RecordSpan(total);
  return true;
}

// Calls fn(type, payload, size) for every whole record of the area, in order.
template <class Fn>
void ForEachRecord(const uint8_t* area, uint32_t bytes, Fn fn) {
  uint32_t at = 0;
  while (at + sizeof(RecordHeader) <= bytes) {
    RecordHeader h;
    std::memcpy(&h, area + at, sizeof h);
    if (at + sizeof h + h.size > bytes) return;
    fn(h.type, area + at + sizeof h, h.size);
    at += RecordSpan(h.size);
  }
}

// A payload of `size` bytes as T, zero-filled where shorter (a record of an older version).
template <class T>
T PayloadAs(const void* payload, uint16_t size) {
  T t{};
  std::memcpy(&t, payload, size < sizeof(T) ? size : sizeof(T));
  return t;
}

}  // namespace rack
