// The runner's files and sockets: binding a listening socket without overwriting
// anything, the EEPROM file check, and the state a restarted runner inherits.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "image_process.h"
#include "runner/fds.h"

namespace {

using e2e::ReadFile;
using e2e::TempDir;
using e2e::WriteFile;

// One attempt to connect.
bool Connects(const std::string& path) {
  int fd = e2e::ConnectUnix(path, 0);
  if (fd >= 0) close(fd);
  return fd >= 0;
}

TEST(ListenUnix, ListensAndReplacesOnlyASocketNobodyListensOn) {
  TempDir d;
  std::string error;
  int fd = sim::ListenUnix(d / "a.sock", &error);
  ASSERT_GE(fd, 0) << error;
  // Nothing here calls accept: the kernel completes the connection while it waits in the listen
  // queue, so success shows only that somebody is listening.
  EXPECT_TRUE(Connects(d / "a.sock"));
  EXPECT_LT(sim::ListenUnix(d / "a.sock", &error), 0) << "in use by a listener";
  EXPECT_NE(error.find("a.sock"), std::string::npos);
  close(fd);  // the socket file stays behind, as after a killed run
  // With the listener closed, a connect to the leftover file is refused, which marks it as stale,
  // so binding the same path must work again.
  int again = sim::ListenUnix(d / "a.sock", &error);
  EXPECT_GE(again, 0) << error;
  close(again);
}

TEST(ListenUnix, LeavesAnythingElseAtThePathAlone) {
  TempDir d;
  WriteFile(d / "file", "precious");
  std::string error;
  EXPECT_LT(sim::ListenUnix(d / "file", &error), 0);
  EXPECT_EQ(ReadFile(d / "file"), "precious");
  EXPECT_LT(sim::ListenUnix(d / "no/such/dir.sock", &error), 0);
  EXPECT_FALSE(error.empty());
}

TEST(PrepareEepromFile, CreatesABlankFileChecksTheSizeAndNeverChangesAFile) {
  TempDir d;
  std::string error;
  ASSERT_TRUE(sim::PrepareEepromFile(d / "ee.bin", 2048, &error)) << error;
  EXPECT_EQ(ReadFile(d / "ee.bin"), std::string(2048, '\xFF'));

  // Differs from the 0xFF of a blank file, so refilling an existing file would be noticed.
  std::string content(2048, '\x5A');
  WriteFile(d / "mine.bin", content);
  EXPECT_TRUE(sim::PrepareEepromFile(d / "mine.bin", 2048, &error)) << error;
  EXPECT_EQ(ReadFile(d / "mine.bin"), content);

  struct Case { std::string name, content; };
  // One byte too few, one too many and none at all: the size must match exactly, and an existing
  // empty file is refused and not filled as a missing one would be.
  const Case wrong[] = {{"short.bin", std::string(2047, '\0')}, {"long.bin", std::string(2049, '\0')}, {"empty.bin", ""}};
  for (const Case& c : wrong) {
    WriteFile(d / c.name, c.content);
    EXPECT_FALSE(sim::PrepareEepromFile(d / c.name, 2048, &error)) << c.name;
    // The message has to name the required size, whatever the actual size is.
    EXPECT_NE(error.find("2048"), std::string::npos) << error;
    EXPECT_EQ(ReadFile(d / c.name), c.content) << c.name;
  }
  EXPECT_FALSE(sim::PrepareEepromFile(d.path, 2048, &error)) << "a directory";
  EXPECT_FALSE(sim::PrepareEepromFile(d / "no/such/dir/ee.bin", 2048, &error));
}

TEST(InheritedState, RoundTripsDescriptorsTimeAndHeldBytes) {
  int p[2], q[2];
  // Decode refuses descriptors that are not open, so the round trip needs real ones; two pipes
  // supply four.
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(pipe(q), 0);
  sim::InheritedState st;
  // Larger than 32 bits can hold (4294967295), so a narrowed time would not survive the round
  // trip.
  st.elapsed = 1234567890123;
  st.line_listen = p[0];
  st.line_client = p[1];
  st.can_listen = q[0];
  // The explicit length 6 keeps the zero byte and the 0xFF after it; built from the literal alone,
  // the string would end after "12#3". p[0] is also line_listen, so the same number may appear
  // twice.
  st.can_clients = {{q[1], std::string("12#3\x00\xFF", 6)}, {p[0], ""}};
  st.line_pending = std::string("V\r\n\x00 x", 6);
  sim::InheritedState back;
  std::string error;
  ASSERT_TRUE(sim::InheritedState::Decode(st.Encode(), &back, &error)) << error;
  EXPECT_EQ(back.elapsed, st.elapsed);
  EXPECT_EQ(back.line_listen, p[0]);
  EXPECT_EQ(back.line_client, p[1]);
  // Never set above, so the "no descriptor" value has to come through as well.
  EXPECT_EQ(back.pty_master, -1);
  EXPECT_EQ(back.can_listen, q[0]);
  ASSERT_EQ(back.can_clients.size(), 2u);
  EXPECT_EQ(back.can_clients[0].fd, q[1]);
  EXPECT_EQ(back.can_clients[0].partial, st.can_clients[0].partial);
  EXPECT_EQ(back.can_clients[1].partial, "");
  EXPECT_EQ(back.line_pending, st.line_pending);

  // A descriptor that is not open, and text that Encode never gives, are refused.
  int closed = q[1];
  close(q[1]);
  // Each text is decoded by itself. The last two name p[0], which is still open, so they must be
  // refused for another reason than a closed descriptor; p[0] is a pipe end and no terminal.
  const std::string bad[] = {"line_client=" + std::to_string(closed), "elapsed=x", "bogus=1", "line_pending=ABC",
                             "pty_master=" + std::to_string(p[0]), "can_client=" + std::to_string(p[0])};
  for (const std::string& t : bad) EXPECT_FALSE(sim::InheritedState::Decode(t, &back, &error)) << t;
  // q[1] was closed above, so only three descriptors are left to close.
  close(p[0]);
  close(p[1]);
  close(q[0]);
}

}  // namespace
