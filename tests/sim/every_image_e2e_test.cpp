// Every firmware image executable runs under the same runner: it takes the options,
// answers on its line socket, has its CAN socket, and comes back after a restart.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "image_process.h"

namespace {

using e2e::ImageProcess;
using e2e::SocketClient;
using e2e::TempDir;

// name=path pairs, separated by commas.
std::vector<std::pair<std::string, std::string>> Images() {
  std::vector<std::pair<std::string, std::string>> v;
  std::stringstream in(Q4T_IMAGE_EXES);
  std::string item;
  while (std::getline(in, item, ',')) {
    size_t eq = item.find('=');
    v.push_back({item.substr(0, eq), item.substr(eq + 1)});
  }
  return v;
}

std::string Ask(SocketClient& line, const std::string& command) {
  line.Send(command + "\r");
  std::string got;
  line.ReadUntil("\r", 10000, &got);
  return got;
}

TEST(EveryImage, AnswersOnItsLineSocketHasItsCanSocketAndComesBackAfterARestart) {
  const auto images = Images();
  ASSERT_GE(images.size(), 1u);
  for (const auto& [name, exe] : images) {
    TempDir d;
    ImageProcess p(exe, {"--line", "unix:" + d / "line.sock", "--can", "unix:" + d / "can.sock", "--eeprom",
                         d / "ee.bin", "--fast"},
                   d.path);
    SocketClient line(d / "line.sock"), can(d / "can.sock");
    ASSERT_TRUE(line.Connected() && can.Connected()) << name << ": " << p.Stderr();
    EXPECT_EQ(Ask(line, "#PV"), "Ver 1.10\r") << name;
    line.Send("P000\r");  // quiet mode off (a blank EEPROM starts in it), no reply
    e2e::Sleep(100);       // its EEPROM writes are over before the next command
    EXPECT_EQ(Ask(line, "#P0"), ">00\r") << name;
    EXPECT_EQ(Ask(line, "RA"), ">\r") << name;
    EXPECT_TRUE(p.StderrHas("started again", 10000)) << name << ": " << p.Stderr();
    EXPECT_EQ(Ask(line, "#P0"), ">00\r") << name << ": the stored mode is back";
    EXPECT_EQ(p.Stop(), 0) << name << ": " << p.Stderr();
  }
}

}  // namespace
