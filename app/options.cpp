#include "app/options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "base/messages.h"
#include "app/instance_lock.h"
#include "app/scheduling.h"
#include "app/self_test.h"
#include "base/settings.h"
#include "terms/term_list.h"

// Adding an option takes four steps:
//   1. its setting in base/settings.h, with what it means and its unit;
//   2. the setting's default in set_default_settings (base/settings.cpp);
//   3. a row in `option_table` below, at the place its help line takes in
//      the help text: long name, letter (0 for a long-only option), whether
//      it takes a value, the help line, and the setter that reads the value;
//   4. a case in tests/unit/options_test.cpp, and its help line in the
//      help text of tests/e2e/options_e2e.cpp.
// short_options, long_options, the dispatch and print_help come from the
// table.

const char *unparsed_argument;

namespace {

int help_requested;
int version_requested;

// What bad_argument needs to name the option being parsed.
int current_option;
int long_index;

[[noreturn]] void bad_argument(const char *reason);

constexpr const char *out_of_range = "is out of range";
constexpr const char *malformed = "is malformed";

// The number in `value` up to `maximum` (as parse_number_arg reads it) into
// `number`, or the reason it is refused. `number` holds the value that
// strtoull read before the first unconverted character even when refused.
const char *read_number(const char *value, uint64_t maximum, uint64_t &number)
{
  char *end;
  errno = 0;
  number = strtoull(value, &end, 0);
  // strtoull negates a value after a minus sign, and reads no digits as 0.
  if (value[strspn(value, " \t\n\v\f\r")] == '-')
    return out_of_range;
  if (errno != 0 || number > maximum)
    return out_of_range;
  if (end == value)
    return malformed;
  if (*end == '\0')
    return nullptr;
  if (*end != 'e' && *end != 'E')
    return malformed;

  // The exponent is read as a 64-bit number on every build: unsigned long
  // is only 32 bits wide on i686, where "0e99999999999" would otherwise be
  // out of range while the x86_64 build reads it as zero.
  char *exponent_end;
  errno = 0;
  uint64_t exponent = strtoull(end + 1, &exponent_end, 0);
  if (errno != 0)
    return out_of_range;
  if (*exponent_end != '\0')
    return malformed;
  // Zero stays zero however long the exponent: no need to count it out.
  for (; exponent > 0 && number != 0; exponent--) {
    if (number > maximum / 10)
      return out_of_range;
    number *= 10;
  }
  return nullptr;
}

// A plain unsigned value (-d, -l, -L) carries no check of its own. It is
// read as a 64-bit number and kept modulo 2^32, so that a 32-bit build
// reads it exactly as a 64-bit one does.
uint32_t parse_plain_unsigned(const char *value)
{
  return static_cast<uint32_t>(strtoull(value, nullptr, 0));
}

// The most minutes -s takes: their seconds fit in save_interval.
constexpr uint32_t max_save_minutes = UINT32_MAX / 60;

void set_base(const char *value)
{
  uint64_t number;
  const char *reason = read_number(value, UINT32_MAX, number);
  // Text that reads as 0 or 1 ("two", "1x") is a base out of range.
  if (number < 2 && reason != out_of_range)
    reason = out_of_range;
  if (reason != nullptr)
    bad_argument(reason);
  base_option = static_cast<uint32_t>(number);
}

void set_save_minutes(const char *value)
{
  save_interval = static_cast<uint32_t>(parse_number_arg(value, max_save_minutes)) * 60;
  save_interval_given = 1;
}

struct option_row {
  const char *name;
  int letter;                     // 0: long only
  int argument;                   // no_argument or required_argument
  const char *help;               // its line of the help text; null: not shown
  void (*set)(const char *value); // value is null for no_argument
};

// The path chosen without an option: AVX2 in the builds that have it.
#ifdef KELVARIN_AVX2_PATH
constexpr const char *sse2_help = "    --sse2             Use SSE2 vector optimisations. (Default without AVX2)";
#else
constexpr const char *sse2_help = "    --sse2             Use SSE2 vector optimisations. (Default if supported)";
#endif

// In the order of the help text. The row of pmin comes first: a bad value
// is reported in the long form when the row that getopt_long last matched
// (initially row 0) belongs to the option at hand. Without -s a save waits
// for BOINC's consent, which standalone comes every 5 minutes.
constexpr option_row option_table[] = {
  {"pmin", 'p', required_argument,
   " -p --pmin P0",
   [](const char *v) { pmin = parse_number_arg(v, UINT64_MAX); }},
  {"pmax", 'P', required_argument,
   " -P --pmax P1          Sieve for factors p in the range P0 <= p <= P1",
   [](const char *v) { pmax = parse_number_arg(v, UINT64_MAX); }},
  {"input", 'i', required_argument,
   " -i --input FILE       Read sieve from ABC format FILE (default `sieve.txt').",
   [](const char *v) { input_file = v; }},
  {"output", 'o', required_argument,
   " -o --output FILE      Write sieve to ABC format FILE.",
   [](const char *v) { output_file = v; }},
  {"nmin", 'n', required_argument,
   " -n --nmin N0",
   [](const char *v) { nmin = static_cast<uint32_t>(parse_number_arg(v, UINT32_MAX)); }},
  {"nmax", 'N', required_argument,
   " -N --nmax N1          Restrict sieve to terms n*b^n+/-1 where N0 <= n <= N1.",
   [](const char *v) { nmax = static_cast<uint32_t>(parse_number_arg(v, UINT32_MAX)); }},
  {"base", 'b', required_argument,
   " -b --base B           Restrict sieve to base B terms.",
   set_base},
  {"cullen", 'C', no_argument,
   " -C --cullen           Restrict sieve to Cullen terms n*b^n+1.",
   [](const char *) { cullen = 1; }},
  {"woodall", 'W', no_argument,
   " -W --woodall          Restrict sieve to Woodall terms n*b^n-1.",
   [](const char *) { woodall = 1; }},
  {"create", 0, no_argument,
   "    --create           Write a fresh sieve of the base B terms, N0 <= n <= N1,\n"
   "                       Cullen, Woodall or both, to the input FILE; sieve it from\n"
   "                       P0 (default 2) when P1 is given.",
   [](const char *) { create_sieve = 1; }},
  {"factors", 'f', required_argument,
   " -f --factors FILE     Append new factors to FILE (default `factors.txt').",
   [](const char *v) { factors_file = v; }},
  {"work", 'w', required_argument,
   " -w --work FILE        Read sieve ranges from FILE (default `work.txt').",
   [](const char *v) { work_file = v; }},
  {"checkpoint", 'c', required_argument,
   " -c --checkpoint FILE  Write checkpoints to FILE (default `checkpoint.txt').",
   [](const char *v) { checkpoint_file = v; }},
  {"uid", 'u', required_argument,
   " -u --uid STR          Append -STR to base of default per-process file names.",
   [](const char *v) { uid = v; }},
  {"save", 's', required_argument,
   " -s --save TIME        Save output/checkpoint every TIME minutes (default: when\n"
   "                       BOINC allows, every 5 minutes without a client).",
   set_save_minutes},
  {"known", 'k', required_argument,
   " -k --known FILE       Remove known factors in FILE before starting sieve.",
   [](const char *v) { known_file = v; }},
  {"digest", 0, required_argument,
   "    --digest FILE      Write the digest of the work to FILE (default `digest.txt').",
   [](const char *v) { digest_file = v; }},
  {"dummy", 'd', required_argument,
   " -d --dummy X          Add dummy terms to fill gaps > X between exponents.",
   [](const char *v) { dummy_threshold = parse_plain_unsigned(v); }},
  {"multisieve", 'm', no_argument,
   " -m --multisieve       Write factors and ABC files in MultiSieve format.",
   [](const char *) { multisieve = 1; }},
  {"report-primes", 'R', no_argument,
   " -R --report-primes    Report primes/sec instead of p/sec.",
   [](const char *) { report_primes = 1; }},
  {"L1-cache", 'l', required_argument,
   " -l --L1-cache SIZE    Assume L1 data cache is SIZE Kb.",
   [](const char *v) { l1_cache_option = parse_plain_unsigned(v); }},
  {"L2-cache", 'L', required_argument,
   " -L --L2-cache SIZE    Assume L2 cache is SIZE Kb.",
   [](const char *v) { l2_cache_option = parse_plain_unsigned(v); }},
  {"sse2", 0, no_argument,
   sse2_help,
   [](const char *) { code_path = sse2_code_path; }},
  {"no-sse2", 0, no_argument,
   "    --no-sse2          Don't use SSE2 vector optimisations.",
   [](const char *) { code_path = x87_code_path; }},
  {"no-avx2", 0, no_argument,
   "    --no-avx2          Don't use AVX2 vector optimisations. (Used if supported)",
   [](const char *) { avx2_allowed = 0; }},
  {"no-avx512", 0, no_argument,
   "    --no-avx512        Don't use AVX-512 vector optimisations. (Used if supported)",
   [](const char *) { avx512_allowed = 0; }},
  {"prefetch", 0, no_argument,
   "    --prefetch         Force use of software prefetch.",
   [](const char *) { prefetch_mode = 1; }},
  {"no-prefetch", 0, no_argument,
   "    --no-prefetch      Prevent use of software prefetch.",
   [](const char *) { prefetch_mode = -1; }},
  {"lower-priority", 'z', no_argument,
   " -z --lower-priority   Run at low priority. (-zz lower).",
   [](const char *) { priority_level--; }},
  {"raise-priority", 'Z', no_argument,
   " -Z --raise-priority   Run at high priority. (-ZZ higher).",
   [](const char *) { priority_level++; }},
  {"affinity", 'A', required_argument,
   " -A --affinity N       Set affinity to CPU number N.",
   [](const char *v) { set_affinity(strtol(v, nullptr, 0)); }},
  {"threads", 't', required_argument,
   " -t --threads N        Sieve with N threads, 0 for one per usable CPU (default 1,",
   [](const char *v) { thread_option = static_cast<int64_t>(parse_number_arg(v, max_threads)); }},
  // The form a multi-threaded BOINC app version passes in its command line.
  {"nthreads", 't', required_argument,
   "    --nthreads N       or the CPUs BOINC gives the task).",
   [](const char *v) { thread_option = static_cast<int64_t>(parse_number_arg(v, max_threads)); }},
  {"quiet", 'q', no_argument,
   " -q --quiet            Don't print found factors.",
   [](const char *) { quiet++; }},
  {"verbose", 'v', no_argument,
   " -v --verbose          Print some extra messages. -vv prints more.",
   [](const char *) { verbose++; }},
  {"self-test", 0, no_argument,
   "    --self-test        Check every code path on known factors, then exit 0 or 1.",
   [](const char *) { self_test_requested = 1; }},
  // A test hook, not in the help: the self-test's kernels walk a wrong
  // first term, as a broken kernel would.
  {"self-test-fault", 0, no_argument, nullptr, [](const char *) { self_test_fault = true; }},
  // Read before the options (app/result_check.h), as the first argument.
  {"check-result", 0, no_argument,
   "    --check-result FILE ...\n"
   "                       Check one result's factors, ABC output and digest files; exit 0 valid,\n"
   "                       3 a file unreadable now, 1 invalid (a BOINC validator's init script).",
   [](const char *) { error("--check-result must be the first argument."); }},
  {"compare-results", 0, no_argument,
   "    --compare-results FILE ... FILE2 ...\n"
   "                       Compare two results, the same number of files each; exit 0 equivalent.",
   [](const char *) { error("--compare-results must be the first argument."); }},
  {"version", 0, no_argument,
   "    --version          Print the version and exit.",
   [](const char *) { version_requested = 1; }},
  {"help", 'h', no_argument,
   " -h --help             Print this help.\n",
   [](const char *) { help_requested = 1; }},
};

constexpr size_t option_count = std::size(option_table);

// The value getopt_long returns for a row: its letter, or for a long-only
// option a number above every character.
constexpr int option_value(size_t row)
{
  return option_table[row].letter != 0 ? option_table[row].letter : 256 + static_cast<int>(row);
}

struct getopt_tables {
  char short_options[2 * option_count + 1];
  struct option long_options[option_count + 1];
};

// Each letter once, followed by ':' when it takes a value.
getopt_tables make_getopt_tables()
{
  getopt_tables t{};
  size_t length = 0;
  for (size_t row = 0; row < option_count; row++) {
    const option_row &r = option_table[row];
    t.long_options[row] = {r.name, r.argument, nullptr, option_value(row)};
    if (r.letter == 0 || strchr(t.short_options, r.letter) != nullptr)
      continue;
    t.short_options[length++] = static_cast<char>(r.letter);
    if (r.argument == required_argument)
      t.short_options[length++] = ':';
  }
  t.long_options[option_count] = {nullptr, 0, nullptr, 0};
  return t;
}

const getopt_tables tables = make_getopt_tables();

void bad_argument(const char *reason)
{
  if (tables.long_options[long_index].val == current_option)
    error("--%s %s: argument %s.", tables.long_options[long_index].name, optarg, reason);
  error("-%c %s: argument %s.", current_option, optarg, reason);
}

void print_help()
{
  printf("Usage: %s [OPTION ...]\n", program_name);
  for (const option_row &r : option_table)
    if (r.help != nullptr)
      puts(r.help);
}

// The row of the option getopt_long returned, or null.
const option_row *row_of(int value)
{
  for (size_t row = 0; row < option_count; row++)
    if (option_value(row) == value)
      return &option_table[row];
  return nullptr;
}

}  // namespace

uint64_t parse_number_arg(const char *value, uint64_t maximum)
{
  uint64_t number;
  const char *reason = read_number(value, maximum, number);
  if (reason != nullptr)
    bad_argument(reason);
  return number;
}

// getopt_long writes its complaints to stderr, which BOINC has turned into
// stderr.txt under a client: the user at the console would see nothing.
// Its message is caught in memory (glibc's getopt writes through the stderr
// variable) and then written to the console, and to stderr.txt once BOINC
// has started.
static int next_option(int argc, char **argv)
{
  char *message = nullptr;
  size_t message_size = 0;
  FILE *log = stderr;
  FILE *memory = open_memstream(&message, &message_size);
  if (memory != nullptr)
    stderr = memory;
  int option = getopt_long(argc, argv, tables.short_options, tables.long_options, &long_index);
  if (memory == nullptr)
    return option;
  stderr = log;
  fclose(memory);
  if (message_size > 0) {
    fputs(message, stdout);
    if (boinc_started)
      fputs(message, stderr);
  }
  free(message);
  return option;
}

#if defined(__clang__)
#define COMPILER_NAME "clang " __clang_version__
#elif defined(__GNUC__)
#define COMPILER_NAME "GCC " __VERSION__
#else
#define COMPILER_NAME "an unknown compiler"
#endif

int parse_options(int argc, char **argv)
{
  set_default_settings();
  unparsed_argument = nullptr;
  help_requested = 0;
  version_requested = 0;

  optind = 0;   // start afresh, also when called more than once
  long_index = 0;
  while ((current_option = next_option(argc, argv)) != -1) {
    const option_row *row = row_of(current_option);
    if (row == nullptr)
      return 1;   // getopt_long has said why
    row->set(optarg);
  }
  if (optind < argc)
    unparsed_argument = argv[optind];

  if (version_requested) {
    puts(program_title);
    exit(0);
  }
  printf("%s -- A sieve for Generalised Cullen/Woodall numbers n*b^n+/-1.\n", program_title);
  if (verbose > 0)
    printf("Compiled on %s with %s.\n", __DATE__, COMPILER_NAME);
  if (help_requested) {
    print_help();
    exit(0);
  }
  if (!cullen && !woodall)
    cullen = woodall = 1;
  return -1;
}

void check_sieve_range(uint64_t p0, uint64_t p1)
{
  // Primes up to the base and the exponents go to a path of their own.
  constexpr uint32_t lowest = 1;
  if (lowest < p0 && p0 < p1 && p1 < (UINT64_C(1) << 62))
    return;
  error("Sieve range P0 <= p <= P1 must be in %u < P0 < P1 < 2^%u.\n", lowest, 62u);
}
