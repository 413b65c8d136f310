// Out of memory on each code path: 8 million terms under an address-space
// limit that holds the program and its term lists but not a path's tables.
// The run ends with the message of the allocation it could not make (what
// and how many bytes) and status 1, never with a crash.
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/e2e.h"

namespace {

struct path_case {
  const char *name;
  std::vector<std::string> options;
  bool runs_here;
};

}  // namespace

using OutOfMemory = RunDir;

TEST_F(OutOfMemory, EachPathEndsWithTheAllocationItCouldNotMake)
{
#ifdef KELVARIN_SANITIZED_PRODUCT
  GTEST_SKIP() << "a sanitizer's runtime reserves more address space than the limit";
#endif
  std::string abc = abc_both_signs(1000000, 5000000);
  write("sieve.txt", abc);
  abc.clear();
  const path_case cases[] = {
    {"generic", {"--no-sse2"}, true},
    {"SSE2", {"--no-avx2", "--sse2"}, __builtin_cpu_supports("sse2") != 0},
    {"AVX2", {}, default_path_is_avx2()},
  };
  const std::regex clear_error("\nERROR: ((malloc|realloc|memalign) failed: [0-9]+ (bytes|records of [0-9]+ bytes)|"
                               "Failed to allocate [0-9]+ Kb) for [a-zA-Z0-9' ]+\\.\n$");
  program_options limited;
  limited.address_space_bytes = 120ul << 20;
  limited.merge_stderr = true;   // whatever a crash prints
  for (const path_case &c : cases) {
    if (!c.runs_here)
      continue;
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"-p", "5000001", "-P", "5001000", "-i", "sieve.txt", "-o", "out.txt"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    program_result r = run(args, limited);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find("Read 8000000 terms n*3^n+/-1 from ABC file `sieve.txt'.\n"), std::string::npos) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, clear_error)) << r.out;
    EXPECT_FALSE(exists("out.txt"));
  }
}
