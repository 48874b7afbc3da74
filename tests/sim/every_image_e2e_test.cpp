// Every firmware image executable runs under the same runner: it takes the options,
// answers on its line socket, has its CAN socket, and comes back after a restart.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "image_process.h"

namespace {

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

TEST(EveryImage, AnswersOnItsLineSocketHasItsCanSocketAndComesBackAfterARestart) {
  const auto images = Images();
  ASSERT_GE(images.size(), 1u);
  for (const auto& [name, exe] : images) {
    e2e::ModuleProcess m(exe, {"--fast"});
    ASSERT_TRUE(m.line.Connected() && m.can.Connected()) << name << ": " << m.p.Stderr();
    EXPECT_TRUE(m.Ready()) << name << ": it answers and leaves quiet mode";
    EXPECT_TRUE(m.Restarted()) << name << ": " << m.p.Stderr();
    EXPECT_EQ(m.Ask("#P0"), ">00\r") << name << ": the stored mode is back";
    EXPECT_EQ(m.p.Stop(), 0) << name << ": " << m.p.Stderr();
  }
}

}  // namespace
