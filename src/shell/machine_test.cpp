/*
 * Exercises the machine from the start-up pause through line editing and dispatch to stored runs,
 * comparing screen cells, the editor's bookkeeping and the returned status. Most tests type
 * through a Session that already stands at the first prompt. Those that depend on the pause or on
 * the length of a slice push keys and call run() themselves, which fixes what is queued when the
 * slice begins. Expected positions count from row 5, column 2, where the first key is echoed.
 */
#include "shell/machine.h"

#include <gtest/gtest.h>

#include <string>

#include "support/session.h"

namespace k4 {
namespace {

TEST(StartUp, TitleAndFirstPrompt) {
  Session s;
  // Fourteen spaces put the title at column 15, and four line ends lead from row 1 to the prompt
  // on row 5.
  EXPECT_EQ(s.rows(), std::string(14, ' ') + "Korvel K4\n\n\n\n]");
  EXPECT_EQ(s.screen().mode(), DisplayMode::TextMode);
  EXPECT_EQ(s.editor().row(), 5);
  EXPECT_EQ(s.editor().column(), 2);
  EXPECT_FALSE(s.state().graphics_on);
  EXPECT_EQ(s.state().plot_color, 4);
}

TEST(StartUp, PauseLastsEighteenTicks) {
  Machine m;
  m.start();
  int ticks = 0;
  // run() is asked before each tick, so the loop ends on the call after the 18th tick.
  while (m.run() == MachineStatus::Pausing) {
    m.tick();
    ++ticks;
  }
  EXPECT_EQ(ticks, 18);
  EXPECT_EQ(m.status(), MachineStatus::WaitingForKey);
}

TEST(StartUp, KeyDownEndsPauseAndTheKeyIsTyped) {
  Machine m;
  m.start();
  m.push_key(Key::character('q'));  // waiting before the pause: does not end it
  EXPECT_EQ(m.run(), MachineStatus::Pausing);
  m.tick();
  EXPECT_EQ(m.run(), MachineStatus::Pausing);
  // Pushing a key only queues it; key_down() is what ends the pause. Both keys are then polled in
  // order, q to column 2 and x to column 3.
  m.key_down();
  m.push_key(Key::character('x'));
  EXPECT_EQ(m.run(), MachineStatus::WaitingForKey);
  EXPECT_EQ(m.screen().cell(5, 2), 'q');
  EXPECT_EQ(m.screen().cell(5, 3), 'x');
}

TEST(StartUp, ModifierAloneEndsPauseLeavingNothing) {
  Machine m;
  m.start();
  m.key_down();
  EXPECT_EQ(m.run(), MachineStatus::WaitingForKey);
  EXPECT_EQ(m.screen().cell(5, 1), ']');
  EXPECT_EQ(m.screen().cell(5, 2), ' ');
}

TEST(LineEditor, EchoPositionsAndWrap) {
  Session s;
  // Columns 2 to 40 hold 39 keys. The 39th moves the column to 41, which wraps to column 1 of row
  // 6, and the 40th is echoed there.
  s.type(std::string(38, 'a') + "bc");
  EXPECT_EQ(s.screen().cell(5, 2), 'a');
  EXPECT_EQ(s.screen().cell(5, 40), 'b');  // the 39th key
  EXPECT_EQ(s.screen().cell(6, 1), 'c');   // the 40th
  EXPECT_EQ(s.editor().row(), 6);
  EXPECT_EQ(s.editor().column(), 2);
}

TEST(LineEditor, BackspaceAcrossTheWrap) {
  Session s;
  s.type(std::string(39, 'a') + "b\b");  // b went to row 6 column 1
  EXPECT_EQ(s.screen().cell(6, 1), ' ');
  // The column is 1 after the first Backspace; one less gives 0, which erase_last() turns into
  // column 40 of row 5.
  s.type("\b");  // erases column 40 of the row above
  EXPECT_EQ(s.screen().cell(5, 40), ' ');
  s.type("z");
  EXPECT_EQ(s.screen().cell(5, 40), 'z');
  EXPECT_EQ(s.editor().line(), std::string(38, 'a') + "z");
}

TEST(LineEditor, BackspaceOnEmptyLineDoesNothing) {
  Session s;
  s.type("\b\b");
  EXPECT_EQ(s.rows(), std::string(14, ' ') + "Korvel K4\n\n\n\n]");
  EXPECT_EQ(s.editor().length(), 0);
}

TEST(LineEditor, AtMost128Keys) {
  Session s;
  s.type(std::string(130, 'k'));
  EXPECT_EQ(s.editor().line(), std::string(128, 'k'));
  EXPECT_EQ(s.editor().length(), 128);
  // Backspace brings the count from 128 to 127, which makes room for exactly one more key.
  s.type("\bm");
  EXPECT_EQ(s.editor().line(), std::string(127, 'k') + "m");
}

TEST(LineEditor, TwoCharacterKeyCountsOnce) {
  Session s;
  s.press(Key::extended(72));
  // The explicit length is needed because the text begins with a null byte, where a plain literal
  // would end.
  EXPECT_EQ(s.editor().line(), std::string("\0H", 2));
  EXPECT_EQ(s.editor().length(), 1);
  // The echo fills columns 2 and 3 but the column advances by one per key, so the next key would
  // overwrite the H.
  EXPECT_EQ(s.editor().column(), 3);
  EXPECT_EQ(s.screen().cell(5, 3), 'H');
  s.type("\b");
  EXPECT_EQ(s.editor().line(), std::string("\0", 1));
  EXPECT_EQ(s.editor().length(), 0);
}

// Backspace takes one character off the line, also after a two-character
// key, so such pairs leave a byte behind each time: the line still never
// outgrows the longest text.
TEST(LineEditor, KeyAndBackspacePairsCannotGrowTheLineForever) {
  Session s;
  // Each pair leaves one byte behind until the line holds 32766. Two more would make 32768, over
  // the limit of 32767, so later keys are refused and Backspace finds a length of 0.
  for (int i = 0; i < 40000; ++i) {
    s.press(Key::extended(72));
    s.press(Key::character(kBackspace));
  }
  EXPECT_LE(s.editor().line().size(), LineEditor::kMaxTextLength);
  EXPECT_EQ(s.editor().length(), 0);
}

TEST(LineEditor, ControlCodesAreStoredAndEchoed) {
  Session s;
  s.type("\x03");  // Ctrl+C is an ordinary key
  EXPECT_EQ(s.editor().line(), "\x03");
  EXPECT_EQ(s.screen().cell(5, 2), 3);
}

TEST(LineEditor, FullScreenPromptScrollsToRow24) {
  Session s;
  // The 19th Enter brings the prompt to row 24; from the 20th on, each is printed on row 25 and
  // scrolls back up to 24.
  for (int i = 0; i < 30; ++i) s.type("\r");
  EXPECT_EQ(s.editor().row(), 24);
  EXPECT_EQ(s.row(24), "]");
  EXPECT_EQ(s.row(25), "");
  s.type("ab");
  EXPECT_EQ(s.row(24), "]ab");
  EXPECT_EQ(s.editor().row(), 24);
}

TEST(LineEditor, LineWrappingOntoRow25ScrollsBack) {
  Session s;
  for (int i = 0; i < 30; ++i) s.type("\r");
  s.type(std::string(39, 'a'));
  // key() wraps after its check for row 25, so the editor stays on 25 until the next echo's line
  // end scrolls the screen.
  EXPECT_EQ(s.editor().row(), 25);
  s.type("b");
  EXPECT_EQ(s.editor().row(), 24);
  EXPECT_EQ(s.row(23), "]" + std::string(39, 'a'));
  EXPECT_EQ(s.row(24), "b");
}

TEST(Dispatch, EmptyLineGivesNextPrompt) {
  Session s;
  s.type("\r");
  EXPECT_EQ(s.row(6), "]");
  s.type("x\b\r");
  EXPECT_EQ(s.row(7), "]");
}

TEST(Dispatch, SyntaxErrorPlacement) {
  Session s;
  for (int i = 0; i < 5; ++i) s.type("\r");  // prompt on row 10
  // syntax_error() moves the row from 10 to 12 and new_prompt() adds one, which leaves row 12
  // empty.
  s.type("xyz\r");
  EXPECT_EQ(s.row(10), "]xyz");
  EXPECT_EQ(s.row(11), "?Syntax Error");
  EXPECT_EQ(s.row(12), "");
  EXPECT_EQ(s.row(13), "]");
}

TEST(Dispatch, SyntaxErrorOnRows23And24) {
  Session on23;
  for (int i = 0; i < 18; ++i) on23.type("\r");  // prompt on row 23
  on23.type("x\r");
  EXPECT_EQ(on23.row(23), "]x");
  EXPECT_EQ(on23.row(24), "]Syntax Error");  // the prompt over its first character

  Session on24;
  for (int i = 0; i < 30; ++i) on24.type("\r");
  // The message is printed on row 25 and scrolls to 24; the prompt then does the same and pushes
  // the message up to 23.
  on24.type("x\r");
  EXPECT_EQ(on24.row(23), "?Syntax Error");
  EXPECT_EQ(on24.row(24), "]");
}

TEST(Dispatch, NotStatements) {
  for (const char* line : {"end", "goto 10", "run 10", "gr ", " gr", "plot(1,1)", "end korvel "}) {
    // A new session for each line keeps the input on row 5, so the message is due on row 6 every
    // time.
    Session s;
    s.type(std::string(line) + "\r");
    EXPECT_EQ(s.row(6), "?Syntax Error") << line;
  }
}

TEST(Dispatch, RunInAnyCase) {
  Session s;
  s.type("10 print \"hi\"\rRUN\r");
  EXPECT_EQ(s.row(7), "hi");
  EXPECT_EQ(s.row(8), "]");
}

TEST(Dispatch, EndKorvelExits) {
  Session s;
  // The exit ends the loop in run() before a prompt is drawn or another key polled, so the print
  // line has no effect.
  EXPECT_FALSE(s.type("END KORVEL\rprint \"after\"\r"));
  EXPECT_TRUE(s.exited());
  EXPECT_EQ(s.row(6), "");
}

TEST(Dispatch, EndOfInputExitsOnceTheQueueIsEmpty) {
  Session s;
  s.type("ab");
  s.machine().end_of_input();
  EXPECT_EQ(s.machine().run(), MachineStatus::Exited);
}

TEST(Run, StopRequestEndsTheRunKeepingTheStore) {
  Session s;
  s.type("10 goto 10\r");
  s.machine().push_key(Key::character('r'));
  s.machine().push_key(Key::character('u'));
  s.machine().push_key(Key::character('n'));
  s.machine().push_key(Key::character('\r'));
  s.machine().push_key(Key::character('z'));  // typed during the run
  // The first slice spends four steps on "run" and Enter, and the endless goto uses up the rest.
  // No key is polled while a program runs, so z stays queued.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(s.machine().run(1000), MachineStatus::Busy);
  EXPECT_TRUE(s.machine().running_program());
  s.machine().request_stop();
  // This one call ends the run, draws the prompt on row 7 and then echoes the waiting z.
  EXPECT_EQ(s.machine().run(), MachineStatus::WaitingForKey);
  EXPECT_FALSE(s.machine().running_program());
  EXPECT_EQ(s.machine().store().slot(10), "goto 10");
  EXPECT_EQ(s.row(7), "]z");
}

// The run takes the input row and hands back the row its output reached:
// far below the screen here, so the prompt comes on the bottom row and
// scrolls up to row 24.
TEST(Run, ARunHandsBackTheRowItsOutputReached) {
  Session s;
  s.type("10 print \"x\"\r20 goto 10\r");
  for (char c : std::string("run\r")) s.machine().push_key(Key::character(static_cast<std::uint8_t>(c)));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(s.machine().run(1000), MachineStatus::Busy);
  s.machine().request_stop();
  EXPECT_EQ(s.machine().run(), MachineStatus::WaitingForKey);
  // The last output line ends on row 24, and the prompt's own line end lifts it to 23.
  EXPECT_EQ(s.row(23), "x");
  EXPECT_EQ(s.row(24), "]");
  EXPECT_EQ(s.editor().row(), 24);
  EXPECT_EQ(s.machine().focus_row(), 24);
}

TEST(Run, StopAtThePromptIsIgnored) {
  Session s;
  // A request made with nothing running must not linger and cut short the run that follows.
  s.machine().request_stop();
  s.type("10 print \"a\"\rrun\r");
  EXPECT_EQ(s.row(7), "a");
}

}  // namespace
}  // namespace k4
