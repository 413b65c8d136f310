// The deployment folder's anonymous-platform app_info.xml (boinc/) with the
// portable form and the libraries shipped beside it, run by the real client
// on a host that has no BOINC application library, no libstdc++ and no
// libgcc_s: each app version of this build's platform runs a short range
// to the end and writes what the program run standalone writes.
// A whole project on real clients: a range split into six work units, each
// run on two hosts, every pair checked and compared, the canonical results
// merged into what one run of the whole range gives.
//   deployment_tests --kelvarin=PROGRAM --portable=DIR --app-info=FILE
//                    --merge=PROGRAM --split=PROGRAM
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/boinc/boinc_client.h"
#include "tests/support/files.h"
#include "tests/support/program.h"

namespace fs = std::filesystem;

static std::string kelvarin_binary, portable_dir, app_info_file, merge_binary, split_binary;

namespace {

// The blocks of app_info.xml from <tag> to </tag>, in order.
std::vector<std::string> blocks(const std::string &text, const std::string &tag)
{
  std::vector<std::string> found;
  for (size_t at = text.find("<" + tag + ">"); at != std::string::npos; at = text.find("<" + tag + ">", at + 1)) {
    size_t end = text.find("</" + tag + ">", at);
    found.push_back(text.substr(at, end + tag.size() + 3 - at));
  }
  return found;
}

std::string field(const std::string &block, const std::string &tag)
{
  size_t at = block.find("<" + tag + ">");
  if (at == std::string::npos)
    return "";
  at += tag.size() + 2;
  return block.substr(at, block.find("</" + tag + ">", at) - at);
}

// app_info.xml held to one platform's app versions and the files they name
// (the other platform's set is built in the other tree).
std::string app_info_for(const std::string &whole, const std::string &platform,
                         std::vector<std::string> &files)
{
  std::string versions;
  for (const std::string &version : blocks(whole, "app_version"))
    if (field(version, "platform") == platform) {
      versions += "  " + version + "\n";
      for (const std::string &ref : blocks(version, "file_ref")) {
        std::string name = field(ref, "file_name");
        if (std::find(files.begin(), files.end(), name) == files.end())
          files.push_back(name);
      }
    }
  std::string infos;
  for (const std::string &name : files)
    infos += "  <file_info><name>" + name + "</name><executable/></file_info>\n";
  return "<app_info>\n  " + blocks(whole, "app")[0] + "\n" + infos + versions + "</app_info>\n";
}

std::string platform_of_this_build()
{
  return sizeof(void *) == 8 ? "x86_64-pc-linux-gnu" : "i686-pc-linux-gnu";
}

struct version_case {
  const char *name;
  const char *plan_class;
  bool in_64_bit;   // the case's app version is of the 64-bit build
};

void PrintTo(const version_case &c, std::ostream *out)
{
  *out << c.name;
}

class Deployment : public ::testing::TestWithParam<version_case> {
protected:
  std::string dir;
  void SetUp() override
  {
    if (geteuid() != 0)
      GTEST_SKIP() << "needs root: the client runs in network and mount namespaces of its own";
    if ((sizeof(void *) == 8) != GetParam().in_64_bit)
      GTEST_SKIP() << "an app version of the other build";
    ASSERT_FALSE(kelvarin_binary.empty() || portable_dir.empty() || app_info_file.empty())
        << "run with --kelvarin=PROGRAM --portable=DIR --app-info=FILE";
    dir = make_temp_dir();
  }
  void TearDown() override
  {
    if (!dir.empty() && !HasFailure())
      remove_tree(dir);
  }
};

// The job of one work unit on the deployment's app version `plan_class`
// of this build's platform, on a host without the runtime libraries.
boinc_job deployment_job(const std::string &command_line, const std::string &plan_class, const std::string &sieve)
{
  boinc_job job;
  job.command_line = command_line;
  job.inputs = {{"sieve.txt", "kelvarin_wu_sieve", sieve}};
  job.outputs = {{"factors.txt", boinc_result_name + "_factors"},
                 {"survivors.txt", boinc_result_name + "_survivors"},
                 {"digest.txt", boinc_result_name + "_digest"}};
  job.platform = platform_of_this_build();
  job.plan_class = plan_class;
  job.hide_runtime = true;
  std::vector<std::string> files;
  job.app_info = app_info_for(read_file(app_info_file), job.platform, files);
  for (const std::string &name : files)
    job.app_files.push_back({name.rfind("kelvarin_", 0) == 0 ? portable_dir + "/kelvarin-portable"
                                                             : portable_dir + "/" + name, name});
  return job;
}

TEST_P(Deployment, AppVersionRunsWithoutTheHostsRuntimeLikeStandalone)
{
  const version_case &c = GetParam();
  std::string sieve = abc_both_signs(1000, 1300);
  const std::string command_line = "-p 1000000 -P 30000000 -o survivors.txt";
  boinc_job job = deployment_job(command_line, c.plan_class, sieve);
  job_record record = run_boinc_job(job, interruption::none, dir);

  std::string standalone_dir = dir + "/standalone";
  fs::create_directories(standalone_dir);
  write_file(standalone_dir + "/sieve.txt", sieve);
  program_result standalone = run_program(kelvarin_binary, standalone_dir, {"-p", "1000000", "-P", "30000000", "-o", "survivors.txt"});
  ASSERT_EQ(standalone.exit_code, 0) << standalone.out;

  ASSERT_EQ(record.failure, "");
  std::string client_log;
  for (const std::string &line : record.client_log)
    client_log += line + "\n";
  EXPECT_EQ(record.final_state, "uploading") << client_log << read_file(record.kept_slot_dir + "/stderr.txt");
  EXPECT_EQ(record.exit_status, 0) << client_log;
  EXPECT_EQ(read_file(record.project_dir + "/" + boinc_result_name + "_factors"),
            read_file(standalone_dir + "/factors.txt"));
  EXPECT_EQ(read_file(record.project_dir + "/" + boinc_result_name + "_survivors"),
            read_file(standalone_dir + "/survivors.txt"));
  EXPECT_EQ(read_file(record.project_dir + "/" + boinc_result_name + "_digest"),
            read_file(standalone_dir + "/digest.txt"));
  if (std::string(c.plan_class) == "mt") {
    EXPECT_NE(read_file(record.kept_slot_dir + "/init_data.xml").find("<ncpus>4"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    AppInfo, Deployment,
    ::testing::Values(version_case{"X86_64Avx2", "avx2", true}, version_case{"X86_64", "", true},
                      version_case{"X86_64FourThreads", "mt", true}, version_case{"I686", "", false}),
    [](const ::testing::TestParamInfo<version_case> &param_info) { return std::string(param_info.param.name); });


// The project in a box. Two hosts, each a client in a network namespace of
// its own (a child process each, at the same time), run the six work units
// one after the other: one on the four-thread app version, one on the
// x86_64 version held to the SSE2 path. What each returned is kept under
// DIR/HOST/wuI/ (factors, survivors, digest, state).
struct work_unit {
  std::string command_line;
  uint64_t from, to;
};

void run_host(const std::string &host_dir, const std::string &plan_class, const std::vector<work_unit> &units,
              const std::string &sieve)
{
  for (size_t i = 0; i < units.size(); i++) {
    std::string unit_dir = host_dir + "/wu" + std::to_string(i);
    fs::create_directories(unit_dir + "/client");
    job_record record = run_boinc_job(deployment_job(units[i].command_line, plan_class, sieve), interruption::none,
                                      unit_dir + "/client");
    write_file(unit_dir + "/state", record.failure + "|" + record.final_state + "|" +
                                        std::to_string(record.exit_status));
    write_file(unit_dir + "/factors", read_file(record.project_dir + "/" + boinc_result_name + "_factors"));
    write_file(unit_dir + "/survivors", read_file(record.project_dir + "/" + boinc_result_name + "_survivors"));
    write_file(unit_dir + "/digest", read_file(record.project_dir + "/" + boinc_result_name + "_digest"));
    fs::remove_all(unit_dir + "/client");
  }
}

// A child process per host; each enters a network namespace of its own
// with its first job. Waits for both.
void run_hosts(const std::vector<std::pair<std::string, std::string>> &hosts, const std::vector<work_unit> &units,
               const std::string &sieve)
{
  std::vector<pid_t> children;
  for (const auto &[host_dir, plan_class] : hosts) {
    pid_t pid = fork();
    if (pid == 0) {
      run_host(host_dir, plan_class, units, sieve);
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
  }
}

program_result shell(const std::string &dir, const std::string &command)
{
  program_options options;
  options.merge_stderr = true;
  return run_program("/bin/sh", dir, {"-c", command}, options);
}

TEST(ProjectInABox, SixWorkUnitsOnTwoHostsValidateAndMergeToOneRun)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root: the clients run in network and mount namespaces of their own";
  if (sizeof(void *) != 8)
    GTEST_SKIP() << "the two hosts run app versions of the 64-bit build";
  ASSERT_FALSE(kelvarin_binary.empty() || portable_dir.empty() || app_info_file.empty() || merge_binary.empty() ||
               split_binary.empty())
      << "run with --kelvarin --portable --app-info --merge --split";
  std::string dir = make_temp_dir();
  std::string boinc_dir = fs::path(app_info_file).parent_path().string();
  std::string sieve = "ABC $a*3^$a$b // Sieved to 1000000 with kelvarin\n";
  for (int n = 1000; n <= 1300; n++)
    sieve += std::to_string(n) + " -1\n" + std::to_string(n) + " +1\n";
  write_file(dir + "/sieve.txt", sieve);

  // The work units, as the splitter prints them for create_work.
  program_result split = run_program(split_binary, dir, {"-i", "sieve.txt", "-P", "6e7", "-n", "6", "--cost", "1"});
  ASSERT_EQ(split.exit_code, 0) << split.out;
  std::vector<work_unit> units;
  const std::regex line("--wu_name (\\S+) --command_line \"(-p ([0-9]+) -P ([0-9]+) [^\"]*)\" .*");
  std::istringstream lines(split.out);
  for (std::string text; std::getline(lines, text);) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, line)) << text;
    units.push_back({m[2], std::stoull(m[3]), std::stoull(m[4])});
  }
  ASSERT_EQ(units.size(), 6u) << split.out;

  run_hosts({{dir + "/threads", "mt"}, {dir + "/sse2", ""}}, units, sieve);

  // Every result is valid, every pair equivalent, by the validator's two
  // checks as script_validator runs them.
  const std::string check = kelvarin_binary + " --check-result", compare = kelvarin_binary + " --compare-results";
  auto files = [&](const std::string &host, size_t i) {
    std::string unit = dir + "/" + host + "/wu" + std::to_string(i);
    return unit + "/factors " + unit + "/survivors " + unit + "/digest";
  };
  auto result_files = [](const std::string &result) {
    return result + "/factors " + result + "/survivors " + result + "/digest";
  };
  for (size_t i = 0; i < units.size(); i++) {
    SCOPED_TRACE("work unit " + std::to_string(i) + ": " + units[i].command_line);
    for (const char *host : {"threads", "sse2"}) {
      EXPECT_EQ(read_file(dir + "/" + host + "/wu" + std::to_string(i) + "/state"), "|uploading|0") << host;
      EXPECT_EQ(shell(dir, check + " " + files(host, i)).exit_code, 0) << host;
    }
    EXPECT_EQ(shell(dir, compare + " " + files("threads", i) + " " + files("sse2", i)).exit_code, 0);
  }

  // Tampered results are invalid: one with a factor removed fails its own
  // check, one that skipped a sub-range of its primes (a whole result of
  // its own) fails the comparison with its partner.
  std::string removed = dir + "/removed";
  fs::create_directories(removed);
  std::string factors = read_file(dir + "/sse2/wu2/factors");
  ASSERT_NE(factors.find('\n'), std::string::npos);
  write_file(removed + "/factors", factors.substr(factors.find('\n') + 1));
  write_file(removed + "/survivors", read_file(dir + "/sse2/wu2/survivors"));
  write_file(removed + "/digest", read_file(dir + "/sse2/wu2/digest"));
  program_result removed_check = shell(dir, check + " " + result_files(removed));
  EXPECT_EQ(removed_check.exit_code, 1) << removed_check.out;
  EXPECT_EQ(shell(dir, compare + " " + files("threads", 2) + " " + result_files(removed)).exit_code, 1);

  std::string skipped = dir + "/skipped";
  fs::create_directories(skipped);
  write_file(skipped + "/sieve.txt", sieve);
  const work_unit &unit = units[3];
  uint64_t gap_from = unit.from + (unit.to - unit.from) / 4, gap_to = unit.to - (unit.to - unit.from) / 4;
  ASSERT_EQ(run_program(kelvarin_binary, skipped, {"-q", "-p", std::to_string(unit.from), "-P", std::to_string(gap_from),
                                                    "-i", "sieve.txt", "-o", "part.txt", "-f", "factors"})
                .exit_code, 0);
  ASSERT_EQ(run_program(kelvarin_binary, skipped, {"-q", "-p", std::to_string(gap_to), "-P", std::to_string(unit.to),
                                                    "-i", "part.txt", "-o", "survivors", "-f", "factors",
                                                    "--digest", "digest"})
                .exit_code, 0);
  program_result skipped_compare = shell(dir, compare + " " + files("threads", 3) + " " + result_files(skipped));
  EXPECT_EQ(skipped_compare.exit_code, 1) << skipped_compare.out;

  // The assimilator takes the canonical results in any order; the merge
  // equals one standalone run of the whole range.
  std::string store = dir + "/store";
  std::string path = "PATH=" + fs::path(merge_binary).parent_path().string() + ":" + boinc_dir + ":$PATH";
  for (size_t i : {4, 1, 5, 0, 3, 2}) {
    std::string wu_name = "kelvarin_" + std::to_string(units[i].from) + "_" + std::to_string(units[i].to);
    program_result r = shell(dir, path + " KELVARIN_INPUT=sieve.txt KELVARIN_STORE=" + store + " kelvarin-assimilate " +
                                      wu_name + " " + files("threads", i));
    ASSERT_EQ(r.exit_code, 0) << r.out;
  }
  std::string whole = dir + "/whole";
  fs::create_directories(whole);
  write_file(whole + "/sieve.txt", sieve);
  ASSERT_EQ(run_program(kelvarin_binary, whole, {"-q", "-P", "60000000", "-i", "sieve.txt", "-o", "out.txt"}).exit_code, 0);
  EXPECT_NE(read_file(store + "/merge.txt").find("Results cover 1000000 <= p <= 60000000: "), std::string::npos)
      << read_file(store + "/merge.txt");
  EXPECT_EQ(read_file(store + "/merged-survivors.txt"), read_file(whole + "/out.txt"));
  EXPECT_EQ(read_file(store + "/merged-factors.txt"), read_file(whole + "/factors.txt"));
  if (!::testing::Test::HasFailure())
    remove_tree(dir);
}

}   // namespace

int main(int argc, char **argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; i++) {
    if (strncmp(argv[i], "--kelvarin=", 11) == 0)
      kelvarin_binary = argv[i] + 11;
    else if (strncmp(argv[i], "--portable=", 11) == 0)
      portable_dir = argv[i] + 11;
    else if (strncmp(argv[i], "--app-info=", 11) == 0)
      app_info_file = argv[i] + 11;
    else if (strncmp(argv[i], "--merge=", 8) == 0)
      merge_binary = argv[i] + 8;
    else if (strncmp(argv[i], "--split=", 8) == 0)
      split_binary = argv[i] + 8;
  }
  return RUN_ALL_TESTS();
}
