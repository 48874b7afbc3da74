// The image executables' options: what each sets, and every refusal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runner/options.h"

namespace {

using sim::ParseResult;
using sim::RunnerOptions;

// Runs the parser as main would, with "image" as the program name in argv[0], so an empty list
// gives argc 1. args is a private copy, and the name is inserted before the pointers are taken
// because inserting moves the strings. The pointers are valid only until Parse returns.
ParseResult Parse(std::vector<std::string> args, RunnerOptions* o, std::string* error) {
  args.insert(args.begin(), "image");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  return sim::ParseRunnerOptions(int(argv.size()), argv.data(), o, error);
}

TEST(RunnerOptions, DefaultsAreStdioAt40MHzPacedForEverWithoutSocketsOrFile) {
  RunnerOptions o;
  std::string error;
  ASSERT_EQ(Parse({}, &o, &error), ParseResult::kRun);
  EXPECT_EQ(o.line, RunnerOptions::Line::kStdio);
  EXPECT_TRUE(o.can_path.empty());
  EXPECT_TRUE(o.eeprom_path.empty());
  EXPECT_EQ(o.clock, sim::ModuleBoard::Clock::k40MHz);
  EXPECT_FALSE(o.fast);
  EXPECT_EQ(o.duration, sim::kNever);
}

TEST(RunnerOptions, EachOptionSetsItsValue) {
  RunnerOptions o;
  std::string error;
  ASSERT_EQ(Parse({"--line", "unix:/tmp/l.sock", "--can", "unix:c.sock", "--eeprom", "ee.bin", "--clock", "80",
                   "--fast", "--for", "2.5", "--os-type", "10"},
                  &o, &error),
            ParseResult::kRun)
      << error;
  EXPECT_EQ(o.line, RunnerOptions::Line::kUnix);
  EXPECT_EQ(o.line_path, "/tmp/l.sock");
  EXPECT_EQ(o.can_path, "c.sock");
  EXPECT_EQ(o.eeprom_path, "ee.bin");
  EXPECT_EQ(o.clock, sim::ModuleBoard::Clock::k80MHz);
  EXPECT_TRUE(o.fast);
  // Fractions of a second count: 2.5 becomes 2500 ms.
  EXPECT_EQ(o.duration, 2500 * sim::kMs);
  // The value is read as hexadecimal, so "10" means 16.
  EXPECT_EQ(o.os_type, 0x10);

  RunnerOptions p;
  ASSERT_EQ(Parse({"--line", "pty", "--clock", "20"}, &p, &error), ParseResult::kRun);
  EXPECT_EQ(p.line, RunnerOptions::Line::kPty);
  EXPECT_EQ(p.clock, sim::ModuleBoard::Clock::k20MHz);
  // Reuses p, whose line is still kPty, so "stdio" must really set the value; a fresh object would
  // have it by default.
  ASSERT_EQ(Parse({"--line", "stdio"}, &p, &error), ParseResult::kRun);
  EXPECT_EQ(p.line, RunnerOptions::Line::kStdio);
}

TEST(RunnerOptions, HelpWinsOverEverythingElse) {
  RunnerOptions o;
  std::string error;
  EXPECT_EQ(Parse({"--clock", "40", "--help"}, &o, &error), ParseResult::kHelp);
  EXPECT_EQ(Parse({"-h"}, &o, &error), ParseResult::kHelp);
  std::string usage = sim::RunnerUsage("image");
  // The image's --help test looks for the same literals, so a change in the usage wording has to
  // be made in both lists.
  for (const char* opt : {"--line stdio", "--line pty", "--line unix:PATH", "--can unix:PATH", "--eeprom FILE",
                          "--clock 20|40|80", "--fast", "--for SECONDS"})
    EXPECT_NE(usage.find(opt), std::string::npos) << opt;
}

TEST(RunnerOptions, BadOptionsAreRefusedWithOneLine) {
  // Some cases look valid at first sight. 120 characters do not fit the 108-byte sun_path of a
  // Linux socket address, "nan" and "inf" are accepted by the standard number conversions, "1FF"
  // is proper hexadecimal but above 0xFF, and the two same.sock options are each fine alone but
  // cannot share one path.
  const std::vector<std::vector<std::string>> bad = {
      {"--bogus"},
      {"stdio"},
      {"--line"},
      {"--line", "tcp:1234"},
      {"--line", "unix:"},
      {"--line", "unix:" + std::string(120, 'x')},
      {"--can", "pty"},
      {"--can", "/tmp/c.sock"},
      {"--can"},
      {"--eeprom"},
      {"--eeprom", ""},
      {"--clock", "33"},
      {"--clock", "40MHz"},
      {"--for", "0"},
      {"--for", "-1"},
      {"--for", "ten"},
      {"--for", "nan"},
      {"--for", "inf"},
      {"--os-type", "1FF"},
      {"--os-type", "xy"},
      {"--line", "unix:same.sock", "--can", "unix:same.sock"},
  };
  for (const auto& args : bad) {
    // Fresh for each case, so a message left by an earlier one cannot satisfy the check for a
    // non-empty error.
    RunnerOptions o;
    std::string error;
    std::string shown;
    for (const std::string& a : args) shown += a + " ";
    EXPECT_EQ(Parse(args, &o, &error), ParseResult::kError) << shown;
    EXPECT_FALSE(error.empty()) << shown;
    EXPECT_EQ(error.find('\n'), std::string::npos) << shown;
  }
}

}  // namespace
