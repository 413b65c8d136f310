// The deployment folder's anonymous-platform app_info.xml (boinc/) with the
// portable form and the libraries shipped beside it, run by the real client
// on a host that has no BOINC application library, no libstdc++ and no
// libgcc_s: each app version of this build's platform runs a short range
// to the end and writes what the program run standalone writes.
//   deployment_tests --kelvarin=PROGRAM --portable=DIR --app-info=FILE
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/boinc/boinc_client.h"
#include "tests/support/files.h"
#include "tests/support/program.h"

namespace fs = std::filesystem;

static std::string kelvarin_binary, portable_dir, app_info_file;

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

TEST_P(Deployment, AppVersionRunsWithoutTheHostsRuntimeLikeStandalone)
{
  const version_case &c = GetParam();
  std::string sieve = "ABC $a*3^$a$b\n";
  for (int n = 1000; n < 1300; n++)
    sieve += std::to_string(n) + " -1\n" + std::to_string(n) + " +1\n";
  const std::string command_line = "-p 1000000 -P 30000000 -o survivors.txt";

  boinc_job job;
  job.command_line = command_line;
  job.inputs = {{"sieve.txt", "kelvarin_wu_sieve", sieve}};
  job.outputs = {{"factors.txt", boinc_result_name + "_factors"}, {"survivors.txt", boinc_result_name + "_survivors"}};
  job.platform = platform_of_this_build();
  job.plan_class = c.plan_class;
  job.hide_runtime = true;
  std::vector<std::string> files;
  job.app_info = app_info_for(read_file(app_info_file), job.platform, files);
  for (const std::string &name : files)
    job.app_files.push_back({name.rfind("kelvarin_", 0) == 0 ? portable_dir + "/kelvarin-portable"
                                                             : portable_dir + "/" + name, name});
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
  if (std::string(c.plan_class) == "mt") {
    EXPECT_NE(read_file(record.kept_slot_dir + "/init_data.xml").find("<ncpus>4"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    AppInfo, Deployment,
    ::testing::Values(version_case{"X86_64Avx2", "avx2", true}, version_case{"X86_64", "", true},
                      version_case{"X86_64FourThreads", "mt", true}, version_case{"I686", "", false}),
    [](const ::testing::TestParamInfo<version_case> &param_info) { return std::string(param_info.param.name); });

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
  }
  return RUN_ALL_TESTS();
}
