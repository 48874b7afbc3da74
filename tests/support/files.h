// Files for tests: a temporary directory removed with its content, whole-file reads and
// writes. No test framework needed, so benchmarks may use it too.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace testfiles {

inline std::string ReadFile(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}
inline void WriteFile(const std::string& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }
inline std::vector<uint8_t> ReadBytes(const std::string& p) {
  std::string s = ReadFile(p);
  return std::vector<uint8_t>(s.begin(), s.end());
}
inline void WriteBytes(const std::string& p, const std::vector<uint8_t>& b) { WriteFile(p, std::string(b.begin(), b.end())); }

// A fresh directory under /tmp, one per object (tests run in parallel processes).
struct TempDir {
  std::string path;
  TempDir() {
    char t[] = "/tmp/q4t-test-XXXXXX";
    path = mkdtemp(t);
  }
  ~TempDir() { std::system(("rm -rf " + path).c_str()); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string operator/(const std::string& n) const { return path + "/" + n; }
};

}  // namespace testfiles
