// Built like kelvarin-static (static C++ runtime, app/old_glibc_symbols.cpp):
// the runtime's unwinder finds the unwind tables through the program's own
// _dl_find_object, and std::random_device reads its arc4random.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>

namespace {

[[gnu::noinline]] void throw_from_here(int depth)
{
  if (depth == 0)
    throw std::runtime_error("deep");
  throw_from_here(depth - 1);
}

TEST(StaticRuntime, ExceptionsAreCaughtAcrossFramesAndThroughTheRuntime)
{
  std::string caught;
  try {
    throw_from_here(5);
  } catch (const std::runtime_error &e) {
    caught = e.what();
  }
  EXPECT_EQ(caught, "deep");
  // Thrown inside the static C++ runtime, through a std::function frame.
  std::function<void()> bad_substr = [] { (void)std::string("ab").substr(5); };
  EXPECT_THROW(bad_substr(), std::out_of_range);
}

TEST(StaticRuntime, RandomDeviceGivesDifferentWords)
{
  std::random_device device("arc4random");
  unsigned first = device();
  bool differs = false;
  for (int i = 0; i < 8 && !differs; i++)
    differs = device() != first;
  EXPECT_TRUE(differs);
}

}   // namespace
