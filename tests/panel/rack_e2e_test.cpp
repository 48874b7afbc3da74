// A panel program in the rack's panel position, as a person starts it (build/bin/<program>
// is the rack with that program), driven through its text view from a script in virtual
// time: "Configure" reaches only the module in the chosen slot and leaves it at the
// chosen rate, also when that module started from a blank EEPROM.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "files.h"
#include "stored_config.h"

namespace {

using testfiles::ReadBytes;
using testfiles::ReadFile;
using testfiles::TempDir;
using testfiles::WriteFile;

struct ProgramRun {
  int status;
  std::string out, err;
};

ProgramRun RunProgram(const std::string& program, const std::string& args, const std::string& script) {
  TempDir d;
  WriteFile(d / "script", script);
  const std::string cmd = "timeout 120 " + std::string(Q4T_BIN_DIR) + "/" + program + " " + args + " --view text --fast <" +
                          (d / "script") + " >" + (d / "out") + " 2>" + (d / "err");
  ProgramRun r;
  r.status = std::system(cmd.c_str());
  r.out = ReadFile(d / "out");
  r.err = ReadFile(d / "err");
  return r;
}

std::vector<uint8_t> StoredRate(const std::string& eeprom) {
  std::vector<uint8_t> e = ReadBytes(eeprom);
  if (e.size() < storedcfg::kConfigAt + 16) return {};
  return {e[storedcfg::kConfigAt], e[storedcfg::kConfigAt + 1], e[storedcfg::kConfigAt + 2],
          e[storedcfg::kConfigAt + 14]};
}

class PanelInRack : public ::testing::TestWithParam<std::string> {};

TEST_P(PanelInRack, ConfigureSetsTheModuleOfTheChosenSlotToTheChosenRate) {
  TempDir d;
  // Slot 3 from a blank EEPROM (the file is created blank: the module starts quiet);
  // slot 1 from stored settings at 1 Mbit/s, quiet off.
  testfiles::WriteBytes(d / "slot1", storedcfg::Eeprom(storedcfg::OneMbitAcceptAll(), 2048));
  const std::string args = "--slot 1=can2txt --eeprom 1=" + (d / "slot1") + " --slot 3=can2txt --eeprom 3=" +
                           (d / "slot3") + " --trace " + (d / "trace");
  // The modules start first (a person would see the dialog only then).
  const ProgramRun r = RunProgram(GetParam(), args,
                           "wait 300\n"
                           "type Slot 3\n"
                           "select \"Baud Rate\" 125K bps\n"
                           "click Configure\n"
                           "wait 50\n"
                           "click Exit\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("message box"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("dialog closed"), std::string::npos);
  EXPECT_NE(r.err.find("the panel program ended"), std::string::npos) << r.err;
  EXPECT_EQ(StoredRate(d / "slot3"), std::vector<uint8_t>({0x06, 0x03, 0x1C, 0x00}))
      << "125000 bit/s from the table (index 6, 03h/1Ch), quiet mode off";
  EXPECT_EQ(StoredRate(d / "slot1"), std::vector<uint8_t>({0x0B, 0x00, 0x14, 0x00})) << "the other slot untouched";
  const std::string trace = ReadFile(d / "trace");
  EXPECT_NE(trace.find("slot3 tx 3E"), std::string::npos) << "the module in slot 3 answered";
  EXPECT_EQ(trace.find("slot1 tx"), std::string::npos) << "the module in slot 1 heard nothing";
}

TEST_P(PanelInRack, AScriptRunsTheSameEveryTime) {
  const std::string script =
      "wait 300\ntype Slot 0\nselect \"Baud Rate\" 1\nclick Configure\nwait 20\ntype Slot 5\nclick Configure\nok\nclose\n";
  const ProgramRun a = RunProgram(GetParam(), "--slot 0=can2txt", script);
  const ProgramRun b = RunProgram(GetParam(), "--slot 0=can2txt", script);
  ASSERT_EQ(a.status, 0) << a.err;
  EXPECT_EQ(a.out, b.out);
  EXPECT_NE(a.out.find("Q4TCAN Initialize Error, Error Code=-2"), std::string::npos)
      << "slot 5 holds no module: " << a.out;
  EXPECT_EQ(a.out.find("message box", a.out.find("message box") + 1), a.out.find("message box \"Error\" closed"))
      << "the first Configure (slot 0) needed no box";
}

INSTANTIATE_TEST_SUITE_P(Lines, PanelInRack, ::testing::Values("Lumo_linemon", "Tarvo_timerctl"),
                         [](const auto& i) { return i.param; });

TEST(PanelRackOptions, BadOptionsAreRefusedBeforeAnythingStarts) {
  struct Case { const char* args; const char* message; };
  const Case cases[] = {
      {"--view nowhere", "--view: expected window or text"},
      {"--slot 9=can2txt", "outside 0-7"},
      {"--slot 1=can2txt --line 1=stdio", "stdio is the panel's text view"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string cmd = std::string(Q4T_BIN_DIR) + "/Lumo_linemon " + c.args + " </dev/null >/dev/null 2>/tmp/q4t-panel-opt-$$; st=$?; cat /tmp/q4t-panel-opt-$$; rm -f /tmp/q4t-panel-opt-$$; exit $st";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[512];
    while (p && fgets(buf, sizeof buf, p)) out += buf;
    const int st = p ? pclose(p) : -1;
    EXPECT_EQ(WEXITSTATUS(st), 2) << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
  }
}

}  // namespace
