// The routines that stand in for glibc 2.35's _dl_find_object and 2.36's
// arc4random in kelvarin-static, against glibc's own calls on this machine
// (this test links the shared runtime, so the names are glibc's).
#include <gtest/gtest.h>

#include <cstdio>
#include <link.h>

#include <exception>
#include <set>

#include "app/old_glibc.h"

namespace {

int function_of_this_program()
{
  return 1;
}

int data_of_this_program = 1;

TEST(OldGlibc, FindsTheObjectOfAnAddressAsGlibcDoes)
{
  struct place {
    const char *what;
    void *pc;
  };
  const place places[] = {
    {"this program's code", reinterpret_cast<void *>(&function_of_this_program)},
    {"this program's data", &data_of_this_program},
    {"libc", reinterpret_cast<void *>(&fputs)},
    {"the C++ runtime", reinterpret_cast<void *>(&std::terminate)},
    {"the loader", reinterpret_cast<void *>(&dl_iterate_phdr)},
  };
  for (const place &p : places) {
    SCOPED_TRACE(p.what);
    dl_find_object ours{}, glibc{};
    ASSERT_EQ(_dl_find_object(p.pc, &glibc), 0);
    ASSERT_EQ(find_loaded_object(p.pc, &ours), 0);
    EXPECT_EQ(ours.dlfo_map_start, glibc.dlfo_map_start);
    EXPECT_EQ(ours.dlfo_map_end, glibc.dlfo_map_end);
    EXPECT_EQ(ours.dlfo_eh_frame, glibc.dlfo_eh_frame);
    EXPECT_EQ(ours.dlfo_link_map, glibc.dlfo_link_map);
    EXPECT_NE(ours.dlfo_eh_frame, nullptr);
  }
}

TEST(OldGlibc, AnAddressOutsideEveryObjectIsNotFound)
{
  dl_find_object result{};
  EXPECT_EQ(_dl_find_object(reinterpret_cast<void *>(16), &result), -1);
  EXPECT_EQ(find_loaded_object(reinterpret_cast<void *>(16), &result), -1);
}

TEST(OldGlibc, RandomWordsDiffer)
{
  std::set<uint32_t> words;
  for (int i = 0; i < 64; i++)
    words.insert(kernel_random_word());
  EXPECT_GT(words.size(), 60u);   // 64 equal draws among 2^32: never by chance
}

}   // namespace
