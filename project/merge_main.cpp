// kelvarin-merge: the returned results of a range's work units into one
// factors file and the survivors (project/merge_results.h).
//   kelvarin-merge -i INPUT -o SURVIVORS -f FACTORS [-p P0] P0-P1=FILE...
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/messages.h"
#include "base/settings.h"
#include "base/sieve_range.h"
#include "project/merge_results.h"
#include "project/numbers.h"
#include "terms/abc_reader.h"
#include "terms/term_list.h"

static int usage()
{
  fputs("usage: kelvarin-merge -i INPUT -o SURVIVORS -f FACTORS [-p P0] P0-P1=FILE...\n"
        "  INPUT     the ABC file the work units sieved (its header's position is\n"
        "            where the range starts, or -p P0)\n"
        "  P0-P1=FILE  a returned result: its range (-p P0 -P P1) and factors file\n"
        "  Writes each term's smallest factor once, in order, to FACTORS, and the\n"
        "  survivors of the part the results cover without a gap to SURVIVORS.\n",
        stderr);
  return 2;
}

int main(int argc, char **argv)
{
  set_default_settings();
  const char *input = nullptr, *survivors = nullptr, *factors = nullptr;
  uint64_t start = 0;
  std::vector<result_part> parts;
  for (int i = 1; i < argc; i++) {
    const char *arg = argv[i];
    // An option that comes last has no value, so it matches none of the option branches and ends
    // in the usage text.
    bool has_value = i + 1 < argc;
    if (strcmp(arg, "-i") == 0 && has_value) {
      input = argv[++i];
    } else if (strcmp(arg, "-o") == 0 && has_value) {
      survivors = argv[++i];
    } else if (strcmp(arg, "-f") == 0 && has_value) {
      factors = argv[++i];
    } else if (strcmp(arg, "-p") == 0 && has_value) {
      if (!read_number(argv[++i], &start) || start == 0)
        error("-p %s: not a sieve position.", argv[i]);
    } else if (const char *equals = strchr(arg, '='); equals != nullptr && arg[0] != '-') {
      // The first '=' splits the argument, so the file name may itself contain one. For
      // 1e9-2e9=a.txt the range is 1000000000 to 2000000000 and the path is a.txt.
      result_part part{0, 0, equals + 1};
      if (!read_range(std::string(arg, equals).c_str(), &part.from, &part.to) || part.factors_path.empty())
        error("%s: not a result P0-P1=FILE.", arg);
      parts.push_back(part);
    } else {
      return usage();
    }
  }
  if (input == nullptr || survivors == nullptr || factors == nullptr || parts.empty())
    return usage();

  cullen = woodall = 1;
  pmin = start;
  // Zero here means that -p was not given. If it is still zero after the read, the input gave no
  // position either and the run ends.
  current_range.p0 = start;
  read_abc_file(input);
  if (current_range.p0 == 0)
    error("`%s' records no sieve position: give -p P0.", input);
  start = current_range.p0;
  // The merge looks terms up in the prepared lists and bitmaps, so this must come after the read
  // and before merge_results.
  prepare_terms();
  merge_outcome outcome = merge_results(start, parts, factors, survivors);
  print_line(1, "Results cover %" PRIu64 " <= p <= %" PRIu64 ": %u factors.", start, outcome.covered_to,
             outcome.factors_written);
  // Both ends of a gap are already done. With start 100 and the single result 200-300, covered_to
  // stays 100 and the gap shown is 100 < p < 200.
  for (const auto &[from, to] : outcome.missing)
    print_line(1, "Missing: %" PRIu64 " < p < %" PRIu64 ".", from, to);
  if (outcome.factors_above > 0)
    print_line(1, "%u terms have factors past the first missing part; merge again once it is in.",
               outcome.factors_above);
  // Gaps do not count as failure: status 0 is returned even with parts missing, since the files
  // written hold for the range up to covered_to.
  return 0;
}
