// The option parser and the number parser. Input: one word a line. The
// first line picks a number parser case, or the whole input is a command
// line. Words that could reach --help (which prints and exits) or
// --affinity (which would bind the fuzzer to one processor) are dropped.
#include <getopt.h>

#include <string>
#include <vector>

#include "app/options.h"
#include "base/settings.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

std::vector<std::string> lines_of(const uint8_t *data, size_t size)
{
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < size; i++) {
    if (data[i] == '\n')
      lines.emplace_back();
    else
      lines.back() += static_cast<char>(data[i]);
  }
  return lines;
}

bool may_reach_help_or_affinity(const std::string &word)
{
  if (word.rfind("--", 0) == 0) {
    std::string name = word.substr(2, word.find('=') - 2);
    return !name.empty() && (std::string("help").rfind(name, 0) == 0 || std::string("affinity").rfind(name, 0) == 0);
  }
  return word.size() > 1 && word[0] == '-' && word.find_first_of("hA") != std::string::npos;
}

void parse_number(const std::vector<std::string> &lines)
{
  static const uint64_t maxima[] = {UINT64_MAX, UINT32_MAX, (UINT64_C(1) << 62) - 1, 0};
  const uint64_t maximum = maxima[lines[0].size() % 4];
  std::string value = lines.size() > 1 ? lines[1] : "";
  optarg = value.data();   // as getopt_long leaves it: a bad value names it
  survives_fatal([&] {
    if (parse_number_arg(value.c_str(), maximum) > maximum)
      fuzz_fail("a number above its maximum");
  });
}

void parse_command_line(const std::vector<std::string> &lines)
{
  std::vector<std::string> words = {"kelvarin"};
  for (const std::string &line : lines) {
    std::string word = line.c_str();   // the program sees it up to a null
    if (!may_reach_help_or_affinity(word))
      words.push_back(word);
  }
  std::vector<char *> argv;
  for (std::string &word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  opterr = 0;   // getopt_long's own messages would flood standard error
  survives_fatal([&] {
    if (parse_options(static_cast<int>(words.size()), argv.data()) < 0 && pmax != 0)
      check_sieve_range(pmin, pmax);
  });
  set_default_settings();   // no setting may point into the words
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  fuzz_setup();
  std::vector<std::string> lines = lines_of(data, size);
  if (lines[0].rfind("number", 0) == 0)
    parse_number(lines);
  else
    parse_command_line(lines);
  return 0;
}
