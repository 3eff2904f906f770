/*
 * Tests of the POSIX console against a pseudo-terminal, so that isatty and the termios calls meet
 * a real terminal. ColoursWanted is checked with NO_COLOR unset, set and empty, on the terminal
 * and on a pipe. ReadKey is checked to return a byte that arrives without a line feed, and to
 * leave canonical mode and echo switched back on afterwards.
 */
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "gtest/gtest.h"
#include "platform/console.h"
#include "platform/console_test_pipe.h"

namespace platform {
namespace {

// A pseudo-terminal, so that the console sees a real terminal.
class PseudoTerminal {
 public:
  // Opens the master side, grants and unlocks it, then opens the slave by its name. A failure at
  // any step leaves slave_ at -1, which ok() reports.
  PseudoTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) {
      slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    }
  }
  ~PseudoTerminal() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  bool ok() const { return slave_ >= 0; }
  int master() const { return master_; }
  int slave() const { return slave_; }

 private:
  int master_ = -1;
  int slave_ = -1;
};

TEST(ColoursWanted, OnlyOnATerminalAndNotWithNoColor) {
  PseudoTerminal terminal;
  ASSERT_TRUE(terminal.ok());
  Pipe pipe;
  const char* saved = std::getenv("NO_COLOR");
  // The value is copied because a later setenv may overwrite the storage that getenv returned; it
  // is put back at the end of the test.
  const std::string savedValue = saved ? saved : "";

  unsetenv("NO_COLOR");
  EXPECT_TRUE(ColoursWanted(terminal.slave()));
  EXPECT_FALSE(ColoursWanted(pipe.writer()));
  setenv("NO_COLOR", "1", 1);
  EXPECT_FALSE(ColoursWanted(terminal.slave()));
  setenv("NO_COLOR", "", 1);  // an empty NO_COLOR does not count
  EXPECT_TRUE(ColoursWanted(terminal.slave()));

  if (saved) {
    setenv("NO_COLOR", savedValue.c_str(), 1);
  } else {
    unsetenv("NO_COLOR");
  }
}

TEST(TerminalConsole, ReadsOneKeyFromATerminalWithoutWaitingForEnter) {
  PseudoTerminal terminal;
  ASSERT_TRUE(terminal.ok());
  // Console output goes to the master and input is read from the slave, so a byte written to the
  // master arrives on the slave as terminal input.
  TerminalConsole console(terminal.master(), terminal.slave(), false);
  // A canonical terminal would hold back "k" until a line feed arrives.
  ASSERT_EQ(write(terminal.master(), "k", 1), 1);
  EXPECT_EQ(console.ReadKey(), 'k');

  termios after{};
  ASSERT_EQ(tcgetattr(terminal.slave(), &after), 0);
  // ReadKey restores the settings it saved, so both flags must read as set again once the key is
  // taken.
  EXPECT_TRUE(after.c_lflag & ICANON) << "line editing must be restored after the key";
  EXPECT_TRUE(after.c_lflag & ECHO);
}

}  // namespace
}  // namespace platform
