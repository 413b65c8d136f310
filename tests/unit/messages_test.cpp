#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/messages.h"
#include "base/settings.h"
#include "base/memory.h"
#include "base/tables.h"
#include "tests/support/capture.h"
#include "tests/support/files.h"
#include "tests/support/fresh_process.h"

class Messages : public FreshProcessInDir {
protected:
  void SetUp() override
  {
    FreshProcessInDir::SetUp();
  }
};

// How the transient status line and the lines after it meet on the console.
TEST_F(Messages, StatusLineIsOverwrittenAndBlanked)
{
  struct step { int newline; std::string text; };
  struct sequence { std::vector<step> steps; std::string console; };
  const std::vector<sequence> cases = {
    // a shorter complete line blanks the rest of the status line
    {{{0, "abcdef"}, {1, "xy"}}, "abcdef\rxy    \n"},
    // a shorter transient line does too, and stays transient
    {{{0, "abcdef"}, {0, "xy"}}, "abcdef\rxy    \r"},
    // a longer one needs no blanks
    {{{0, "ab"}, {0, "abcdef"}, {1, "z"}}, "ab\rabcdef\rz     \n"},
    // complete lines after complete lines: nothing to blank
    {{{1, "one"}, {1, "two"}}, "one\ntwo\n"},
  };
  for (const sequence &c : cases) {
    // The second sequence ends on a transient line, whose length must not reach the next. Within a
    // sequence, "xy" after "abcdef" gets 6 - 2 = 4 blanks.
    status_line_length = 0;
    std::string out = capture_stdout([&] {
      for (const step &s : c.steps)
        print_line(s.newline, "%s", s.text.c_str());
    });
    EXPECT_EQ(out, c.console);
  }
}

// The carriage return comes on top of the 79, and the recorded length is that of the cut text, so
// later blanking fits what the console shows.
TEST_F(Messages, TransientLineIsCutTo79Characters)
{
  std::string long_text(100, 'x');
  std::string out = capture_stdout([&] { print_line(0, "%s", long_text.c_str()); });
  EXPECT_EQ(out, std::string(79, 'x') + "\r");
  EXPECT_EQ(status_line_length, 79);
}

// On a terminal the status line stays standing above the next message; in
// a pipe or a file every line is complete, so that no factor or message
// line starts behind a status line.
TEST_F(Messages, ConsoleMessagesLeaveTheStatusLineStanding)
{
  struct console_case { int terminal; const char *out; };
  const console_case cases[] = {
    {1, "p=1000, 5 p/sec\r\nWARNING: disk full\nplain\np=1001, 6 p/sec\r17 | 4*3^4-1   \n"},
    {0, "p=1000, 5 p/sec\nWARNING: disk full\nplain\np=1001, 6 p/sec\n17 | 4*3^4-1\n"},
  };
  for (const console_case &c : cases) {
    reset_messages();
    console_is_terminal = c.terminal;
    std::string out = capture_stdout([] {
      print_line(0, "p=1000, 5 p/sec");
      warning("disk %s", "full");
      log_printf(1, "plain");
      log_printf(0, "log only");
      print_line(0, "p=1001, 6 p/sec");
      print_line(1, "17 | 4*3^4-1");
    });
    EXPECT_EQ(out, c.out) << c.terminal;
    EXPECT_EQ(status_line_length, 0);
  }
}

TEST_F(Messages, LogLinesCarryTimeStampAndPrefix)
{
  std::string log = dir + "/kelvarin.log";
  log_file = log.c_str();
  capture_stdout([] {
    log_printf(0, "started %d", 1);
    warning("careful");
    print_line(1, "console only");
  });
  // error() ends its process, hence the child. It inherits log_file, so its line lands third in
  // the same log; the print_line text never gets there.
  child_result fatal = run_in_child([] { error("broken %s", "input"); });
  EXPECT_EQ(fatal.exit_code, 1);
  EXPECT_EQ(fatal.out, "ERROR: broken input\n");

  // The C locale's %c: "Mon Sep 28 14:05:09 2009", then one space.
  const std::regex stamp("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4} (.*)");
  std::istringstream lines(read_file(log));
  std::vector<std::string> texts;
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, stamp)) << line;
    texts.push_back(m[1]);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"started 1", "WARNING: careful", "ERROR: broken input"}));
}

TEST_F(Messages, LoggedMessagesAreCutTo199Characters)
{
  std::string long_text(300, 'y');
  std::string out = capture_stdout([&] { log_printf(1, "%s", long_text.c_str()); });
  EXPECT_EQ(out, std::string(199, 'y') + "\n");
}

// The open is tried again for each message, and its warning reaches the console even when the
// message itself, at level 0, does not.
TEST_F(Messages, UnopenableLogFileWarnsForEveryMessage)
{
  log_file = "/nonexistent-directory/kelvarin.log";
  std::string out = capture_stdout([] {
    log_printf(1, "first");
    log_printf(0, "second");
  });
  EXPECT_EQ(out,
            "WARNING: could not open log file `/nonexistent-directory/kelvarin.log'\n"
            "first\n"
            "WARNING: could not open log file `/nonexistent-directory/kelvarin.log'\n");
}

TEST_F(Messages, AllocationFailuresAreFatal)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator aborts instead of failing";
#endif
  struct allocation { void (*attempt)(); std::string message; };
  const std::string huge = std::to_string(SIZE_MAX);
  std::vector<allocation> cases = {
    {[] { malloc_or_die(SIZE_MAX, "the test's block"); }, "ERROR: malloc failed: " + huge + " bytes for the test's block.\n"},
    {[] { realloc_or_die(nullptr, SIZE_MAX, "the test's block"); }, "ERROR: realloc failed: " + huge + " bytes for the test's block.\n"},
    {[] { memalign_or_die(64, SIZE_MAX, "the test's table"); }, "ERROR: memalign failed: " + huge + " bytes for the test's table.\n"},
    {[] { aligned_table(UINT64_MAX / 8, 16, "the test's table"); },
     "ERROR: memalign failed: " + std::to_string(UINT64_MAX / 8) + " records of 16 bytes for the test's table.\n"},
  };
  // A list as long as std::vector allows: more than a 64-bit machine has
  // (half of a 32-bit address space might be there).
  if (SIZE_MAX > UINT32_MAX)
    cases.push_back({[] { std::vector<uint64_t, or_die<uint64_t>> v(or_die<uint64_t>("the test's list")); v.resize(SIZE_MAX / 16); },
                     "ERROR: malloc failed: " + std::to_string(SIZE_MAX / 16 * 8) + " bytes for the test's list.\n"});
  for (const allocation &c : cases) {
    child_result r = run_in_child(c.attempt);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, c.message);
  }
}
