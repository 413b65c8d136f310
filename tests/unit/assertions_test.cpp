#include <gtest/gtest.h>

#include <csignal>

#include "arith/modmath.h"
#include "tests/support/capture.h"

// Where assertions are on, a broken precondition names itself and aborts;
// in a release build it is not checked at all.
TEST(Assertions, ABrokenPreconditionAbortsAndNamesItself)
{
#if defined(KELVARIN_ASSERTIONS) && KELVARIN_ASSERTIONS
  child_result r = run_in_child([] {
    mod_init(1);   // below the moduli of the arithmetic
    mod_fini();
  });
  EXPECT_EQ(r.signal, SIGABRT);
  EXPECT_EQ(r.out.rfind("Assertion failed: p >= 2 && p <= (uint64_t{1} << 62) (", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("arith/modmath.h:"), std::string::npos) << r.out;
#else
  GTEST_SKIP() << "assertions are off in this build";
#endif
}
