/*
 * Platform-independent tests of the console. They cover the ANSI colour of each console attribute
 * and TerminalConsole's output: a sequence only when the colour changes, none without colours, and
 * a status line that is overwritten and then cleared. End of input is checked to read as -1.
 * Pause, PromptOperator and FreeConsole run against a recording Env installed with ScopedEnv.
 */
#include "platform/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "gtest/gtest.h"
#include "platform/console_test_pipe.h"
#include "tests/support/recording_env.h"

namespace platform {
namespace {

TEST(AnsiSequence, SelectsTheColourOfEachConsoleAttribute) {
  const struct {
    int attribute;
    const char* sequence;
  } cases[] = {
      {7, "\x1b[0m"},    // normal: the terminal's own colours
      {12, "\x1b[91m"},  // light red
      {10, "\x1b[92m"},  // light green
      {14, "\x1b[93m"},  // yellow
      {4, "\x1b[31m"},   // red without intensity
      {9, "\x1b[94m"},   // light blue: the blue bit moves to its ANSI place
  };
  for (const auto& c : cases) {
    // Example: 9 is blue (bit 0) plus intensity (bit 3). ANSI places blue at 4, so intensity's
    // base 90 plus 4 gives 94.
    EXPECT_EQ(AnsiSequence(c.attribute), c.sequence) << "attribute " << c.attribute;
  }
}

TEST(TerminalConsole, SendsAColourOnlyWhenItChanges) {
  Pipe out;
  TerminalConsole console(out.writer(), -1, /*colours=*/true);
  console.SetTextAttribute(12);
  console.Write("FAILED\n");
  // The colour is already 91, so this call sends nothing; the later switch to 7 sends the reset
  // 0m.
  console.SetTextAttribute(12);
  console.Write("again\n");
  console.SetTextAttribute(7);
  console.Write("grey\n");
  EXPECT_EQ(out.Drain(), "\x1b[91mFAILED\nagain\n\x1b[0mgrey\n");
}

TEST(TerminalConsole, WritesPlainTextWithoutColours) {
  Pipe out;
  TerminalConsole console(out.writer(), -1, /*colours=*/false);
  console.SetTextAttribute(10);
  // The count covers only the text's own 12 bytes, and no sequence is added.
  EXPECT_EQ(console.Write("PASSED 100%\n"), 12u);
  EXPECT_EQ(out.Drain(), "PASSED 100%\n");
}

// The live status line: each replaces the last on its line, and the console's next line clears it
// first. Without colours (no terminal, or NO_COLOR) there is none at all.
TEST(TerminalConsole, AStatusLineIsDrawnOverItselfAndClearedBeforeTheNextLine) {
  Pipe out;
  TerminalConsole console(out.writer(), -1, /*colours=*/true);
  console.WriteStatusLine(" 10% | 1 of 10 points");
  console.WriteStatusLine(" 20% | 2 of 10 points");
  console.Write("PASSED\n");
  console.Write("next\n");
  // Each status line starts with a carriage return and ends with erase-to-end (ESC [ K). The first
  // ordinary Write sends \r ESC [ K once, and the second Write sends none because no status line
  // is left to clear.
  EXPECT_EQ(out.Drain(),
            "\r 10% | 1 of 10 points\x1b[K\r 20% | 2 of 10 points\x1b[K\r\x1b[KPASSED\nnext\n");

  Pipe plain;
  TerminalConsole withoutColours(plain.writer(), -1, /*colours=*/false);
  withoutColours.WriteStatusLine(" 10% | 1 of 10 points");
  withoutColours.Write("PASSED\n");
  EXPECT_EQ(plain.Drain(), "PASSED\n");
}

TEST(TerminalConsole, EndOfInputReadsAsMinusOne) {
  Pipe in;
  // With -1 as output, only input is used. A pipe is no terminal, so ReadKey reads plain bytes,
  // and after the closed writer read returns 0, which comes back as -1.
  TerminalConsole console(-1, in.reader(), false);
  ASSERT_EQ(write(in.writer(), "x", 1), 1);
  in.CloseWriter();
  EXPECT_EQ(console.ReadKey(), 'x');
  EXPECT_EQ(console.ReadKey(), -1);
}

TEST(Pause, PrintsItsTextAndTakesExactlyOneKey) {
  testing_support::RecordingEnv env;
  ScopedEnv scoped(env);
  env.input = "yz";
  Pause();
  EXPECT_EQ(env.Text(), "Press any key to continue . . . \n");
  // Only 'y' is taken, and 'z' stays in the recorded input for the next reader.
  EXPECT_EQ(env.keysRead, 1);
  EXPECT_EQ(env.input, "z");
}

TEST(Pause, EndOfInputContinues) {
  testing_support::RecordingEnv env;
  ScopedEnv scoped(env);
  Pause();
  EXPECT_EQ(env.Text(), "Press any key to continue . . . \n");
}

TEST(PromptOperator, WaitsForEnterAndLeavesTheNextLine) {
  testing_support::RecordingEnv env;
  ScopedEnv scoped(env);
  env.input = "abc\nnext";
  PromptOperator("Please connect the 75 Ohm input!");
  EXPECT_EQ(env.Text(), "Please connect the 75 Ohm input!\n");
  // Everything up to and including the first line feed is consumed, and the following line stays
  // unread.
  EXPECT_EQ(env.input, "next");

  env.input.clear();
  PromptOperator("no input left");  // end of input continues
  EXPECT_EQ(env.input, "");
}

TEST(FreeConsole, LeavesTheNormalColour) {
  testing_support::RecordingEnv env;
  ScopedEnv scoped(env);
  env.SetTextAttribute(12);
  FreeConsole();
  env.WriteConsole("after");
  ASSERT_EQ(env.pieces.size(), 1u);
  // The red set before FreeConsole does not carry over, so the next write is in the normal
  // attribute.
  EXPECT_EQ(env.pieces[0].attribute, kAttributeNormal);
}

}  // namespace
}  // namespace platform
