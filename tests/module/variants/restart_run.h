// A restart seen from the host: a first run of the image, in a child process, on a board
// whose EEPROM lives in a file, ends with "RA"; a second board on the same file is then
// the module coming back. Each run has the firmware's globals at their load values, as
// after the real restart.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "files.h"
#include "protocol_bench.h"

namespace protobench {

class RestartRun {
 public:
  // The file starts with `first_index` stored; the first run must leave `stored_index`.
  RestartRun(const std::string& name, uint8_t first_index, uint8_t stored_index)
      : path_(dir_ / (name + "_restart.eeprom")), stored_(stored_index) {
    testfiles::WriteBytes(path_, StoredConfig(first_index, 0, sim::Eeprom24c16::kSize));
  }

  // Runs `body` (which returns "" or what went wrong) on the first board in a child
  // process, then sends "RA" and expects the restart with the new rate in the file.
  void FirstRun(const std::function<std::string(ImageBench&)>& body) {
    EXPECT_EXIT(Child(body), ::testing::ExitedWithCode(0), "restart with index stored");
  }
  // A board on the file: the first run's, and the module coming back after it.
  sim::ModuleBoard::Options Options() const {
    sim::ModuleBoard::Options o;
    o.eeprom_file = path_;
    return o;
  }

 private:
  uint8_t StoredIndex() const {
    std::vector<uint8_t> b = testfiles::ReadBytes(path_);
    return b.size() > storedcfg::kConfigAt ? b[storedcfg::kConfigAt] : 0xFF;
  }
  [[noreturn]] void Child(const std::function<std::string(ImageBench&)>& body) {
    int rc = 1;
    {
      ImageBench img{Options()};
      std::string err = body(img);
      if (!err.empty()) {
        std::fprintf(stderr, "first run: %s\n", err.c_str());
      } else {
        img.host.Send("RA\r");
        sim::Machine::StopReason r = img.board.RunFor(500 * kMs);
        if (r != sim::Machine::StopReason::kRestart || !img.board.M().RestartRequested())
          std::fprintf(stderr, "RA did not restart the module\n");
        else if (StoredIndex() != stored_)
          std::fprintf(stderr, "index %u stored, not %u\n", unsigned(StoredIndex()), unsigned(stored_));
        else {
          std::fprintf(stderr, "restart with index stored\n");
          rc = 0;
        }
      }
      std::fflush(stderr);
      _exit(rc);
    }
  }

  testfiles::TempDir dir_;
  std::string path_;
  uint8_t stored_;
};

}  // namespace protobench
