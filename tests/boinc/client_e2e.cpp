// kelvarin as a real job of the BOINC client: every file name resolved to a
// physical name of the project directory, the options from the workunit,
// checkpoints, fraction done, a suspend and a client restart in the middle,
// and the results compared whole with the same sieve run standalone.
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <sstream>

#include "tests/boinc/boinc_client.h"
#include "tests/boinc/data_dir.h"
#include "tests/e2e/answer_cache.h"
#include "tests/e2e/e2e.h"
#include "tests/e2e/factor_files.h"

namespace fs = std::filesystem;

static std::vector<std::string> split_words(const std::string &text)
{
  std::vector<std::string> words;
  std::stringstream in(text);
  for (std::string word; in >> word;)
    words.push_back(word);
  return words;
}

static std::set<std::string> files_in(const std::string &dir)
{
  std::set<std::string> names;
  std::error_code failed;
  for (const fs::directory_entry &entry : fs::directory_iterator(dir, failed))
    names.insert(entry.path().filename().string());
  return names;
}

// What the client showed, for the message of a failed expectation.
static std::string summary(const job_record &record)
{
  std::string text = "driver: " + (record.failure.empty() ? std::string("fine") : record.failure) +
                     "\nfinal state: " + record.final_state + ", exit status " +
                     std::to_string(record.exit_status) + "\nclient log:\n";
  for (const std::string &line : record.client_log)
    if (line.find("[task]") != std::string::npos || line.find("[checkpoint]") != std::string::npos ||
        line.find("kelvarin]") != std::string::npos)
      text += "  " + line + "\n";
  return text;
}

// The workunits of the cases. Physical names follow the project's naming of
// workunit and result files; the logical names are what kelvarin opens.
static const std::string sieve_physical = "kelvarin_wu_sieve";
static const std::string work_physical = "kelvarin_wu_work";
static const std::string factors_physical = boinc_result_name + "_factors";
static const std::string survivors_physical = boinc_result_name + "_survivors";

// 1200 terms over 10^8 <= p <= 1.6*10^8 (5*10^9 on the AVX2 path, 10^10 on
// the AVX-512 path): about 3.2 million primes (229 million, 450 million)
// and many factors spread over the range,
// so that progress lines (hurried by every factor line) and timed saves
// (-s 0: a save request at every timer check, granted by BOINC every
// checkpoint period) keep coming for the whole run.
// The range's end, by path.
static const std::string range_end = default_path_is_avx512() ? "10000000000"
                                     : default_path_is_avx2() ? "5000000000"
                                                              : "160000000";

static boinc_job range_job()
{
  boinc_job job;
  job.program = kelvarin_binary;
  // About 25 seconds on each path (one thread, 24.5 s on the AVX2 path,
  // 25.6 s on the AVX-512 path, EPYC): the AVX2 path is about eleven times
  // as fast on these 1200 terms as the SSE2 path, the AVX-512 path about
  // twice as fast as the AVX2 path. Half as long (4 s in four threads),
  // the jobs in four threads ended before their interruptions.
  job.command_line = "-p 100000000 -P " + range_end + " -o survivors.txt -s 0";
  job.inputs = {{"sieve.txt", sieve_physical, abc_both_signs(1000, 1600)}};
  job.outputs = {{"factors.txt", factors_physical}, {"survivors.txt", survivors_physical}};
  job.unstarted_checkpoint = "pmin=100000000,";
  return job;
}

// Work-file mode: the first line, from p = 10^15, is sieved and then
// removed from the work file in the project directory. Four terms, since
// the line holds 29 million primes per 10^9: 10^9 took 1.8 s on the AVX2
// path, less than one checkpoint period, so that the client's timed saves
// left no checkpoint in the slot; there the line is 4*10^9 long (some 7 s).
// Elsewhere 10^9 (some 45 s in the 32-bit build).
static const std::string work_lines =
    default_path_is_avx2() ? "1000000-1000004\n1000004-1000005\n" : "1000000-1000001\n1000001-1000002\n";
static const std::string work_rest = work_lines.substr(work_lines.find('\n') + 1);

static boinc_job work_file_job()
{
  boinc_job job;
  job.program = kelvarin_binary;
  job.command_line = "-o survivors.txt -s 0";
  job.inputs = {{"sieve.txt", sieve_physical, "ABC $a*3^$a+1\n1000\n1001\n1002\n1003\n"}, {"work.txt", work_physical, work_lines}};
  job.outputs = {{"factors.txt", factors_physical}, {"survivors.txt", survivors_physical}};
  return job;
}

class ClientJob : public RunDir {
protected:
  job_record record;
  program_result standalone;
  std::string standalone_dir;

  // The client of each case runs in a network namespace of its own, which
  // only root may make: without root the cases cannot run at all.
  void SetUp() override
  {
    RunDir::SetUp();
    if (geteuid() != 0)
      GTEST_SKIP() << "needs root: each case runs the BOINC client in a network namespace of its own";
  }

  // The job under the client and the same sieve run standalone, in a
  // directory of its own with the files under their logical names. The
  // standalone run is the same for every case of a job and form: the first
  // case runs it beside its client job and keeps what it printed and wrote
  // (tests/e2e/answer_cache.h); the others write that into their own
  // directory.
  void run_both(const boinc_job &job, interruption how)
  {
    standalone_dir = path("standalone");
    fs::create_directories(standalone_dir);
    std::string inputs = file_identity(job.program) + "\n" + job.command_line + "\n";
    for (const job_input &input : job.inputs)
      inputs += input.logical + "\n" + std::to_string(input.content.size()) + "\n" + input.content;
    std::string name = "standalone-" + job.program.substr(job.program.rfind('/') + 1) + "-" +
                       std::to_string(std::hash<std::string>{}(inputs));
    std::optional<std::string> kept = cached_answer(name, inputs, [] { return std::optional<std::string>(); });
    if (kept && unpack_standalone(*kept)) {
      record = run_boinc_job(job, how, dir, "checkpoint.txt");
      return;
    }
    fs::remove_all(standalone_dir);
    fs::create_directories(standalone_dir);

    for (const job_input &input : job.inputs)
      write_file(standalone_dir + "/" + input.logical, input.content);
    program_options options;
    options.timeout_seconds = job.time_bound;
    running_program reference = start_program(job.program, standalone_dir, split_words(job.command_line), options);
    record = run_boinc_job(job, how, dir, "checkpoint.txt");
    standalone = finish_program(reference, job.time_bound);
    if (standalone.exit_code != 0)
      return;
    // What the cases read of it: the output, the outputs and the inputs as
    // the run left them, each with its length.
    std::string packed = std::to_string(standalone.out.size()) + "\n" + standalone.out;
    std::vector<std::string> names;
    for (const job_input &input : job.inputs)
      names.push_back(input.logical);
    for (const job_output &output : job.outputs)
      names.push_back(output.logical);
    for (const std::string &file : names) {
      std::string content = standalone_file(file);
      packed += file + "\n" + std::to_string(content.size()) + "\n" + content;
    }
    cached_answer(name, inputs, [&] { return std::optional<std::string>(packed); });
  }

  // A kept standalone run: its output into `standalone`, its files into
  // standalone_dir. False for a kept text that does not parse.
  bool unpack_standalone(const std::string &packed)
  {
    size_t at = 0;
    auto field = [&](std::string &value) {
      size_t end = packed.find('\n', at);
      if (end == std::string::npos)
        return false;
      value = packed.substr(at, end - at);
      at = end + 1;
      return true;
    };
    auto sized = [&](std::string &value) {
      std::string length;
      if (!field(length))
        return false;
      size_t size = std::stoul(length);
      if (at + size > packed.size())
        return false;
      value = packed.substr(at, size);
      at += size;
      return true;
    };
    program_result kept;
    if (!sized(kept.out))
      return false;
    kept.exit_code = 0;
    for (std::string file, content; at < packed.size();) {
      if (!field(file) || !sized(content))
        return false;
      write_file(standalone_dir + "/" + file, content);
    }
    standalone = kept;
    return true;
  }

  // Until the sieve is built, kelvarin stops after the options with a
  // placeholder error; the cases then skip (and enable themselves once the
  // standalone run goes through).
  void skip_without_the_sieve()
  {
    size_t at = standalone.out.find("is not built yet.");
    if (at != std::string::npos) {
      size_t begin = standalone.out.rfind('\n', at) + 1;
      GTEST_SKIP() << "needs the sieve: " << standalone.out.substr(begin, standalone.out.find('\n', at) - begin);
    }
  }
  bool skipped_without_the_sieve()
  {
    skip_without_the_sieve();
    return IsSkipped();
  }

  std::string project_file(const std::string &name) const { return read_file(record.project_dir + "/" + name); }
  std::string slot_file(const std::string &name) const { return read_file(record.kept_slot_dir + "/" + name); }
  std::string standalone_file(const std::string &name) const { return read_file(standalone_dir + "/" + name); }

  // The one warning a job may give: more threads asked for by --nthreads
  // than this host lets the test (and so the client and its app) run on, as
  // on a CI runner of 2 cores.
  static std::vector<std::string> expected_warnings(const boinc_job &job)
  {
    std::vector<std::string> words = split_words(job.command_line + " " + job.version_command_line);
    for (size_t i = 0; i + 1 < words.size(); i++)
      if (words[i] == "--nthreads" && std::stoul(words[i + 1]) > allowed_cpus())
        return {"WARNING: " + words[i + 1] + " threads asked for, but this process may run on " +
                std::to_string(allowed_cpus()) + (allowed_cpus() == 1 ? " CPU only." : " CPUs only.")};
    return {};
  }

  // The end every case must reach: finished with status 0 and the outputs,
  // under their physical names, equal to the standalone run's.
  void expect_finished_like_standalone(const boinc_job &job)
  {
    ASSERT_EQ(standalone.exit_code, 0) << standalone.out;
    ASSERT_EQ(record.failure, "") << summary(record);
    EXPECT_TRUE(record.finished) << summary(record);
    EXPECT_EQ(record.final_state, "uploading") << summary(record);
    EXPECT_EQ(record.exit_status, 0) << summary(record);
    EXPECT_EQ(record.log_lines_with("Computation for task " + boinc_result_name + " finished").size(), 1u)
        << summary(record);

    std::string factors = project_file(factors_physical);
    EXPECT_NE(factors, "");
    EXPECT_EQ(factors, standalone_file("factors.txt"));
    std::vector<std::string> lines = lines_of(factors);
    std::set<std::string> distinct(lines.begin(), lines.end());
    EXPECT_EQ(distinct.size(), lines.size()) << "a factor was recorded twice:\n" << factors;
    EXPECT_NE(project_file(survivors_physical), "");
    EXPECT_EQ(project_file(survivors_physical), standalone_file("survivors.txt"));

    // The inputs are read where they are; the log and the checkpoint stay
    // in the slot; nothing else lands in the project directory.
    std::set<std::string> expected = {"app_info.xml", factors_physical, survivors_physical,
                                      boinc_executable_name(job)};
    for (const job_input &input : job.inputs)
      expected.insert(input.physical);
    EXPECT_EQ(files_in(record.project_dir), expected);
    EXPECT_EQ(project_file(sieve_physical), job.inputs[0].content);
    std::string log = slot_file("kelvarin.log");
    EXPECT_NE(log.find(" stopped: at p="), std::string::npos) << log;
    EXPECT_NE(log.find(" because range is complete.\n"), std::string::npos) << log;
    std::vector<std::string> warnings;
    for (const std::string &line : lines_of(log))
      if (size_t at = line.find("WARNING: "); at != std::string::npos)
        warnings.push_back(line.substr(at));
    EXPECT_EQ(warnings, expected_warnings(job)) << log;
    EXPECT_EQ(slot_file("checkpoint.txt").rfind("pmin=", 0), 0u) << "no checkpoint was written in the slot";
  }

  // Timed saves at the client's period: init_data.xml passes it on, the
  // client saw at least three, and never more than the period allows.
  void expect_checkpoints_at_the_period(const boinc_job &job)
  {
    EXPECT_NE(slot_file("init_data.xml").find("<checkpoint_period>" + std::to_string(job.checkpoint_period) + ".000000"),
              std::string::npos);
    int seen = record.checkpoint_lines();
    EXPECT_GE(seen, 3) << summary(record);
    EXPECT_LE(seen, static_cast<int>(record.ended_at / job.checkpoint_period) + 1) << summary(record);
    EXPECT_GE(record.checkpoint_versions.size(), 3u);
  }

  // The fraction done the client shows never falls while one process runs
  // (a resumed run counts from the start of the range, so it goes on from
  // the share already done) and takes several values below 1. Across a
  // client restart the client may show its last saved value first; across
  // a quit, the last value of the process that quit, until the new one
  // reports its own from the checkpoint, which may lie below it.
  void expect_fraction_done_grows()
  {
    std::set<double> inside;
    int run = -1;
    double last = -1, carried = -1;
    for (const task_sample &sample : record.samples) {
      if (sample.fraction_done < 0)
        continue;
      if (sample.run != run)
        run = sample.run, carried = last, last = -1;
      if (last < 0 && sample.fraction_done == carried)
        continue;   // still the previous process's value
      EXPECT_GE(sample.fraction_done, last) << "fraction done fell at " << sample.seconds << " s\n" << summary(record);
      EXPECT_LE(sample.fraction_done, 1.0);
      last = sample.fraction_done;
      if (sample.fraction_done > 0 && sample.fraction_done < 1)
        inside.insert(sample.fraction_done);
    }
    EXPECT_GE(inside.size(), 2u) << "fraction done did not grow during the run";
  }

  // The second process resumed at a p that a timed save had written: its
  // start line in the log names that p as its P0.
  void expect_resumed_from_a_checkpoint()
  {
    EXPECT_EQ(record.app_starts, 2) << summary(record);
    std::set<std::string> saved;
    for (const std::string &version : record.checkpoint_versions)
      saved.insert(version.substr(5, version.find(',') - 5));
    std::vector<std::string> starts;
    for (const std::string &line : lines_of(slot_file("kelvarin.log")))
      if (line.find(" started: ") != std::string::npos)
        starts.push_back(line);
    ASSERT_EQ(starts.size(), 2u) << slot_file("kelvarin.log");
    EXPECT_NE(starts[0].find(", 100000000 <= p <= " + range_end), std::string::npos) << starts[0];
    size_t from = starts[1].rfind(", ") + 2;
    std::string resumed_p0 = starts[1].substr(from, starts[1].find(' ', from) - from);
    std::string versions;
    for (const std::string &version : saved)
      versions += " " + version;
    EXPECT_NE(resumed_p0, "100000000") << starts[1] << "\nsaved at:" << versions << "\n" << summary(record);
    EXPECT_TRUE(saved.count(resumed_p0)) << starts[1] << " resumes at no saved checkpoint; saved at:" << versions;
  }

  // A job of `command_line` over `inputs` that must end as a compute error
  // with kelvarin's status 1. Call through ASSERT_NO_FATAL_FAILURE.
  void run_to_compute_error(const std::string &command_line, const std::vector<job_input> &inputs)
  {
    boinc_job job;
    job.program = kelvarin_binary;
    job.command_line = command_line;
    job.inputs = inputs;
    job.outputs = {{"factors.txt", factors_physical}};
    record = run_boinc_job(job, interruption::none, dir);

    ASSERT_EQ(record.failure, "") << summary(record);
    EXPECT_EQ(record.final_state, "compute error") << summary(record);
    EXPECT_EQ(record.exit_status, 1) << summary(record);
  }

  // The slot's file `name` holds `text`.
  void expect_in_slot_file(const std::string &name, const std::string &text) const
  {
    std::string content = slot_file(name);
    EXPECT_NE(content.find(text), std::string::npos) << name << ":\n" << content;
  }
};

// Fatal errors end the job as a compute error with kelvarin's status 1, the
// message in the log of the slot and in its stderr.txt, which the client
// uploads as the result's standard error. The options come from the workunit's
// command line, or, with none, from the argument file, whose name passes
// through BOINC's resolution like every other.
struct fatal_case {
  const char *name;
  const char *command_line;
  std::vector<job_input> inputs;
};

void PrintTo(const fatal_case &c, std::ostream *out)
{
  *out << c.name;
}

class ClientFatal : public ClientJob, public ::testing::WithParamInterface<fatal_case> {};

TEST_P(ClientFatal, EndsAsComputeErrorWithTheMessageInTheSlotLogAndStderr)
{
  ASSERT_NO_FATAL_FAILURE(run_to_compute_error(GetParam().command_line, GetParam().inputs));
  EXPECT_EQ(record.app_starts, 1) << summary(record);
  expect_in_slot_file("kelvarin-boinc.log", " ERROR: -n --nmin N0 and -N --nmax N1 must satisfy N0 < N1.\n");
  expect_in_slot_file("stderr.txt", "ERROR: -n --nmin N0 and -N --nmax N1 must satisfy N0 < N1.\n");
  EXPECT_FALSE(file_exists(record.kept_slot_dir + "/kelvarin.log"));
  EXPECT_EQ(files_in(record.project_dir).count(factors_physical), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Options, ClientFatal,
    ::testing::Values(
        fatal_case{"FromCommandLine", "-u boinc -n 5 -N 5", {}},
        fatal_case{"FromArgumentFile", "", {{"kelvarin-command-line.txt", "kelvarin_wu_arguments",
                                             "kelvarin -u boinc -n 5 -N 5\n"}}}),
    [](const ::testing::TestParamInfo<fatal_case> &param_info) { return std::string(param_info.param.name); });

TEST_F(ClientJob, RangeRunsToTheEndLikeStandalone)
{
  boinc_job job = range_job();
  run_both(job, interruption::none);
  if (skipped_without_the_sieve())
    return;
  expect_finished_like_standalone(job);
  expect_checkpoints_at_the_period(job);
  expect_fraction_done_grows();
  EXPECT_EQ(record.app_starts, 1);
}

TEST_F(ClientJob, WorkFileLosesItsFirstLineInTheProjectDirectory)
{
  boinc_job job = work_file_job();
  run_both(job, interruption::none);
  if (skipped_without_the_sieve())
    return;
  expect_finished_like_standalone(job);
  EXPECT_EQ(project_file(work_physical), work_rest);
  EXPECT_EQ(standalone_file("work.txt"), work_rest);
}

// Suspended with leave_apps_in_memory off, the app is told to quit: it
// exits by itself with status 0 (the client records its task state 8,
// quit pending) long before the client's 60-s kill, and the resumed task
// starts a new process that continues from the checkpoint.
TEST_F(ClientJob, SuspendedJobQuitsAndResumesFromItsCheckpoint)
{
  boinc_job job = range_job();
  run_both(job, interruption::suspend);
  if (skipped_without_the_sieve())
    return;
  expect_finished_like_standalone(job);
  EXPECT_EQ(record.log_lines_with("exited, status 0, task state 8").size(), 1u) << summary(record);
  expect_resumed_from_a_checkpoint();
  expect_fraction_done_grows();
}

TEST_F(ClientJob, RestartedClientResumesFromTheCheckpoint)
{
  boinc_job job = range_job();
  run_both(job, interruption::client_restart);
  if (skipped_without_the_sieve())
    return;
  expect_finished_like_standalone(job);
  EXPECT_EQ(record.log_lines_with("task_state=QUIT_PENDING for " + boinc_result_name + " from request_exit()").size(),
            1u)
      << summary(record);
  expect_resumed_from_a_checkpoint();
  expect_fraction_done_grows();
}

// A range whose survivors cannot be written has not ended: the job is a
// compute error, not a success whose output is missing. A missing directory
// ends it at the start.
TEST_F(ClientJob, UnwritableSurvivorsEndAsComputeError)
{
  ASSERT_NO_FATAL_FAILURE(run_to_compute_error("-p 1000000 -P 2000000 -o gone/survivors.txt",
                                               {{"sieve.txt", sieve_physical, abc_both_signs(1000, 1100)}}));
  expect_in_slot_file("kelvarin.log", " ERROR: Failed to open output file `gone/survivors.txt'.\n");
}

// Under a client the program tests its path before the first range: a
// broken kernel (the test hook) ends the task as a compute error, the
// reason in the stderr.txt that the client uploads, and no result.
TEST_F(ClientJob, FailedSelfTestEndsAsComputeError)
{
  ASSERT_NO_FATAL_FAILURE(run_to_compute_error("-p 1000000 -P 2000000 --self-test-fault",
                                               {{"sieve.txt", sieve_physical, abc_both_signs(1000, 1100)}}));
  EXPECT_EQ(record.app_starts, 1) << summary(record);
  expect_in_slot_file("stderr.txt", "Self-test FAILED: the ");
  expect_in_slot_file("kelvarin.log", " ERROR: Self-test failed: this host's results cannot be trusted.\n");
  EXPECT_EQ(files_in(record.project_dir).count(factors_physical), 0u);
}

// Four threads, as a multi-threaded app version asks for them: it declares
// <avg_ncpus>4</avg_ncpus>, and either adds --nthreads 4 to the command line
// or leaves the count to <ncpus> of init_data.xml. Suspends leave the app in
// memory. The range of range_job, some 6 s in four threads, with saves every
// second: at the 2-s period a run that fast saw only two checkpoints. The
// standalone run that the results must equal runs in one thread.
static boinc_job four_thread_job(bool nthreads_option)
{
  boinc_job job = range_job();
  job.avg_ncpus = 4;
  job.version_command_line = nthreads_option ? "--nthreads 4" : "";
  job.leave_in_memory = true;
  job.checkpoint_period = 1;
  return job;
}

class ClientThreads : public ClientJob, public ::testing::WithParamInterface<bool> {
protected:
  // The four workers, the main thread and BOINC's timer thread.
  void expect_four_workers()
  {
    EXPECT_NE(slot_file("init_data.xml").find("<ncpus>4.000000</ncpus>"), std::string::npos);
    EXPECT_EQ(record.most_app_threads, 6) << summary(record);
  }
};

TEST_P(ClientThreads, RunToTheEndLikeOneThreadStandalone)
{
  boinc_job job = four_thread_job(GetParam());
  run_both(job, interruption::none);
  expect_finished_like_standalone(job);
  expect_checkpoints_at_the_period(job);
  expect_fraction_done_grows();
  expect_four_workers();
  EXPECT_EQ(record.app_starts, 1);
}

// Suspended in memory, the process stays and its threads stop at once and
// take no CPU time; resumed, the same process goes on to the end.
TEST_P(ClientThreads, SuspendedInMemoryUseNoCpuAndGoOnWhenResumed)
{
  boinc_job job = four_thread_job(GetParam());
  run_both(job, interruption::suspend_in_memory);
  expect_finished_like_standalone(job);
  ASSERT_GE(record.suspended_cpu_before, 0) << summary(record);
  // The suspend reaches the app at the client's next round (within its
  // one-second loop) and its workers at the app's next tenth-second timer
  // tick: four workers at full speed for that long take at most some 4.4
  // CPU seconds (measured: 0.2 to 1.2 on a loaded machine), and a loaded
  // machine only gives them less. Workers that go on through a suspend
  // work until the windows they can take run out, at some 18 CPU seconds
  // of the app: 15 seconds after a suspend at 3 (measured), 8 or more
  // after one as late as 10.
  EXPECT_LT(record.suspended_cpu_before - record.suspend_requested_cpu, 6.0)
      << "the workers went on for " << record.suspended_cpu_before - record.suspend_requested_cpu
      << " CPU seconds after the suspend request";
  // The watch lasts while a busy thread of the test gets a CPU second; each
  // of four running workers of the same priority would get about as much,
  // some 4 s in all, on an idle machine or a loaded one. Suspended, the
  // app's threads only wake for microseconds: a few milliseconds in all.
  ASSERT_GE(record.suspended_watch, 1.0) << summary(record);
  EXPECT_LT(record.suspended_cpu_after - record.suspended_cpu_before, 0.2)
      << "CPU seconds while suspended: " << record.suspended_cpu_before << " then "
      << record.suspended_cpu_after << ", while a busy thread got " << record.suspended_watch;
  printf("CPU seconds of the app: %.3f at the suspend request, %.3f settled, then %.3f while a busy thread got "
         "%.2f (%.1f s)\n",
         record.suspend_requested_cpu, record.suspended_cpu_before, record.suspended_cpu_after, record.suspended_watch,
         record.suspended_watch_wall);
  EXPECT_EQ(record.app_starts, 1) << summary(record);
  EXPECT_EQ(record.log_lines_with("task_state=SUSPENDED for " + boinc_result_name).size(), 1u) << summary(record);
  expect_four_workers();
  expect_fraction_done_grows();
}

TEST_P(ClientThreads, RestartedClientResumesFromTheCheckpoint)
{
  boinc_job job = four_thread_job(GetParam());
  run_both(job, interruption::client_restart);
  expect_finished_like_standalone(job);
  expect_resumed_from_a_checkpoint();
  expect_four_workers();
  expect_fraction_done_grows();
}

INSTANTIATE_TEST_SUITE_P(FourThreads, ClientThreads, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &param_info) {
                           return std::string(param_info.param ? "NthreadsOption" : "NcpusOfInitData");
                         });
