/*
 * Checks how read_work_item and remove_work_item treat a text queue whose first non-blank line
 * holds a range. Each test writes content to the fixture's path, makes the call, then compares the
 * parsed numbers, the messages or the remaining bytes. Calls expected to end the process run in a
 * child, so the exit code and output can be compared.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/settings.h"
#include "app/work_file.h"
#include "tests/support/capture.h"
#include "tests/support/files.h"
#include "tests/support/fresh_process.h"

class WorkFile : public FreshProcessInDir {
protected:
  std::string path;
  void SetUp() override
  {
    // Overriding hides the base set-up, so it is called explicitly, before dir is used to build
    // path.
    FreshProcessInDir::SetUp();
    path = dir + "/work.txt";
  }
};

TEST_F(WorkFile, ItemsAndTheirSeparators)
{
  struct item_case { std::string content; uint64_t a, b; };
  // Any mix of spaces, tabs, commas and hyphens counts as one separator, and the final newline is
  // optional.
  const std::vector<item_case> cases = {
    {"1000-2000\n", 1000, 2000},
    {"1000,2000\n", 1000, 2000},
    {"1000 2000", 1000, 2000},
    {"1000\t2000\n", 1000, 2000},
    {"1000 -, \t2000\n", 1000, 2000},
    {"\n\n  7-8\n9-10\n", 7, 8},
    {"1-18446744073\n", 1, 18446744073u},
  };
  for (const item_case &c : cases) {
    write_file(path, c.content);
    uint64_t a = 0, b = 0;
    ASSERT_TRUE(read_work_item(path.c_str(), &a, &b)) << c.content;
    EXPECT_EQ(a, c.a);
    EXPECT_EQ(b, c.b);
  }
}

TEST_F(WorkFile, BadItemsAreFatal)
{
  struct bad_case { std::string content, message; };
  // The start must be below the end, so 5,5 fails as 6,5 does. 18446744074 is one above the
  // largest end accepted in the previous test.
  const std::vector<bad_case> cases = {
    {"1000;2000\n", "ERROR: Malformed first line in `" + path + "'.\n"},
    {"1000\n", "ERROR: Malformed first line in `" + path + "'.\n"},
    {"work\n", "ERROR: Malformed first line in `" + path + "'.\n"},
    {"5,5\n", "ERROR: Bad range 5,5 in `" + path + "'.\n"},
    {"6,5\n", "ERROR: Bad range 6,5 in `" + path + "'.\n"},
    {"1,18446744074\n", "ERROR: Range end 18446744074 too high in `" + path + "'.\n"},
  };
  for (const bad_case &c : cases) {
    write_file(path, c.content);
    child_result r = run_in_child([&] {
      uint64_t a, b;
      read_work_item(path.c_str(), &a, &b);
    });
    EXPECT_EQ(r.exit_code, 1) << c.content;
    EXPECT_EQ(r.out, c.message);
    EXPECT_EQ(read_file(path), c.content);   // a bad queue is left alone
  }
}

TEST_F(WorkFile, EmptyFileHoldsNoWork)
{
  // Blank content is a normal false return, whereas a missing file exits with 1.
  for (const char *content : {"", "\n \n\t\n"}) {
    write_file(path, content);
    uint64_t a, b;
    EXPECT_FALSE(read_work_item(path.c_str(), &a, &b));
  }
  child_result r = run_in_child([&] {
    uint64_t a, b;
    read_work_item((dir + "/missing.txt").c_str(), &a, &b);
  });
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "ERROR: Failed to open input file `" + dir + "/missing.txt'.\n");
}

TEST_F(WorkFile, RemovingAnItemKeepsEveryOtherByte)
{
  std::string long_line(300, '7');
  // Gives 1000 lines, 0-1 to 999-1000, 7783 bytes in total.
  std::string many;
  for (int i = 0; i < 1000; i++)
    many += std::to_string(i) + "-" + std::to_string(i + 1) + "\n";
  struct removal_case { std::string before, after; };
  // The item's whole line goes, trailing text included; later bytes, even \r\n, stay unchanged.
  const std::vector<removal_case> cases = {
    {"1-2\n3-4\n5-6\n", "3-4\n5-6\n"},
    {"1-2\n", ""},
    {"1-2", ""},
    {"1-2 the rest of the first line " + long_line + "\n3-4\n", "3-4\n"},
    {"1-2\n" + long_line + "\n\n# comment\r\n3-4", long_line + "\n\n# comment\r\n3-4"},
    {"1-2\n" + many, many},
    {"\n  \n1-2\n3-4\n", "3-4\n"},   // the blank lines before the item go with it
  };
  for (const removal_case &c : cases) {
    write_file(path, c.before);
    capture_stdout([&] { remove_work_item(path.c_str()); });
    EXPECT_EQ(read_file(path), c.after);
    EXPECT_FALSE(file_exists(path + ".new"));
  }
}
