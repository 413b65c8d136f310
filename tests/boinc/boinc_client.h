// Running a program as a real job of the BOINC client, with no project
// server and no network: a fresh data directory holds an anonymous-platform
// project with one workunit and one result, the client runs it in a
// loopback-only network namespace, and boinccmd watches and steers it.
//
// Every process started here is also ended here, by its own id, before
// run_boinc_job returns (and the client is killed by the kernel should the
// test process itself die first).
#pragma once

#include <string>
#include <vector>

// A file of the workunit: the project directory holds it under its physical
// name, and the slot's link file of the logical name points there.
struct job_input {
  std::string logical;
  std::string physical;
  std::string content;
};

// A file of the result: the program opens the logical name and writes,
// through the slot's link file, to the physical name in the project directory.
struct job_output {
  std::string logical;
  std::string physical;
};

struct boinc_job {
  std::string program;              // executable, copied into the project directory
  std::string command_line;         // the workunit's command line
  std::vector<job_input> inputs;
  std::vector<job_output> outputs;
  int checkpoint_period = 2;        // seconds; the client's disk_interval
  int time_bound = 240;             // seconds for the whole job, interruptions included
  // A multi-threaded app version: the CPUs it declares (<avg_ncpus>, which
  // the client passes on as <ncpus> in init_data.xml; 0: none) and what it
  // adds to the command line (<cmdline>).
  double avg_ncpus = 0;
  std::string version_command_line;
  bool leave_in_memory = false;     // a suspended app stays in memory
  // How the watched file begins while the program has saved no progress
  // (its checkpoint at the range's start): an interruption waits for a
  // version that begins otherwise. A job that the client runs at idle
  // priority on a loaded host may save its start several times over.
  std::string unstarted_checkpoint;
  // A deployment's own app_info.xml in place of the one written for
  // `program`, the files it names (source path, name in the project
  // directory), and the result's platform and plan class, which pick the
  // app version (platform "": this host's).
  std::string app_info;
  std::vector<std::pair<std::string, std::string>> app_files;
  std::string platform;
  std::string plan_class;
  // The host has no BOINC application libraries, libstdc++ or libgcc_s:
  // the client runs in a mount namespace of its own with /dev/null bound
  // over each of them (32- and 64-bit), and takes its own copies of those
  // it needs through the loader's --library-path, which its children do
  // not inherit.
  bool hide_runtime = false;
};

enum class interruption {
  none,
  // Each comes after the first checkpoint that shows progress.
  suspend,          // suspend, wait for the app to quit, resume
  suspend_in_memory,   // (leave_in_memory) suspend, watch the suspended app's CPU time
                       // against a busy thread's, resume
  client_restart,   // stop the client, then start it again
};

// One look at the task through boinccmd --get_tasks.
struct task_sample {
  double seconds = 0;          // since the first start of the client
  std::string state;           // "downloaded", "uploading", "compute error", ...
  std::string active_state;    // "EXECUTING", "QUIT_PENDING", "UNINITIALIZED", ...
  double fraction_done = -1;   // -1: not shown
  int exit_status = -1;        // -1: not shown
  int run = 0;                 // client starts plus app processes so far
};

struct job_record {
  std::string failure;             // what went wrong in driving the job; "" when nothing did

  std::string data_dir;            // the client's data directory
  std::string project_dir;         // where the executable, inputs and outputs are
  std::string kept_slot_dir;       // hard links to every file seen in slots/0

  bool finished = false;           // the task reached a final state within the bound
  std::string final_state;         // its last "state"
  int exit_status = -1;            // the app's exit status as the client recorded it

  std::vector<task_sample> samples;
  std::vector<std::string> client_log;    // every line of every client session
  std::vector<double> checkpoint_seen;    // when each "[checkpoint]" line appeared
  std::vector<std::string> checkpoint_versions;   // distinct contents of the watched file
  int app_starts = 0;              // processes the client forked for the task
  int most_app_threads = 0;        // the most threads seen in one app process

  // Suspended in memory: the app's CPU seconds (all its threads) at the
  // start and the end of a watch, begun once its CPU time had stopped
  // growing (-1: not watched). The watch lasted `suspended_watch` CPU
  // seconds of a busy thread of the test, which each of the app's threads
  // would have got too had it run (`suspended_watch_wall` seconds of the
  // clock).
  double suspend_requested_cpu = -1;   // the app's CPU seconds when the suspend was requested
  double suspended_cpu_before = -1, suspended_cpu_after = -1;
  double suspended_watch = 0, suspended_watch_wall = 0;

  // Moments, in seconds since the first start of the client (-1: never).
  double interrupted_at = -1;      // suspend requested, or client asked to quit
  double app_gone_at = -1;         // the app process had exited after that
  double resumed_at = -1;          // resume requested, or client started again
  double ended_at = -1;            // final state seen

  int checkpoint_lines() const;
  // The lines of the client log that contain text.
  std::vector<std::string> log_lines_with(const std::string &text) const;
};

// Builds the data directory under dir, runs the job to its end with the
// interruption, stops everything and returns what it saw. watched_file names
// a file of the slot whose successive contents are recorded (for example the
// program's checkpoint file); "" for none.
job_record run_boinc_job(const boinc_job &job, interruption how, const std::string &dir,
                         const std::string &watched_file = "");

// The result's and workunit's names, and the project's URL, as the data
// directory declares them (for boinccmd --task).
inline const std::string boinc_project_url = "http://127.0.0.1/kelvarin/";
inline const std::string boinc_project_dir_name = "127.0.0.1_kelvarin";
inline const std::string boinc_result_name = "kelvarin_wu_0";
