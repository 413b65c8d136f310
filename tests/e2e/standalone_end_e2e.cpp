// Without a client a run ends as boinc_finish would end it, without the
// wait for a client: the line in stderr.txt, and, where an init_data.xml
// made BOINC take its lock file, the finish file and no lock file left.
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/e2e.h"

class StandaloneEnd : public RunDir {};

TEST_F(StandaloneEnd, LeavesWhatBoincFinishLeaves)
{
  struct end_case {
    const char *name;
    bool init_data;                  // an init_data.xml, as for a shorter checkpoint period
    std::vector<std::string> range;
    int status;
  };
  const end_case cases[] = {
    {"plain", false, {"-p", "1e6", "-P", "2e6"}, 0},
    {"init_data.xml", true, {"-p", "1e6", "-P", "2e6"}, 0},
    // An error ends the run at once, without any finish: BOINC's lock
    // file stays.
    {"error", true, {"-p", "2e6", "-P", "1e6"}, 1},
  };
  // The sanitizers' own report may follow it.
  const std::regex finish_line("(^|\n)[0-9]{2}:[0-9]{2}:[0-9]{2} \\([0-9]+\\): called boinc_finish\\(0\\)\n");
  for (const end_case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string run_dir = make_temp_dir();
    write_file(run_dir + "/sieve.txt", "ABC $a*3^$a$b\n100 +1\n100 -1\n101 +1\n101 -1\n102 +1\n102 -1\n103 +1\n103 -1\n");
    if (c.init_data)
      write_file(run_dir + "/init_data.xml",
                 "<app_init_data><checkpoint_period>2</checkpoint_period></app_init_data>\n");
    std::vector<std::string> args = c.range;
    args.insert(args.end(), {"-q", "-o", "out.txt"});
    program_result r = run_program(kelvarin_binary, run_dir, args);
    EXPECT_EQ(r.exit_code, c.status);
    std::string log = read_file(run_dir + "/stderr.txt");
    EXPECT_EQ(std::regex_search(log, finish_line), c.status == 0) << log;
    EXPECT_EQ(log.find("called boinc_finish"), log.rfind("called boinc_finish")) << log;
    EXPECT_EQ(file_exists(run_dir + "/boinc_lockfile"), c.init_data && c.status != 0);
    if (c.init_data && c.status == 0)
      EXPECT_EQ(read_file(run_dir + "/boinc_finish_called"), "0\n");
    else
      EXPECT_FALSE(file_exists(run_dir + "/boinc_finish_called"));
    EXPECT_EQ(file_exists(run_dir + "/out.txt"), c.status == 0);
    if (!HasFailure())
      remove_tree(run_dir);
  }
}
