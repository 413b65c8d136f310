/*
 * Runs the program on command lines that end before any sieving, and checks the exit status, the
 * exact text and the files left behind. The expected text is put together from the shared banner
 * and the help below, so the banner's place also fixes the order of the program's steps: option
 * mistakes and bad values end the run before it, errors found later come after it. A test that
 * needs an input or argument file writes it before the run. Afterwards a log or output file in the
 * directory shows how far the run got.
 */
#include <filesystem>

#include "tests/e2e/e2e.h"

// Compared byte for byte with what -h prints, so a new option or a changed default needs the same
// edit here. The --sse2 line is chosen when the test is compiled: test and program must be built
// for the same architecture.
static const std::string help_text =
    "Usage: kelvarin [OPTION ...]\n"
    " -p --pmin P0\n"
    " -P --pmax P1          Sieve for factors p in the range P0 <= p <= P1\n"
    " -i --input FILE       Read sieve from ABC format FILE (default `sieve.txt').\n"
    " -o --output FILE      Write sieve to ABC format FILE.\n"
    " -n --nmin N0\n"
    " -N --nmax N1          Restrict sieve to terms n*b^n+/-1 where N0 <= n <= N1.\n"
    " -b --base B           Restrict sieve to base B terms.\n"
    " -C --cullen           Restrict sieve to Cullen terms n*b^n+1.\n"
    " -W --woodall          Restrict sieve to Woodall terms n*b^n-1.\n"
    "    --create           Write a fresh sieve of the base B terms, N0 <= n <= N1,\n"
    "                       Cullen, Woodall or both, to the input FILE; sieve it from\n"
    "                       P0 (default 2) when P1 is given.\n"
    " -f --factors FILE     Append new factors to FILE (default `factors.txt').\n"
    " -w --work FILE        Read sieve ranges from FILE (default `work.txt').\n"
    " -c --checkpoint FILE  Write checkpoints to FILE (default `checkpoint.txt').\n"
    " -u --uid STR          Append -STR to base of default per-process file names.\n"
    " -s --save TIME        Save output/checkpoint every TIME minutes (default: when\n"
    "                       BOINC allows, every 5 minutes without a client).\n"
    " -k --known FILE       Remove known factors in FILE before starting sieve.\n"
    "    --digest FILE      Write the digest of the work to FILE (default `digest.txt').\n"
    " -d --dummy X          Add dummy terms to fill gaps > X between exponents.\n"
    " -m --multisieve       Write factors and ABC files in MultiSieve format.\n"
    " -R --report-primes    Report primes/sec instead of p/sec.\n"
    " -l --L1-cache SIZE    Assume L1 data cache is SIZE Kb.\n"
    " -L --L2-cache SIZE    Assume L2 cache is SIZE Kb.\n"
#if defined(__x86_64__)   // the builds with the AVX2 path
    "    --sse2             Use SSE2 vector optimisations. (Default without AVX2)\n"
#else
    "    --sse2             Use SSE2 vector optimisations. (Default if supported)\n"
#endif
    "    --no-sse2          Don't use SSE2 vector optimisations.\n"
    "    --no-avx2          Don't use AVX2 vector optimisations. (Used if supported)\n"
    "    --no-avx512        Don't use AVX-512 vector optimisations. (Used if supported)\n"
    "    --prefetch         Force use of software prefetch.\n"
    "    --no-prefetch      Prevent use of software prefetch.\n"
    " -z --lower-priority   Run at low priority. (-zz lower).\n"
    " -Z --raise-priority   Run at high priority. (-ZZ higher).\n"
    " -A --affinity N       Set affinity to CPU number N.\n"
    " -t --threads N        Sieve with N threads, 0 for one per usable CPU (default 1,\n"
    "    --nthreads N       or the CPUs BOINC gives the task).\n"
    " -q --quiet            Don't print found factors.\n"
    " -v --verbose          Print some extra messages. -vv prints more.\n"
    "    --self-test        Check every code path on known factors, then exit 0 or 1.\n"
    "    --check-result FILE ...\n"
    "                       Check one result's factors, ABC output and digest files; exit 0 valid,\n"
    "                       3 a file unreadable now, 1 invalid (a BOINC validator's init script).\n"
    "    --compare-results FILE ... FILE2 ...\n"
    "                       Compare two results, the same number of files each; exit 0 equivalent.\n"
    "    --version          Print the version and exit.\n"
    " -h --help             Print this help.\n"
    "\n";

using Options = RunDir;

// Gives the bare names directly inside dir, without descending into subdirectories. The iterator's
// order is unspecified, so the result can be compared with an empty list as it is, but a list of
// two or more names would have to be sorted first.
static std::vector<std::string> files_in(const std::string &dir)
{
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  return names;
}

// A run that does no work leaves the directory as it found it: no log, no
// stderr.txt, no lock file.
TEST_F(Options, HelpAndVersionEndTheRunAndLeaveNoFile)
{
  struct ending {
    std::vector<std::string> args;
    std::string out;
  };
  // Help and version work from any place among valid options, as the first case shows with options
  // on both sides of --help. When both are asked for, the last case expects the version alone,
  // although -h follows it.
  const ending endings[] = {
    {{"-p", "1e3", "--help", "-A", "0"}, banner + help_text},
    {{"-h"}, banner + help_text},
    {{"--version"}, "kelvarin 1.3.8\n"},
    {{"-v", "--version", "-h"}, "kelvarin 1.3.8\n"},
  };
  for (const ending &e : endings) {
    SCOPED_TRACE(e.args.back());
    program_options merged;
    // A message on stderr would break the exact comparison below too, not only one on stdout.
    merged.merge_stderr = true;
    program_result r = run(e.args, merged);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, e.out);
    EXPECT_EQ(files_in(dir), std::vector<std::string>{});
  }
}

TEST_F(Options, BadValueFailsBeforeTheHelpAndLogsNothing)
{
  // The -h comes first but must not print at once: the bad value after it still decides the run,
  // with status 1 and neither banner nor help. 1e20 lies above the largest 64-bit integer, about
  // 1.8e19.
  program_result r = run({"-h", "-P", "1e20"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "ERROR: -P 1e20: argument is out of range.\n");
  EXPECT_FALSE(exists("kelvarin.log"));
}

// Without a client, getopt_long's own message reaches the console once, and
// the run leaves no file behind (BOINC starts after the options).
TEST_F(Options, OptionMistakesAreShownOnTheConsoleBeforeTheBanner)
{
  struct mistake {
    std::vector<std::string> args;
    std::string message;   // after "PROGRAM: "
  };
  // The wording and the quotes are those of glibc's getopt_long. The last case depends on the
  // whole option table: --p is a prefix of three long options, so one more option starting with p,
  // or a change in their order, alters the expected list.
  const mistake mistakes[] = {
    {{"--frobnicate"}, "unrecognized option '--frobnicate'\n"},
    {{"-x"}, "invalid option -- 'x'\n"},
    {{"-p"}, "option requires an argument -- 'p'\n"},
    {{"-P", "1e9", "--pmin"}, "option '--pmin' requires an argument\n"},
    {{"--help=1"}, "option '--help' doesn't allow an argument\n"},
    {{"--p", "5"}, "option '--p' is ambiguous; possibilities: '--pmin' '--pmax' '--prefetch'\n"},
  };
  for (const mistake &m : mistakes) {
    SCOPED_TRACE(m.args[0]);
    // Each case gets its own empty directory, so the check for left-over files sees this run
    // alone.
    std::string run_dir = make_temp_dir();
    program_options merged;
    merged.merge_stderr = true;
    program_result r = run_program(kelvarin_binary, run_dir, m.args, merged);
    EXPECT_EQ(r.exit_code, 1);
    // getopt_long starts its message with the name the program was called by, here the full path
    // of the binary.
    EXPECT_EQ(r.out, kelvarin_binary + ": " + m.message);
    EXPECT_EQ(files_in(run_dir), std::vector<std::string>{});
    // The checks above are EXPECTs, which do not leave the function, so the directory is removed
    // even after a failed one.
    remove_tree(run_dir);
  }
}

// From the argument file, the first word is the name the message gives.
TEST_F(Options, OptionMistakeInTheArgumentFileNamesItsFirstWord)
{
  // The first word takes the place of the program name and is not counted: of the four words here,
  // three are reported as arguments.
  write("kelvarin-command-line.txt", "sieve --bogus -p 5\n");
  program_result r = run({});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "(Read 3 command line arguments from file `kelvarin-command-line.txt').\n"
                   "sieve: unrecognized option '--bogus'\n");
}

TEST_F(Options, LeftOverWordIsFatalAndLoggedUnderTheUid)
{
  // The uid becomes part of the log's name, kelvarin-7.log, and must already apply to an error
  // about the command line itself. The plain kelvarin.log must then not appear.
  program_result r = run({"-u", "7", "-p", "1e9", "stray"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, banner + "ERROR: Unhandled argument stray.\n");
  EXPECT_NE(read("kelvarin-7.log").find(" ERROR: Unhandled argument stray.\n"), std::string::npos);
  EXPECT_FALSE(exists("kelvarin.log"));
}

// Without a client a fatal error goes to the console and the log only:
// BOINC's stderr.txt keeps what the library itself writes there.
TEST_F(Options, ExponentRangeMustBeNonEmpty)
{
  // Equal bounds are refused too: 5 to 5 would hold one exponent, but the rule is N0 < N1.
  program_result r = run({"-n", "5", "-N", "5"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, banner + "ERROR: -n --nmin N0 and -N --nmax N1 must satisfy N0 < N1.\n");
  EXPECT_EQ(read("stderr.txt").find("ERROR:"), std::string::npos) << read("stderr.txt");
}

TEST_F(Options, ArgumentFileStandsInForAnEmptyCommandLine)
{
  // Both bounds are 9, so the error about the range proves that the options in the file were
  // really applied. The line about the file comes before the banner, because the arguments are
  // read first.
  write("kelvarin-command-line.txt", "x --nmin=9 --nmax=9\n");
  program_result r = run({});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "(Read 2 command line arguments from file `kelvarin-command-line.txt').\n" + banner +
                       "ERROR: -n --nmin N0 and -N --nmax N1 must satisfy N0 < N1.\n");
}

TEST_F(Options, ArgumentFileIsIgnoredWhenArgumentsAreGiven)
{
  // Had this file been read, the output would begin with the "(Read 2 command line arguments"
  // line. The exact comparison with banner and help rules that out.
  write("kelvarin-command-line.txt", "x --nmin=9 --nmax=9\n");
  program_result r = run({"-h"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, banner + help_text);
}

// BOINC would cut such a name to another one and the run would write there:
// it is refused before the input is read and before any file is written.
TEST_F(Options, NamesOfFiveHundredTwelveBytesOrMoreEndTheRunBeforeAnyWork)
{
  // Ten directory names of 50 bytes and nine slashes make 509 bytes, and "/survivors.txt" adds 14,
  // which gives 523. No single component is longer than 50 bytes, so the directories can be
  // created and only the length of the whole name is at fault.
  std::string deep;
  for (int i = 0; i < 10; i++)
    deep += (i == 0 ? "" : "/") + std::string(50, 'd');
  std::filesystem::create_directories(path(deep));
  const std::string long_output = deep + "/survivors.txt";
  const std::string long_uid(520, 'u');
  struct name_case { std::vector<std::string> args; std::string named; };
  const name_case cases[] = {
    {{"-o", long_output}, long_output},
    {{"-u", long_uid}, "kelvarin-" + long_uid + ".log"},
  };
  for (const name_case &c : cases) {
    write("sieve.txt", "ABC $a*3^$a$b\n100 +1\n101 -1\n");
    std::vector<std::string> args = {"-p", "1e6", "-P", "2e6"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    program_result r = run(args);
    EXPECT_EQ(r.exit_code, 1);
    // The message quotes the first 60 bytes only; for the uid case that is "kelvarin-" and 51
    // times the letter u.
    EXPECT_EQ(r.out, banner + "ERROR: File name of 512 bytes or more: `" + c.named.substr(0, 60) + "...'.\n");
    EXPECT_FALSE(exists("factors.txt"));
    // A name cut to 511 bytes would end in "/s", a file inside this deepest directory, so the
    // directory must still be empty.
    EXPECT_TRUE(std::filesystem::is_empty(path(deep)));
  }
}
