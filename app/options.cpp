#include "app/options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/messages.h"
#include "app/scheduling.h"
#include "base/settings.h"
#include "terms/term_list.h"

const char *unparsed_argument;

static const char short_options[] = "k:mRp:P:i:o:n:N:b:CWf:w:c:u:s:d:l:L:zZA:t:qvh";

// The order of this table matters: a bad value is reported in the long form
// when the row that getopt_long last matched belongs to the option at hand.
static const struct option long_options[] = {
  {"pmin", required_argument, nullptr, 'p'},
  {"pmax", required_argument, nullptr, 'P'},
  {"input", required_argument, nullptr, 'i'},
  {"output", required_argument, nullptr, 'o'},
  {"nmin", required_argument, nullptr, 'n'},
  {"nmax", required_argument, nullptr, 'N'},
  {"base", required_argument, nullptr, 'b'},
  {"cullen", no_argument, nullptr, 'C'},
  {"woodall", no_argument, nullptr, 'W'},
  {"factors", required_argument, nullptr, 'f'},
  {"work", required_argument, nullptr, 'w'},
  {"checkpoint", required_argument, nullptr, 'c'},
  {"uid", required_argument, nullptr, 'u'},
  {"save", required_argument, nullptr, 's'},
  {"known", required_argument, nullptr, 'k'},
  {"dummy", required_argument, nullptr, 'd'},
  {"multisieve", no_argument, nullptr, 'm'},
  {"report-primes", no_argument, nullptr, 'R'},
  {"L1-cache", required_argument, nullptr, 'l'},
  {"L2-cache", required_argument, nullptr, 'L'},
  {"no-sse2", no_argument, nullptr, '1'},
  {"sse2", no_argument, nullptr, '2'},
  {"prefetch", no_argument, nullptr, '3'},
  {"no-prefetch", no_argument, nullptr, '4'},
  {"no-avx2", no_argument, nullptr, '5'},
  {"lower-priority", no_argument, nullptr, 'z'},
  {"raise-priority", no_argument, nullptr, 'Z'},
  {"affinity", required_argument, nullptr, 'A'},
  {"threads", required_argument, nullptr, 't'},
  // The form a multi-threaded BOINC app version passes in its command line.
  {"nthreads", required_argument, nullptr, 't'},
  {"quiet", no_argument, nullptr, 'q'},
  {"verbose", no_argument, nullptr, 'v'},
  {"help", no_argument, nullptr, 'h'},
  {nullptr, 0, nullptr, 0},
};

// What bad_argument needs to name the option being parsed.
static int current_option;
static int long_index;

[[noreturn]] static void bad_argument(const char *reason)
{
  if (long_options[long_index].val == current_option)
    error("--%s %s: argument %s.", long_options[long_index].name, optarg, reason);
  error("-%c %s: argument %s.", current_option, optarg, reason);
}

uint64_t parse_number_arg(const char *value, uint64_t maximum)
{
  char *end;
  errno = 0;
  uint64_t number = strtoull(value, &end, 0);
  if (errno != 0 || number > maximum)
    bad_argument("is out of range");
  if (*end == '\0')
    return number;
  if (*end != 'e' && *end != 'E')
    bad_argument("is malformed");

  // The exponent is read as a 64-bit number on every build: unsigned long
  // is only 32 bits wide on i686, where "0e99999999999" would otherwise be
  // out of range while the x86_64 build reads it as zero.
  char *exponent_end;
  errno = 0;
  uint64_t exponent = strtoull(end + 1, &exponent_end, 0);
  if (errno != 0)
    bad_argument("is out of range");
  if (*exponent_end != '\0')
    bad_argument("is malformed");
  // Zero stays zero however long the exponent: no need to count it out.
  for (; exponent > 0 && number != 0; exponent--) {
    if (number > maximum / 10)
      bad_argument("is out of range");
    number *= 10;
  }
  return number;
}

// The plain unsigned values (-b, -s, -d, -l, -L) carry no check of their
// own. They are read as 64-bit numbers and kept modulo 2^32, so that a
// 32-bit build reads them exactly as a 64-bit one does.
static uint32_t parse_plain_unsigned(const char *value)
{
  return static_cast<uint32_t>(strtoull(value, nullptr, 0));
}

static void print_help()
{
  printf("Usage: %s [OPTION ...]\n", program_name);
  puts(" -p --pmin P0");
  puts(" -P --pmax P1          Sieve for factors p in the range P0 <= p <= P1");
  printf(" -i --input FILE       Read sieve from ABC format FILE (default `%s').\n", "sieve.txt");
  puts(" -o --output FILE      Write sieve to ABC format FILE.");
  puts(" -n --nmin N0");
  puts(" -N --nmax N1          Restrict sieve to terms n*b^n+/-1 where N0 <= n <= N1.");
  puts(" -b --base B           Restrict sieve to base B terms.");
  puts(" -C --cullen           Restrict sieve to Cullen terms n*b^n+1.");
  puts(" -W --woodall          Restrict sieve to Woodall terms n*b^n-1.");
  printf(" -f --factors FILE     Append new factors to FILE (default `%s.%s').\n", "factors", "txt");
  printf(" -w --work FILE        Read sieve ranges from FILE (default `%s.%s').\n", "work", "txt");
  printf(" -c --checkpoint FILE  Write checkpoints to FILE (default `%s.%s').\n", "checkpoint", "txt");
  puts(" -u --uid STR          Append -STR to base of default per-process file names.");
  printf(" -s --save TIME        Save output/checkpoint every TIME minutes (default %u).\n", 5u / 60);
  puts(" -k --known FILE       Remove known factors in FILE before starting sieve.");
  puts(" -d --dummy X          Add dummy terms to fill gaps > X between exponents.");
  puts(" -m --multisieve       Write factors and ABC files in MultiSieve format.");
  puts(" -R --report-primes    Report primes/sec instead of p/sec.");
  puts(" -l --L1-cache SIZE    Assume L1 data cache is SIZE Kb.");
  puts(" -L --L2-cache SIZE    Assume L2 cache is SIZE Kb.");
  puts("    --sse2             Use SSE2 vector optimisations. (Default if supported)");
  puts("    --no-sse2          Don't use SSE2 vector optimisations.");
  puts("    --no-avx2          Don't use AVX2 vector optimisations. (Used if supported)");
  puts("    --prefetch         Force use of software prefetch.");
  puts("    --no-prefetch      Prevent use of software prefetch.");
  puts(" -z --lower-priority   Run at low priority. (-zz lower).");
  puts(" -Z --raise-priority   Run at high priority. (-ZZ higher).");
  puts(" -A --affinity N       Set affinity to CPU number N.");
  puts(" -t --threads N        Sieve with N threads, 0 for one per online core (default 1,");
  puts("    --nthreads N       or the CPUs BOINC gives the task).");
  puts(" -q --quiet            Don't print found factors.");
  puts(" -v --verbose          Print some extra messages. -vv prints more.");
  puts(" -h --help             Print this help.\n");
}

// getopt_long writes its complaints to stderr, which BOINC has turned into
// stderr.txt: the user at the console would see nothing. Its message is
// caught in memory (glibc's getopt writes through the stderr variable) and
// then written both to the console and to stderr.txt.
static int next_option(int argc, char **argv)
{
  char *message = nullptr;
  size_t message_size = 0;
  FILE *log = stderr;
  FILE *memory = open_memstream(&message, &message_size);
  if (memory != nullptr)
    stderr = memory;
  int option = getopt_long(argc, argv, short_options, long_options, &long_index);
  if (memory == nullptr)
    return option;
  stderr = log;
  fclose(memory);
  if (message_size > 0) {
    fputs(message, stdout);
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
  int help = 0;

  optind = 0;   // start afresh, also when called more than once
  long_index = 0;
  while ((current_option = next_option(argc, argv)) != -1) {
    switch (current_option) {
    case 'p': pmin = parse_number_arg(optarg, UINT64_MAX); break;
    case 'P': pmax = parse_number_arg(optarg, UINT64_MAX); break;
    case 'i': input_file = optarg; break;
    case 'o': output_file = optarg; break;
    case 'n': nmin = static_cast<uint32_t>(parse_number_arg(optarg, UINT32_MAX)); break;
    case 'N': nmax = static_cast<uint32_t>(parse_number_arg(optarg, UINT32_MAX)); break;
    case 'b':
      base_option = parse_plain_unsigned(optarg);
      if (base_option < 2)
        bad_argument("is out of range");
      break;
    case 'C': cullen = 1; break;
    case 'W': woodall = 1; break;
    case 'f': factors_file = optarg; break;
    case 'w': work_file = optarg; break;
    case 'c': checkpoint_file = optarg; break;
    case 'u': uid = optarg; break;
    case 's':
      save_interval = parse_plain_unsigned(optarg) * 60;
      save_interval_given = 1;
      break;
    case 'k': known_file = optarg; break;
    case 'd': dummy_threshold = parse_plain_unsigned(optarg); break;
    case 'm': multisieve = 1; break;
    case 'R': report_primes = 1; break;
    case 'l': l1_cache_option = parse_plain_unsigned(optarg); break;
    case 'L': l2_cache_option = parse_plain_unsigned(optarg); break;
    case '1': code_path = x87_code_path; break;
    case '2': code_path = sse2_code_path; break;
    case '3': prefetch_mode = 1; break;
    case '4': prefetch_mode = -1; break;
    case '5': avx2_allowed = 0; break;
    case 'z': priority_level--; break;
    case 'Z': priority_level++; break;
    case 'A': set_affinity(strtol(optarg, nullptr, 0)); break;
    case 't': thread_option = static_cast<int64_t>(parse_number_arg(optarg, max_threads)); break;
    case 'q': quiet++; break;
    case 'v': verbose++; break;
    case 'h': help = 1; break;
    default: return 1;   // getopt_long has said why
    }
  }
  if (optind < argc)
    unparsed_argument = argv[optind];

  printf("%s -- A sieve for Generalised Cullen/Woodall numbers n*b^n+/-1.\n", program_title);
  if (verbose > 0)
    printf("Compiled on %s with %s.\n", __DATE__, COMPILER_NAME);
  if (help) {
    print_help();
    exit(0);
  }
  if (!cullen && !woodall)
    cullen = woodall = 1;
  return -1;
}

void check_sieve_range()
{
  // Primes up to the base and the exponents go to a path of their own.
  constexpr uint32_t lowest = 1;
  if (lowest < pmin && pmin < pmax && pmax < (UINT64_C(1) << 62))
    return;
  error("Sieve range P0 <= p <= P1 must be in %u < P0 < P1 < 2^%u.\n", lowest, 62u);
}
