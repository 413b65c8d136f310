/*
 * Tests the helpers that set up a run: building default file names, resolving names through BOINC
 * link files, replacing the arguments by the first line of a file, and binding the process to a
 * CPU. Calls that may end the process or change its affinity run in a child, whose exit code and
 * output carry the result back. The argument tests share a fixture that holds argc and argv, lets
 * the reader replace both, and frees the replacement afterwards.
 */
#include <gtest/gtest.h>

#include <sched.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/run.h"
#include "base/file_names.h"
#include "app/scheduling.h"
#include "base/settings.h"
#include "tests/support/capture.h"
#include "tests/support/files.h"
#include "tests/support/fresh_process.h"

TEST(Run, DefaultFileNamesCarryTheUid)
{
  struct name_case { const char *base_name, *extension, *uid_text, *expected; };
  const name_case cases[] = {
    {"checkpoint", "txt", "7", "checkpoint-7.txt"},
    {"kelvarin", "log", "7", "kelvarin-7.log"},
    {"factors", "txt", nullptr, "factors.txt"},
    {"work", "txt", "long-uid", "work-long-uid.txt"},
  };
  for (const name_case &c : cases) {
    char *name = default_file_name(c.base_name, c.extension, c.uid_text);
    EXPECT_STREQ(name, c.expected);
    free(name);
  }
}

// The resolved name as a string, its copy freed.
static std::string resolved(const char *name)
{
  char *physical = resolve_file_name(name);
  // A std::string cannot be built from null, so null gets a text of its own; other names are
  // copied before the buffer is freed.
  std::string text = physical == nullptr ? "(null)" : physical;
  free(physical);
  return text;
}

TEST(Run, NamesWithoutBoincMappingResolveToThemselves)
{
  EXPECT_EQ(resolved(nullptr), "(null)");
  EXPECT_EQ(resolved("no-such-file.txt"), "no-such-file.txt");

  // A BOINC link file maps a logical name to a physical one.
  std::string dir = make_temp_dir();
  std::string link = dir + "/sieve.txt";
  write_file(link, "<soft_link>../../projects/host/input_1</soft_link>\n");
  EXPECT_EQ(resolved(link.c_str()), "../../projects/host/input_1");
  remove_tree(dir);
}

// BOINC's buffer holds 511 bytes and a null: a longer name would be cut to
// another file's name.
TEST(Run, NamesOfFiveHundredTwelveBytesOrMoreAreRefused)
{
  const std::string longest(511, 'n');
  // A refusal ends the process with code 1, so the child reports a wrong name with 2 to keep the
  // two apart.
  child_result fits = run_in_child([&] {
    bool same = resolved(longest.c_str()) == longest;
    exit(same ? 0 : 2);
  });
  EXPECT_EQ(fits.exit_code, 0);
  EXPECT_EQ(fits.out, "");

  const std::string too_long = longest + "n";
  child_result refused = run_in_child([&] { resolve_file_name(too_long.c_str()); });
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.out, "ERROR: File name of 512 bytes or more: `" + std::string(60, 'n') + "...'.\n");
}

class ArgumentFile : public FreshProcessInDir {
protected:
  std::string path;
  int argc = 1;
  // Not from malloc: while argv still points here, TearDown must free nothing.
  char *original[2] = {const_cast<char *>("kelvarin"), nullptr};
  char **argv = original;
  void SetUp() override
  {
    FreshProcessInDir::SetUp();
    path = dir + "/kelvarin-command-line.txt";
  }
  void TearDown() override
  {
    // The words live in one line buffer that the first word starts.
    if (argv != original) {
      // The buffer's address is read from the vector, so the buffer goes first.
      free(argv[0]);
      free(argv);
    }
    FreshProcessInDir::TearDown();
  }
  std::vector<std::string> words() const { return std::vector<std::string>(argv, argv + argc); }
  std::string read_it()
  {
    return capture_stdout([&] { read_argument_file(&argc, &argv, path.c_str()); });
  }
};

TEST_F(ArgumentFile, FirstLineReplacesTheArguments)
{
  // Blanks, a tab and the carriage return all end words. Five words are stored, but the message
  // counts four, leaving out the program name.
  write_file(path, "x -p 1e12\t-P 2e12\r\nsecond line is ignored\n");
  EXPECT_EQ(read_it(), "(Read 4 command line arguments from file `" + path + "').\n");
  EXPECT_EQ(words(), (std::vector<std::string>{"x", "-p", "1e12", "-P", "2e12"}));
  EXPECT_EQ(argv[argc], nullptr);
}

TEST_F(ArgumentFile, FirstWordStandsForTheProgramName)
{
  // Without a leading program word the first option word is lost.
  write_file(path, "-v -p 5\n");
  EXPECT_EQ(read_it(), "(Read 2 command line arguments from file `" + path + "').\n");
  EXPECT_EQ(words(), (std::vector<std::string>{"-v", "-p", "5"}));
}

TEST_F(ArgumentFile, ManyWordsGrowTheVector)
{
  std::string line = "kelvarin";
  for (int i = 0; i < 40; i++)
    line += " -v";
  // With the program name there are 41 words, so the vector needs 42 entries to hold the closing
  // null.
  write_file(path, line + "\n");
  EXPECT_EQ(read_it(), "(Read 40 command line arguments from file `" + path + "').\n");
  ASSERT_EQ(argc, 41);
  EXPECT_EQ(std::string(argv[40]), "-v");
  EXPECT_EQ(argv[41], nullptr);
}

TEST_F(ArgumentFile, MissingEmptyOrBlankFileChangesNothing)
{
  // Null stands for no file and must come first, as later rounds leave the file in place. The last
  // content has its options on the second line, which must not be used when the first is blank.
  for (const char *content : {(const char *)nullptr, "", " \t \n-p 5\n"}) {
    if (content != nullptr)
      write_file(path, content);
    EXPECT_EQ(read_it(), "");
    EXPECT_EQ(argc, 1);
    EXPECT_EQ(argv, original);
  }
}

TEST(Scheduling, AffinityBindsToOneCpuOrIgnoresBadNumbers)
{
  child_result r = run_in_child([] {
    cpu_set_t before, after;
    sched_getaffinity(0, sizeof before, &before);
    // cpu_set_t holds 1024 CPUs in glibc, so 2000 lies beyond the set and -1 before it; neither
    // may change the mask.
    set_affinity(2000);
    set_affinity(-1);
    sched_getaffinity(0, sizeof after, &after);
    if (!CPU_EQUAL(&before, &after))
      exit(2);
    set_affinity(0);
    sched_getaffinity(0, sizeof after, &after);
    exit(CPU_COUNT(&after) == 1 && CPU_ISSET(0, &after) ? 0 : 3);
  });
  EXPECT_EQ(r.exit_code, 0);
}
