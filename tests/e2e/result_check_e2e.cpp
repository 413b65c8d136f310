// The checks a BOINC project's validator runs on returned results: honest
// results from every path and thread count pass and are equivalent, byte
// for byte; tampered ones fail with the status script_validator expects;
// the digest is the same across stops, kills and resumes and changes when
// the work changes.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/e2e.h"
#include "terms/work_digest.h"
#include "tests/e2e/factor_files.h"
#include "tests/support/reference_digest.h"

namespace {

// Base 3, both signs of every n in [2000, 2600): some 540 factors in the
// range below, several to a prime at times.
std::string workload()
{
  return abc_both_signs(2000, 2600);
}

const std::vector<std::string> range = {"-p", "3000", "-P", "3e6", "-o", "out.txt", "-q"};

std::vector<digest_term> workload_terms()
{
  std::vector<digest_term> terms;
  for (uint32_t n = 2000; n < 2600; n++)
    for (int sign : {0, 1})
      terms.push_back({n, sign});
  return terms;
}

// The digest's value in the line of a digest file; 0 without one.
uint64_t digest_value(const std::string &line)
{
  size_t at = line.find(" digest=");
  return at == std::string::npos ? 0 : std::stoull(line.substr(at + 8), nullptr, 16);
}

}  // namespace

class ResultCheck : public RunDir {
protected:
  // Sieves the workload in subdirectory `name` with the extra options.
  void sieve_in(const std::string &name, const std::vector<std::string> &extra)
  {
    ASSERT_EQ(mkdir(path(name).c_str(), 0755), 0);
    write(name + "/sieve.txt", workload());
    std::vector<std::string> args = range;
    args.insert(args.end(), extra.begin(), extra.end());
    program_result r = run_program(kelvarin_binary, path(name), args);
    ASSERT_EQ(r.exit_code, 0) << r.out;
  }
  std::vector<std::string> files(const std::string &name) const
  {
    return {name + "/factors.txt", name + "/out.txt", name + "/digest.txt"};
  }
  program_result check(const std::vector<std::string> &paths) const
  {
    std::vector<std::string> args = {"--check-result"};
    args.insert(args.end(), paths.begin(), paths.end());
    return run(args);
  }
  program_result compare(const std::string &a, const std::string &b) const
  {
    std::vector<std::string> args = {"--compare-results"};
    for (const std::string &f : files(a))
      args.push_back(f);
    for (const std::string &f : files(b))
      args.push_back(f);
    return run(args);
  }
};

TEST_F(ResultCheck, HonestResultsOfEveryPathAndThreadCountPassAndAreTheSame)
{
  const std::vector<std::vector<std::string>> ways = {
    {}, {"--no-sse2"}, {"--sse2"}, {"--no-avx2"}, {"--no-sse2", "-t", "3"}, {"--sse2", "-t", "4"}, {"-t", "2"},
    {"-t", "5"},
  };
  for (size_t i = 0; i < ways.size(); i++) {
    std::string name = std::to_string(i);
    name.insert(0, 1, 'r');
    SCOPED_TRACE(name);
    sieve_in(name, ways[i]);
    program_result r = check(files(name));
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out.rfind("valid: ", 0), 0u) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    if (i == 0)
      continue;
    program_result same = compare("r0", name);
    EXPECT_EQ(same.exit_code, 0) << same.out;
    EXPECT_EQ(same.out.rfind("equivalent: ", 0), 0u) << same.out;
    for (const char *file : {"/factors.txt", "/out.txt", "/digest.txt"})
      EXPECT_EQ(read(name + file), read(std::string("r0") + file)) << file;
  }
}

TEST_F(ResultCheck, TamperedResultsFail)
{
  sieve_in("honest", {});
  const std::string factors = read("honest/factors.txt"), out = read("honest/out.txt"),
                    digest = read("honest/digest.txt");
  const std::vector<std::string> factor_lines = lines_of(factors), out_lines = lines_of(out);
  ASSERT_GT(factor_lines.size(), 10u);
  auto join = [](const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines)
      text += line + "\n";
    return text;
  };
  auto without = [](std::vector<std::string> lines, size_t i) {
    lines.erase(lines.begin() + static_cast<long>(i));
    return lines;
  };
  auto with = [](std::vector<std::string> lines, const std::string &line) {
    lines.push_back(line);
    return lines;
  };
  auto replaced = [](const std::string &text, const std::string &from, const std::string &to) {
    size_t at = text.find(from);
    return at == std::string::npos ? text : text.substr(0, at) + to + text.substr(at + from.size());
  };
  auto versioned = [](const std::string &line, const std::string &version) {
    return "kelvarin digest version=" + version + line.substr(std::string("kelvarin digest").size());
  };
  const std::string wrong_p1 = replaced(out, "Sieved to 3000000", "Sieved to 2999999");
  const std::string short_range = replaced(digest, "-3000000 ", "-2999999 ");
  const std::string last_digit = digest.substr(digest.size() - 2, 1);
  const std::string other_digest = digest.substr(0, digest.size() - 2) + (last_digit == "0" ? "1" : "0") + "\n";

  struct tamper { const char *name; const char *file; std::string content; int status; const char *why; };
  const tamper cases[] = {
    {"a factor line removed", "factors.txt", join(without(factor_lines, 5)), 1, "not the input the digest names"},
    {"a line that does not divide", "factors.txt", join(with(factor_lines, "1000003 | 2001*3^2001+1")), 1,
     "does not divide"},
    {"a line outside the range", "factors.txt", join(with(factor_lines, "2999 | 2001*3^2001+1")), 1,
     "outside the range"},
    {"a composite p", "factors.txt", join(with(factor_lines, "1000001 | 2001*3^2001+1")), 1, "is not prime"},
    {"a line twice", "factors.txt", join(with(factor_lines, factor_lines[3])), 1, "twice"},
    {"no factors beside factors", "factors.txt", join(with(factor_lines, "no factors")), 1, "\"no factors\""},
    {"a survivor removed", "out.txt", join(without(out_lines, 7)), 1, "not the input the digest names"},
    {"a survivor added", "out.txt", join(with(out_lines, "2600 +1")), 1, "not the input the digest names"},
    {"a survivor twice", "out.txt", join(with(out_lines, out_lines[1])), 1, "survives twice"},
    {"a wrong P1", "out.txt", wrong_p1, 1, "is sieved to 2999999"},
    {"a digest line cut", "digest.txt", digest.substr(0, digest.size() - 3), 1, "not a digest line"},
    {"a range that ends lower", "digest.txt", short_range, 1, "is sieved to 3000000"},
    {"the first definition's line with a version", "digest.txt", versioned(digest, "1"), 1, "not a digest line"},
    {"a version 0", "digest.txt", versioned(digest, "0"), 1, "not a digest line"},
    {"a version without its number", "digest.txt", versioned(digest, ""), 1, "not a digest line"},
  };
  for (const tamper &t : cases) {
    SCOPED_TRACE(t.name);
    write("honest/" + std::string(t.file), t.content);
    program_result r = check(files("honest"));
    EXPECT_EQ(r.exit_code, t.status) << r.out;
    EXPECT_NE(r.out.find(t.why), std::string::npos) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    write("honest/factors.txt", factors);
    write("honest/out.txt", out);
    write("honest/digest.txt", digest);
  }
  ASSERT_EQ(check(files("honest")).exit_code, 0);

  // A wrong digest is well-formed: the result is valid alone and differs
  // from an honest one.
  sieve_in("other", {"--no-sse2"});
  write("honest/digest.txt", other_digest);
  EXPECT_EQ(check(files("honest")).exit_code, 0);
  program_result different = compare("honest", "other");
  EXPECT_EQ(different.exit_code, 1) << different.out;
  EXPECT_NE(different.out.find("different digests"), std::string::npos) << different.out;
  write("honest/digest.txt", digest);

  // A digest of a later definition is well-formed too, and a compare with
  // one of this definition says that the two come from different versions.
  const std::string later = std::to_string(work_digest_version + 1);
  std::string other_line = read("other/digest.txt");
  if (work_digest_version > 1)
    other_line.erase(0, other_line.find(" range="));
  else
    other_line.erase(0, std::string("kelvarin digest").size());
  write("other/digest.txt", "kelvarin digest version=" + later + other_line);
  EXPECT_EQ(check(files("other")).exit_code, 0);
  program_result versions = compare("honest", "other");
  EXPECT_EQ(versions.exit_code, 1) << versions.out;
  EXPECT_NE(versions.out.find("two versions of their definition: " + std::to_string(work_digest_version) + " and " +
                              later),
            std::string::npos)
      << versions.out;

  // Files that cannot be read now, and a result without one of its files.
  ASSERT_EQ(mkdir(path("unreadable").c_str(), 0755), 0);
  program_result now = check({"honest/factors.txt", "unreadable", "honest/digest.txt"});
  EXPECT_EQ(now.exit_code, 3) << now.out;
  EXPECT_NE(now.out.find("cannot read `unreadable'"), std::string::npos) << now.out;
  EXPECT_EQ(check({"honest/factors.txt", "gone.txt", "honest/digest.txt"}).exit_code, 1);
  EXPECT_EQ(check({"honest/factors.txt", "honest/out.txt"}).exit_code, 1);
}

TEST_F(ResultCheck, TheValidatorsNamesRunTheChecks)
{
  sieve_in("a", {});
  sieve_in("b", {"--no-sse2", "-t", "2"});
  for (const char *name : {"kelvarin_check", "kelvarin_compare"})
    ASSERT_EQ(symlink(kelvarin_binary.c_str(), path(name).c_str()), 0);
  std::vector<std::string> both = files("a");
  for (const std::string &f : files("b"))
    both.push_back(f);
  program_result valid = run_program(path("kelvarin_check"), dir, files("a"));
  EXPECT_EQ(valid.exit_code, 0) << valid.out;
  EXPECT_EQ(valid.out.rfind("valid: ", 0), 0u) << valid.out;
  program_result same = run_program(path("kelvarin_compare"), dir, both);
  EXPECT_EQ(same.exit_code, 0) << same.out;
  // No BOINC: no stderr.txt, no lock file, no log beside the results.
  EXPECT_FALSE(exists("stderr.txt"));
  EXPECT_FALSE(exists("kelvarin.log"));
}

// The digest of the work: the same after stops and kills at any moment
// and resumes, another when a prime or a term is left out.
TEST_F(ResultCheck, DigestSurvivesStopsAndKillsAndNamesTheWork)
{
  sieve_in("whole", {});
  const std::string whole = read("whole/digest.txt");

  ASSERT_EQ(mkdir(path("stopped").c_str(), 0755), 0);
  write("stopped/sieve.txt", workload());
  write("stopped/init_data.xml", "<app_init_data>\n<checkpoint_period>1</checkpoint_period>\n</app_init_data>\n");
  // Stopped twice, once by SIGINT and once by SIGKILL, each after a
  // checkpoint; the range goes on to 2e8 in three threads.
  std::vector<std::string> longer = {"-p", "3000", "-P", "2e8", "-o", "out.txt", "-q", "-s", "0", "-t", "3"};
  for (int sig : {SIGINT, SIGKILL}) {
    ::remove(path("stopped/checkpoint.txt").c_str());
    running_program program = start_program(kelvarin_binary, path("stopped"), longer);
    bool saved = wait_until([&] { return file_exists(path("stopped/checkpoint.txt")); });
    kill(program.pid, sig);
    program_result r = finish_program(program);
    ASSERT_TRUE(saved) << r.out;
    if (r.exit_code == 0)
      break;   // the range ended first: nothing left to resume
  }
  program_result rest = run_program(kelvarin_binary, path("stopped"), longer);
  ASSERT_EQ(rest.exit_code, 0) << rest.out;
  sieve_in("uninterrupted", {"-P", "2e8", "-t", "2"});
  EXPECT_EQ(read("stopped/digest.txt"), read("uninterrupted/digest.txt"));
  EXPECT_NE(read("uninterrupted/digest.txt"), whole);

  // One prime fewer: 2999999 is the last prime of the range.
  sieve_in("shorter", {"-P", "2999998"});
  // A term fewer.
  ASSERT_EQ(mkdir(path("fewer").c_str(), 0755), 0);
  std::string input = workload();
  input.erase(input.find("2300 +1\n"), 8);
  write("fewer/sieve.txt", input);
  ASSERT_EQ(run_program(kelvarin_binary, path("fewer"), range).exit_code, 0);
  auto digest_of = [](const std::string &line) { return line.substr(line.find(" digest=")); };
  EXPECT_NE(digest_of(read("shorter/digest.txt")), digest_of(whole));
  EXPECT_NE(digest_of(read("fewer/digest.txt")), digest_of(whole));
}

// The digest is its definition, computed slowly in the test's own code:
// on every path and thread count, for ranges that take p = 2 and the small
// primes, the live walk's rebuilds, and the integer kernels above 2^51 and
// just below 2^62.
TEST_F(ResultCheck, DigestIsItsDefinitionOnEveryPath)
{
  struct span { const char *name; uint64_t p0, p1; };
  const span spans[] = {
    {"from 2: p = 2 and the small primes", 2, 300000},
    {"lists rebuilt from the live terms twice", 3000, 3000000},
    {"above 2^51", UINT64_C(1) << 51, (UINT64_C(1) << 51) + 250000},
    {"just below 2^62", (UINT64_C(1) << 62) - 250000, (UINT64_C(1) << 62) - 1},
  };
  const std::vector<std::vector<std::string>> ways = {
    {}, {"--no-avx512"}, {"--no-avx2"}, {"--sse2"}, {"--no-sse2"}, {"-t", "3"}, {"--no-sse2", "-t", "2"},
  };
  int run_count = 0;
  for (const span &s : spans) {
    SCOPED_TRACE(s.name);
    const uint64_t expected = reference_digest(3, workload_terms(), s.p0, s.p1);
    for (const std::vector<std::string> &way : ways) {
      std::string name = std::to_string(run_count++);
      name.insert(0, 1, 'd');   // GCC 12's false -Wrestrict on "d" + name
      std::vector<std::string> args = {"-p", std::to_string(s.p0), "-P", std::to_string(s.p1)};
      args.insert(args.end(), way.begin(), way.end());
      SCOPED_TRACE(way.empty() ? std::string("default") : way[0]);
      sieve_in(name, args);
      EXPECT_EQ(digest_value(read(name + "/digest.txt")), expected);
    }
  }
}
