// --self-test: every path of this processor on the built-in cases passes,
// and a kernel broken on purpose (the test hook) fails on every path.
#include <string>
#include <vector>

#include "tests/e2e/e2e.h"

namespace {

// The paths this processor offers, as the self-test names them.
std::vector<std::string> offered_paths()
{
  std::vector<std::string> paths = {"generic"};
#if defined(__i386__) || defined(__x86_64__)
  if (__builtin_cpu_supports("sse2"))
    paths.push_back("sse2");
#endif
  if (default_path_is_avx2())
    paths.insert(paths.end(), {"avx2", "small primes avx2"});
  if (default_path_is_avx512())
    paths.insert(paths.end(), {"avx512", "small primes avx512"});
  paths.push_back("small primes");
  return paths;
}

}  // namespace

using SelfTest = RunDir;

TEST_F(SelfTest, EveryOfferedPathFindsTheKnownFactors)
{
  program_result r = run({"--self-test"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  std::string want = banner;
  for (const std::string &path : offered_paths())
    want += "Self-test of the " + path + " path: " + (path.find("small") == 0 ? "4 primes, 13" : "66 primes, 22") +
            " known factors found, none false.\n";
  EXPECT_EQ(r.out, want + "Self-test passed.\n");
}

TEST_F(SelfTest, ABrokenKernelFailsOnEveryPath)
{
  program_result r = run({"--self-test", "--self-test-fault"});
  EXPECT_EQ(r.exit_code, 1) << r.out;
  for (const std::string &path : offered_paths())
    EXPECT_NE(r.out.find("Self-test FAILED: the " + path + " path "), std::string::npos) << path << "\n" << r.out;
  EXPECT_EQ(r.out.find("passed"), std::string::npos) << r.out;
  // Standalone, a run of a range tests nothing first: the hook changes no
  // result.
  std::string abc = abc_both_signs(2001, 2009);
  write("sieve.txt", abc);
  EXPECT_EQ(run({"-p", "3000", "-P", "4000", "--self-test-fault", "-q"}).exit_code, 0);
}
