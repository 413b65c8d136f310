// The thread count: -t N and BOINC's --nthreads N, one thread per CPU the
// process may use with 0, the CPUs of init_data.xml without an option, and bad
// values. Each count that runs gives the same files as one thread.
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/e2e/e2e.h"

namespace {

// 600 terms n*3^n+-1 over a range of about 74000 primes: a window per
// thread and, at the end, windows split off.
std::string workload()
{
  return abc_both_signs(3000, 3300);
}

const std::vector<std::string> range = {"-p", "3300", "-P", "1e6", "-o", "out.txt", "-v"};

struct count_case {
  const char *name;
  std::vector<std::string> options;
  std::string init_data;   // "" for none
  std::string threads;     // the count -v must show
  unsigned cpus = 0;       // nonzero: the CPUs the run may use
  std::string warning;     // a line the run must show, "" for none
};

void PrintTo(const count_case &c, std::ostream *out)
{
  *out << c.name;
}

}  // namespace

class ThreadCount : public RunDir, public ::testing::WithParamInterface<count_case> {
protected:
  // The files of the same range on one thread.
  std::string one_thread_factors, one_thread_survivors;

  void run_one_thread()
  {
    std::string other = make_temp_dir();
    write_file(other + "/sieve.txt", workload());
    program_result r = run_program(kelvarin_binary, other, range);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    ASSERT_NE(r.out.find("\nSieving with 1 thread.\n"), std::string::npos) << r.out;
    one_thread_factors = read_file(other + "/factors.txt");
    one_thread_survivors = read_file(other + "/out.txt");
    remove_tree(other);
  }
};

TEST_P(ThreadCount, IsTheOneChosenAndSievesAsOneThread)
{
  const count_case &c = GetParam();
  run_one_thread();
  write("sieve.txt", workload());
  if (!c.init_data.empty())
    write("init_data.xml", c.init_data);
  std::vector<std::string> args = range;
  args.insert(args.end(), c.options.begin(), c.options.end());
  program_options pinned;
  pinned.cpus = c.cpus;
  program_result r = run(args, pinned);
  ASSERT_EQ(r.exit_code, 0) << r.out;
  if (!c.warning.empty()) {
    EXPECT_NE(r.out.find(c.warning), std::string::npos) << r.out;
  }
  std::string shown = "\nSieving with " + c.threads + (c.threads == "1" ? " thread.\n" : " threads.\n");
  EXPECT_NE(r.out.find(shown), std::string::npos) << r.out;
  // The lines of a run in threads come in the order of one thread's.
  EXPECT_EQ(read("factors.txt"), one_thread_factors);
  EXPECT_EQ(read("out.txt"), one_thread_survivors);
}

INSTANTIATE_TEST_SUITE_P(
    Options, ThreadCount,
    ::testing::Values(
        count_case{"Short", {"-t", "3"}, "", "3", 0, ""},
        count_case{"Long", {"--threads=5"}, "", "5", 0, ""},
        count_case{"BoincForm", {"--nthreads", "4"}, "", "4", 0, ""},
        count_case{"ZeroIsEveryCpuItMayUse", {"-t", "0"}, "", std::to_string(allowed_cpus()), 0, ""},
        count_case{"ZeroIsTheCpusOfItsAffinity", {"-t", "0"}, "", std::to_string(std::min(allowed_cpus(), 2u)), 2,
                   ""},
        count_case{"MoreThanItsCpusWarns", {"-t", "3"}, "", "3", 1,
                   "WARNING: 3 threads asked for, but this process may run on 1 CPU only.\n"},
        count_case{"MoreThanTheCores", {"-t", std::to_string(2 * sysconf(_SC_NPROCESSORS_ONLN) + 1)}, "",
                   std::to_string(2 * sysconf(_SC_NPROCESSORS_ONLN) + 1), 0,
                   "WARNING: " + std::to_string(2 * sysconf(_SC_NPROCESSORS_ONLN) + 1) +
                       " threads asked for, but this process may run on " + std::to_string(allowed_cpus()) +
                       (allowed_cpus() == 1 ? " CPU only.\n" : " CPUs only.\n")},
        count_case{"FromBoincsCpus", {}, "<app_init_data>\n<ncpus>3.000000</ncpus>\n</app_init_data>\n", "3", 0,
                   ""},
        count_case{"BoincsShareOfACpuIsOne", {}, "<app_init_data>\n<ncpus>0.500000</ncpus>\n</app_init_data>\n",
                   "1", 0, ""},
        count_case{"OptionBeforeBoincsCpus", {"-t", "2"},
                   "<app_init_data>\n<ncpus>6.000000</ncpus>\n</app_init_data>\n", "2", 0, ""}),
    [](const ::testing::TestParamInfo<count_case> &param_info) { return std::string(param_info.param.name); });

using ThreadOption = RunDir;

TEST_F(ThreadOption, BadValuesEndTheRunInTheFormGiven)
{
  const std::pair<std::vector<std::string>, std::string> bad[] = {
    {{"-t", "x"}, "ERROR: -t x: argument is malformed.\n"},
    {{"-t", "-1"}, "ERROR: -t -1: argument is out of range.\n"},
    {{"--threads", "2.5"}, "ERROR: --threads 2.5: argument is malformed.\n"},
    {{"--threads", "1025"}, "ERROR: --threads 1025: argument is out of range.\n"},
    {{"--nthreads", "4z"}, "ERROR: --nthreads 4z: argument is malformed.\n"},
  };
  for (const auto &[args, message] : bad) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    program_result r = run(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, message);
  }
}
