/*
 * Gets a case's factor lines from the reference program, through a cache, and derives the expected
 * survivors from such lines. The two halves meet in the spelling of a term: survivors_file looks
 * up what term_text builds among the texts cut from the factor lines, so both must agree character
 * for character.
 */
#include "tests/e2e/reference.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "tests/e2e/answer_cache.h"
#include "tests/e2e/e2e.h"

std::string term_text(uint32_t b, const term &t)
{
  return std::to_string(t.n) + "*" + std::to_string(b) + "^" + std::to_string(t.n) + (t.c > 0 ? "+1" : "-1");
}

std::string reference_factors(const std::string &case_name, uint32_t b, const std::vector<term> &terms, uint64_t p0,
                              uint64_t p1)
{
  std::vector<std::string> args = {std::to_string(b), std::to_string(p0), std::to_string(p1), "terms.txt"};
  std::string listing;
  for (const term &t : terms)
    listing += std::to_string(t.n) + " " + std::to_string(t.c) + "\n";
  std::string inputs = file_identity(reference_binary) + "\n";   // a rebuilt reference computes anew
  for (const std::string &arg : args)
    inputs += arg + "\n";
  // The arguments hold only the name terms.txt, so the terms themselves must go in, or two lists
  // would share one answer.
  inputs += listing;

  std::optional<std::string> answer = cached_answer(case_name, inputs, [&]() -> std::optional<std::string> {
    std::string dir = make_temp_dir();
    write_file(dir + "/terms.txt", listing);
    program_options slow;
    slow.timeout_seconds = 600;
    program_result r = run_program(reference_binary, dir, args, slow);
    // Removed before the exit code is looked at, so a failed run leaves no directory behind.
    remove_tree(dir);
    if (r.exit_code != 0)
      return std::nullopt;
    return r.out;
  });
  EXPECT_TRUE(answer.has_value()) << "the reference program failed on " << case_name;
  return answer.value_or("");
}

std::string survivors_file(uint32_t b, const std::vector<term> &terms, const std::string &factors,
                           uint64_t sieved_to)
{
  std::set<std::string> factored;
  std::istringstream lines(factors);
  // "7 | 2*2^2-1" is cut after the separator to "2*2^2-1".
  for (std::string line; std::getline(lines, line);)
    factored.insert(line.substr(line.find(" | ") + 3));
  // Here $b is the sign column, not the base: base 3 gives "$a*3^$a$b".
  std::string survivors =
      "ABC $a*" + std::to_string(b) + "^$a$b // Sieved to " + std::to_string(sieved_to) + " with kelvarin\n";
  for (int c : {-1, +1})
    for (const term &t : terms)
      if (t.c == c && !factored.count(term_text(b, t)))
        survivors += std::to_string(t.n) + (c > 0 ? " +1\n" : " -1\n");
  return survivors;
}
