// The console of Windows itself: a console window, its screen buffer and its input events.
#include "platform/console_win.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/console.h"
#include "platform/console_test_pipe.h"

namespace platform {
namespace {

// A console of the test's own, with a fresh screen buffer and the console's input. Wine makes a
// console window only when it has a display (scripts/test-windows.sh runs the tests under Xvfb).
class WindowsConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    ::FreeConsole();
    if (!AllocConsole()) GTEST_SKIP() << "no console can be made here";
    screen_ =
        CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
    input_ = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD mode = 0;
    if (!GetConsoleMode(screen_, &mode) || !GetConsoleMode(input_, &mode)) {
      GTEST_SKIP() << "no console window (Wine without a display)";
    }
  }
  void TearDown() override {
    if (screenFd_ >= 0)
      _close(screenFd_);  // closes screen_ too
    else if (screen_ != INVALID_HANDLE_VALUE)
      CloseHandle(screen_);
    if (inputFd_ >= 0)
      _close(inputFd_);
    else if (input_ != INVALID_HANDLE_VALUE)
      CloseHandle(input_);
    ::FreeConsole();
  }

  // The screen buffer and the console input as C library descriptors, as TerminalConsole takes.
  int ScreenFd() {
    if (screenFd_ < 0) screenFd_ = _open_osfhandle(reinterpret_cast<intptr_t>(screen_), 0);
    return screenFd_;
  }
  int InputFd() {
    if (inputFd_ < 0) inputFd_ = _open_osfhandle(reinterpret_cast<intptr_t>(input_), 0);
    return inputFd_;
  }

  // The characters of a row of the screen buffer, trailing blanks dropped.
  std::string Row(SHORT row) {
    std::vector<char> text(80);
    DWORD n = 0;
    ReadConsoleOutputCharacterA(screen_, text.data(), static_cast<DWORD>(text.size()), {0, row},
                                &n);
    std::string line(text.data(), n);
    return line.substr(0, line.find_last_not_of(' ') + 1);
  }
  std::vector<WORD> Attributes(SHORT row, DWORD count) {
    std::vector<WORD> attributes(count);
    DWORD n = 0;
    ReadConsoleOutputAttribute(screen_, attributes.data(), count, {0, row}, &n);
    return attributes;
  }

  void Press(WORD virtualKey, char character, bool down) {
    INPUT_RECORD record{};
    record.EventType = KEY_EVENT;
    record.Event.KeyEvent.bKeyDown = down;
    record.Event.KeyEvent.wRepeatCount = 1;
    record.Event.KeyEvent.wVirtualKeyCode = virtualKey;
    record.Event.KeyEvent.uChar.AsciiChar = character;
    DWORD written = 0;
    ASSERT_TRUE(WriteConsoleInputA(input_, &record, 1, &written));
  }

  HANDLE screen_ = INVALID_HANDLE_VALUE;
  HANDLE input_ = INVALID_HANDLE_VALUE;
  int screenFd_ = -1;
  int inputFd_ = -1;
};

TEST_F(WindowsConsole, OnlyAConsoleIsATerminalAndNoColorTurnsColoursOff) {
  Pipe pipe;
  const char* saved = std::getenv("NO_COLOR");
  const std::string savedValue = saved ? saved : "";

  _putenv_s("NO_COLOR", "");  // an empty NO_COLOR does not count (and removes it)
  EXPECT_TRUE(IsTerminal(ScreenFd()));
  EXPECT_TRUE(ColoursWanted(ScreenFd()));
  EXPECT_FALSE(IsTerminal(pipe.writer()));
  EXPECT_FALSE(ColoursWanted(pipe.writer()));
  EXPECT_FALSE(IsTerminal(-1));
  _putenv_s("NO_COLOR", "1");
  EXPECT_FALSE(ColoursWanted(ScreenFd()));

  _putenv_s("NO_COLOR", savedValue.c_str());
}

// The console's lines are LF: one line feed starts the next line, nothing is added or doubled.
TEST_F(WindowsConsole, TextReachesTheScreenAsWritten) {
  TerminalConsole console(ScreenFd(), -1, /*colours=*/false);
  EXPECT_EQ(console.Write("first\nsecond"), 12u);
  EXPECT_EQ(Row(0), "first");
  EXPECT_EQ(Row(1), "second");
  EXPECT_EQ(Row(2), "");
}

// A console before Windows 10 shows the escape sequences as text; there the colours and the
// status line's clearing are console calls.
TEST_F(WindowsConsole, WithoutEscapeSequencesColoursBecomeAttributes) {
  SetConsoleTextAttribute(screen_, kAttributeNormal);
  const std::string text = AnsiSequence(12) + "FAILED" + AnsiSequence(7) + " ok\n";
  EXPECT_EQ(WriteThroughConsoleCalls(screen_, text), text.size());
  EXPECT_EQ(Row(0), "FAILED ok");
  const std::vector<WORD> expected = {12, 12, 12, 12, 12, 12, 7, 7, 7};
  EXPECT_EQ(Attributes(0, 9), expected);

  // The status line drawn over itself, then cleared before the next line: nothing of it is left.
  const std::string status = "\r 10% | 1 of 10 points\x1b[K\r 2%\x1b[K\r\x1b[KPASSED\n";
  EXPECT_EQ(WriteThroughConsoleCalls(screen_, status), status.size());
  EXPECT_EQ(Row(1), "PASSED");
  EXPECT_EQ(Attributes(1, 8), std::vector<WORD>(8, 7));
}

TEST_F(WindowsConsole, ReadsOneKeyWithoutWaitingForEnterAndRestoresLineInput) {
  DWORD before = 0;
  ASSERT_TRUE(GetConsoleMode(input_, &before));
  ASSERT_TRUE(before & ENABLE_LINE_INPUT);
  Press(VK_SHIFT, 0, true);  // a shift key alone is no key
  Press('X', 'x', false);    // a key released that was pressed before
  Press('K', 'k', true);
  TerminalConsole console(-1, InputFd(), false);
  EXPECT_EQ(console.ReadKey(), 'k');

  DWORD after = 0;
  ASSERT_TRUE(GetConsoleMode(input_, &after));
  EXPECT_EQ(after, before) << "line editing and echo must be back after the key";
}

}  // namespace
}  // namespace platform
