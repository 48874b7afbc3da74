// The rack's trace file read back for tests: CAN frames (candump log lines), failed
// attempts and host-link bytes (comment lines), and the text lines a slot's module sent.
#pragma once
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace racktrace {

const std::string kMessage = "Message:\x11\x22\x33\x44\x55\x66\x77\x88\r\n";

struct CanLine {
  double t;
  std::string frame;
};
struct ByteLine {
  double t;
  int slot;
  bool tx;
  char byte;
};
struct Failed {
  double t;
  std::string frame, why;
};
struct Trace {
  std::vector<CanLine> frames;
  std::vector<ByteLine> bytes;
  std::vector<Failed> failed;
  std::vector<std::string> unknown;
};

inline Trace ReadTrace(const std::string& path) {
  static const std::regex can(R"(^\((\d+\.\d{6})\) can0 ([0-9A-F]{3}|[0-9A-F]{8})#([0-9A-FR_]*)$)");
  static const std::regex byte(R"(^# \((\d+\.\d{6})\) slot([0-7]) (tx|rx) ([0-9A-F]{2})$)");
  static const std::regex fail(R"(^# \((\d+\.\d{6})\) can0 (\S+) failed: (.*)$)");
  Trace t;
  std::ifstream f(path);
  std::smatch m;
  for (std::string line; std::getline(f, line);) {
    if (std::regex_match(line, m, can)) t.frames.push_back({std::stod(m[1]), m[2].str() + "#" + m[3].str()});
    else if (std::regex_match(line, m, byte))
      t.bytes.push_back({std::stod(m[1]), std::stoi(m[2]), m[3] == "tx", char(std::stoi(m[4], nullptr, 16))});
    else if (std::regex_match(line, m, fail)) t.failed.push_back({std::stod(m[1]), m[2], m[3]});
    else t.unknown.push_back(line);
  }
  return t;
}

// The lines a slot's module sent on its host link, each with the time of its last byte.
struct TextLine {
  double t;
  std::string text;
};
inline std::vector<TextLine> SentLines(const Trace& t, int slot) {
  std::vector<TextLine> v;
  std::string cur;
  for (const ByteLine& b : t.bytes) {
    if (b.slot != slot || !b.tx) continue;
    cur += b.byte;
    if (b.byte == '\n') {
      v.push_back({b.t, cur});
      cur.clear();
    }
  }
  return v;
}

}  // namespace racktrace
