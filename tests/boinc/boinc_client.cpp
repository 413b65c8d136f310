#include "tests/boinc/boinc_client.h"

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "tests/boinc/data_dir.h"
#include "tests/support/files.h"
#include "tests/support/program.h"

namespace fs = std::filesystem;

// How often the job is looked at, and how long the steps may take. The app
// is told to quit through shared memory and acts on it within a second of
// CPU time, however long a loaded machine makes that second; the client
// kills an app that has not quit after 60 s, so a quit that takes longer
// than quit_bound, kept below that, means the app held BOINC's critical
// section. The bounds only end a job that has gone wrong: a job that goes
// right never waits for them.
static constexpr useconds_t poll_interval_us = 250000;
static constexpr double quit_bound = 45;
static_assert(quit_bound < 60, "the client's kill must not pass for a quit");
static constexpr double client_start_bound = 60;
static constexpr double client_exit_bound = 40;

// The CPU seconds that a busy thread of this process gets, as the measure of
// a watch of the suspended app in place of wall-clock seconds. The app runs
// at the priority of this process (the client starts it with
// --no_priority_change) and the scheduler shares the CPUs fairly among
// runnable threads of one priority: over a stretch in which this thread got
// a CPU second, each of the app's workers, had it run, would have got about
// as much, on an idle machine or a loaded one, on 2 cores or 15. A
// suspended app takes almost none over any stretch: its threads wake some
// hundred times a second for a few microseconds each.
struct cpu_reference {
  std::atomic<bool> stop{false};
  std::thread spinner;
  clockid_t clock = CLOCK_THREAD_CPUTIME_ID;
  bool measured = false;   // the spinner's own clock was found

  cpu_reference() : spinner([this] {
    while (!stop.load(std::memory_order_relaxed)) {
    }
  })
  {
    measured = pthread_getcpuclockid(spinner.native_handle(), &clock) == 0;
  }
  ~cpu_reference()
  {
    stop.store(true);
    spinner.join();
  }
  double seconds() const
  {
    struct timespec t;
    clock_gettime(clock, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
  }
};

// Suspended in memory: the app has acted on the suspend once, over a
// stretch of settle_reference CPU seconds of the reference, it took less
// than settle_most (running, its four workers would take some four times
// the stretch); the watch then lasts watch_reference CPU seconds of the
// reference (in which four running workers take some 4 s; the test's bound
// lies far below that and far above the suspended app's few milliseconds).
// An app that has not settled by settle_bound reference seconds kept
// running.
static constexpr double settle_reference = 0.25;
static constexpr double settle_most = 0.05;
static constexpr double settle_bound = 10;
static constexpr double watch_reference = 1;

// Counts over all client sessions of the job, because a restarted client's lines are appended to
// the same `client_log`.
int job_record::checkpoint_lines() const
{
  return static_cast<int>(log_lines_with("[checkpoint] result " + boinc_result_name + " checkpointed").size());
}

std::vector<std::string> job_record::log_lines_with(const std::string &text) const
{
  std::vector<std::string> found;
  for (const std::string &line : client_log)
    if (line.find(text) != std::string::npos)
      found.push_back(line);
  return found;
}

// The monotonic clock keeps bounds and recorded moments right when the system's wall clock is set
// during a job. Its zero point is arbitrary, so just differences mean anything.
static double now_seconds()
{
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

// CPU seconds (user and system, all threads) of a process; -1 when it is gone.
static double process_cpu_seconds(pid_t pid)
{
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The second field is the program's name in parentheses, which may itself hold spaces or a ')'.
  // Searching from the end finds the true close; two characters further on, field 3 begins, which
  // is why the loop below counts from 3.
  size_t end = stat.rfind(')');
  if (end == std::string::npos)
    return -1;
  std::stringstream fields(stat.substr(end + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  for (int i = 3; i <= 15 && fields >> field; i++) {   // fields 14 and 15: utime, stime
    if (i == 14)
      user = std::stoull(field);
    if (i == 15)
      system = std::stoull(field);
  }
  // Both fields are in clock ticks: at 100 ticks per second, user 230 and system 20 give 2.5 s.
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Gives 0 when the status text has no "Threads:" line, for instance because the process has gone;
// the running maximum in `poll` is then unaffected.
static int process_threads(pid_t pid)
{
  std::stringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Threads:", 0) == 0)
      return atoi(line.c_str() + 8);
  return 0;
}

// Searches as a shell would, first match wins, except that empty PATH entries are skipped instead
// of meaning the current directory. An empty result means not found.
static std::string find_in_path(const std::string &name)
{
  const char *path = getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0)
      return dir + "/" + name;
  return "";
}

// A network namespace of this process's own with only the loopback device,
// up: the client and boinccmd, started from here, meet on 127.0.0.1 and
// nothing else. Needs root. Entered once; later jobs of the process share it.
static std::string enter_loopback_namespace()
{
  // A static initialiser runs once per process, so a second job neither unshares again nor loses
  // the first namespace. A failure is kept as well and is returned to every later job. Children
  // forked afterwards inherit the namespace.
  static std::string outcome = [] {
    if (unshare(CLONE_NEWNET) != 0)
      return std::string("cannot make a network namespace (root is needed): ") + strerror(errno);
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    struct ifreq lo {};
    strcpy(lo.ifr_name, "lo");
    // The present flags are read first so that setting IFF_UP keeps the others as they are.
    bool up = sock >= 0 && ioctl(sock, SIOCGIFFLAGS, &lo) == 0;
    lo.ifr_flags |= IFF_UP;
    up = up && ioctl(sock, SIOCSIFFLAGS, &lo) == 0;
    if (sock >= 0)
      close(sock);
    return up ? std::string() : std::string("cannot bring up lo: ") + strerror(errno);
  }();
  return outcome;
}

// A port nobody listens on in this namespace.
static int free_port()
{
  int sock = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in address {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = -1;
  // The port field is still zero, which makes the kernel choose a free port; getsockname then
  // tells which. The socket is closed before returning so that the client can bind the port
  // itself. Any failed step leaves -1.
  if (sock >= 0 && bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
      getsockname(sock, reinterpret_cast<sockaddr *>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  if (sock >= 0)
    close(sock);
  return port;
}

// The C++ runtime and BOINC's libraries of a Debian host, 64- and 32-bit:
// what a volunteer's host may lack.
static const char *const runtime_libraries[] = {
  "/usr/lib/x86_64-linux-gnu/libboinc_api.so.7", "/usr/lib/x86_64-linux-gnu/libboinc.so.7",
  "/usr/lib/x86_64-linux-gnu/libstdc++.so.6",    "/lib/x86_64-linux-gnu/libgcc_s.so.1",
  "/usr/lib/i386-linux-gnu/libboinc_api.so.7",   "/usr/lib/i386-linux-gnu/libboinc.so.7",
  "/usr/lib/i386-linux-gnu/libstdc++.so.6",      "/lib/i386-linux-gnu/libgcc_s.so.1",
};
// Those the 64-bit client itself loads.
static const char *const client_libraries[] = {
  "/usr/lib/x86_64-linux-gnu/libboinc.so.7", "/usr/lib/x86_64-linux-gnu/libstdc++.so.6",
  "/lib/x86_64-linux-gnu/libgcc_s.so.1",
};
static const char client_loader[] = "/lib64/ld-linux-x86-64.so.2";

// Copies of the client's libraries under their sonames, made before any is
// hidden. "" when one is missing.
static std::string copy_client_libraries(const std::string &dir)
{
  fs::create_directories(dir);
  for (const char *library : client_libraries) {
    std::error_code failed;
    fs::copy_file(fs::canonical(library, failed), dir + "/" + fs::path(library).filename().string(),
                  fs::copy_options::overwrite_existing, failed);
    if (failed)
      return "";
  }
  return dir;
}

// In the client's child process: a mount namespace of its own in which
// /dev/null lies over every runtime library (over the file a link names,
// so that every name of it is hidden). False when that cannot be made.
static bool hide_runtime_libraries()
{
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return false;
  for (const char *library : runtime_libraries) {
    std::error_code missing;
    fs::path real = fs::canonical(library, missing);
    if (missing)
      continue;
    if (mount("/dev/null", real.c_str(), nullptr, MS_BIND, nullptr) != 0)
      return false;
  }
  return true;
}

namespace {

struct client_session {
  // -1 while no client is running. It is reset as soon as the process has been reaped, so a pid
  // the kernel may have given to another process is not signalled.
  pid_t pid = -1;
  int status = 0;
};

// Everything one job needs while it runs.
struct job_driver {
  const boinc_job &job;
  job_record &record;
  std::string boinc, boinccmd, password, output_path, watched_file;
  std::string client_library_dir;   // hide_runtime: the client's own copies
  int port = -1;
  double start = 0;
  client_session client;
  // In the order the client forked them: the last one is the current app process, the earlier ones
  // belong to runs before an interruption.
  std::vector<pid_t> app_pids;
  // Offset just past the last complete line taken from the client's output file. It stays valid
  // across a client restart because the file is opened for appending.
  size_t log_bytes_read = 0;
  int runs = 0;   // client starts plus app processes

  job_driver(const boinc_job &j, job_record &r) : job(j), record(r) {}
  ~job_driver() { end_everything(); }

  double elapsed() const { return now_seconds() - start; }

  bool start_client()
  {
    int out = open(output_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    std::string port_text = std::to_string(port);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
      // The kernel kills the client if the test dies first; its app then
      // quits on its own once the client's heartbeat stops.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent)
        _exit(127);
      int null_fd = open("/dev/null", O_RDONLY);
      dup2(null_fd, STDIN_FILENO);
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
      if (job.hide_runtime) {
        if (!hide_runtime_libraries())
          _exit(126);
        execl(client_loader, client_loader, "--library-path", client_library_dir.c_str(), boinc.c_str(),
              "--dir", record.data_dir.c_str(), "--no_gpus", "--skip_cpu_benchmarks", "--no_priority_change",
              "--gui_rpc_port", port_text.c_str(), static_cast<char *>(nullptr));
        _exit(127);
      }
      execl(boinc.c_str(), boinc.c_str(), "--dir", record.data_dir.c_str(), "--no_gpus",
            "--skip_cpu_benchmarks", "--no_priority_change", "--gui_rpc_port", port_text.c_str(),
            static_cast<char *>(nullptr));
      _exit(127);
    }
    close(out);
    if (pid < 0)
      return false;
    client.pid = pid;
    runs++;
    // The client writes its RPC password at start; commands need it.
    double deadline = now_seconds() + client_start_bound;
    while (now_seconds() < deadline) {
      password = read_file(record.data_dir + "/gui_rpc_auth.cfg");
      while (!password.empty() && (password.back() == '\n' || password.back() == '\r'))
        password.pop_back();
      if (!password.empty() && command({"--get_tasks"}).find("== Tasks ==") != std::string::npos)
        return true;
      if (!client_alive())
        return false;
      usleep(poll_interval_us);
    }
    return false;
  }

  // Also reaps: the call that finds the client gone collects its status and forgets the pid. Later
  // calls return false without waiting on it again.
  bool client_alive()
  {
    if (client.pid < 0)
      return false;
    if (waitpid(client.pid, &client.status, WNOHANG) == client.pid) {
      client.pid = -1;
      return false;
    }
    return true;
  }

  // Blocks until boinccmd ends, with a limit of 20 s, so one polling round can last much longer
  // than the poll interval. Errors come back as text in the output and callers look for the lines
  // they need.
  std::string command(const std::vector<std::string> &args)
  {
    std::vector<std::string> full = {"--host", "127.0.0.1:" + std::to_string(port), "--passwd", password};
    full.insert(full.end(), args.begin(), args.end());
    program_options options;
    options.timeout_seconds = 20;
    options.merge_stderr = true;   // "can't connect" while the client stops
    return run_program(boinccmd, record.data_dir, full, options).out;
  }

  // Asks the client to quit, then insists: SIGTERM, SIGKILL, each to its pid.
  void stop_client()
  {
    // The start value of -100 makes the first round send a quit at once; after that it is repeated
    // when more than 5 s have passed, as a request may find the client unable to answer.
    double begin = now_seconds(), last_quit = -100;
    while (client_alive() && now_seconds() - begin < client_exit_bound) {
      if (now_seconds() - last_quit > 5) {
        command({"--quit"});
        last_quit = now_seconds();
      }
      // The app may still write its files while it is quitting, so the slot is linked during the
      // wait too.
      keep_slot_files();
      usleep(poll_interval_us);
    }
    if (client_alive()) {
      record.failure += "the client did not quit when asked; ";
      kill(client.pid, SIGTERM);
      for (int i = 0; i < 60 && client_alive(); i++)
        usleep(poll_interval_us);
    }
    if (client_alive()) {
      kill(client.pid, SIGKILL);
      waitpid(client.pid, &client.status, 0);
      client.pid = -1;
    }
    // Read after the exit, to catch the lines the client wrote while shutting down.
    read_log();
  }

  // An app process that is still ours: alive, and working in our slots.
  bool app_alive(pid_t pid) const
  {
    // Signal 0 delivers nothing and just tests that the pid exists. Since a pid can be reused, the
    // working directory must also lie under this job's slots before the process is taken for the
    // app, and possibly killed.
    if (kill(pid, 0) != 0)
      return false;
    std::error_code failed;
    fs::path cwd = fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd", failed);
    return !failed && cwd.string().rfind(record.data_dir + "/slots/", 0) == 0;
  }

  void end_everything()
  {
    // Repeating the call is harmless here: once the client has been reaped its pid is -1 and this
    // step is skipped.
    if (client.pid > 0)
      stop_client();
    for (pid_t pid : app_pids) {
      if (!app_alive(pid))
        continue;
      // The client is gone; the app would quit by itself for want of a
      // heartbeat, but nothing may outlive the test.
      for (int i = 0; i < 40 && app_alive(pid); i++)
        usleep(poll_interval_us);
      if (app_alive(pid)) {
        record.failure += "app process " + std::to_string(pid) + " outlived the client; ";
        kill(pid, SIGKILL);
      }
    }
  }

  void read_log()
  {
    std::string text = read_file(output_path);
    // Input is taken up to the last newline; a line still being written waits for the next call.
    // With "a\nbc" the newline is at 1, two bytes are consumed and "bc" is left.
    size_t end = text.rfind('\n');
    if (end == std::string::npos || end + 1 <= log_bytes_read)
      return;
    std::stringstream lines(text.substr(log_bytes_read, end + 1 - log_bytes_read));
    log_bytes_read = end + 1;
    static const std::string forked = "ACTIVE_TASK::start(): forked process: pid ";
    static const std::string checkpointed = "[checkpoint] result " + boinc_result_name + " checkpointed";
    std::string line;
    while (std::getline(lines, line)) {
      record.client_log.push_back(line);
      if (size_t at = line.find(forked); at != std::string::npos) {
        app_pids.push_back(static_cast<pid_t>(atoi(line.c_str() + at + forked.size())));
        record.app_starts++;
        runs++;
      }
      if (line.find(checkpointed) != std::string::npos)
        record.checkpoint_seen.push_back(elapsed());
    }
  }

  // The client empties a slot as soon as its task is done; hard links keep
  // every file the app wrote there (the program appends to and rewrites its
  // files in place, so a link sees all later writes too).
  void keep_slot_files()
  {
    std::error_code failed;
    fs::path slot = record.data_dir + "/slots/0";
    // With the error code, a slot directory that does not exist yet gives an empty loop instead of
    // an exception.
    for (const fs::directory_entry &entry : fs::directory_iterator(slot, failed)) {
      if (!entry.is_regular_file(failed))
        continue;
      fs::path kept = fs::path(record.kept_slot_dir) / entry.path().filename();
      struct stat seen, have;
      if (stat(entry.path().c_str(), &seen) != 0)
        continue;
      // The same inode means the link already exists. A different one means the name now belongs
      // to a new file, so the old link is removed first, because link() refuses an existing name,
      // and the newest file is kept.
      if (stat(kept.c_str(), &have) == 0 && have.st_ino == seen.st_ino)
        continue;
      unlink(kept.c_str());
      link(entry.path().c_str(), kept.c_str());
    }
    if (!watched_file.empty()) {
      std::string content = read_file(slot.string() + "/" + watched_file);
      // Compared with the latest entry alone: contents A, A, B, A are recorded as A, B, A.
      if (!content.empty() && (record.checkpoint_versions.empty() || record.checkpoint_versions.back() != content))
        record.checkpoint_versions.push_back(content);
    }
  }

  task_sample look()
  {
    task_sample sample;
    sample.seconds = elapsed();
    sample.run = runs;
    std::stringstream lines(command({"--get_tasks"}));
    std::string line;
    while (std::getline(lines, line)) {
      // Lines look like "   fraction done: 0.5": the key runs from the first non-blank (3) to the
      // colon (16), and the value starts two characters after the colon. Lines without ": ", such
      // as the heading, are skipped. If the command failed, the state stays empty and `poll` does
      // not store the sample.
      size_t first = line.find_first_not_of(' ');
      size_t colon = line.find(": ");
      if (first == std::string::npos || colon == std::string::npos)
        continue;
      std::string key = line.substr(first, colon - first), value = line.substr(colon + 2);
      if (key == "state")
        sample.state = value;
      else if (key == "active_task_state")
        sample.active_state = value;
      else if (key == "fraction done")
        sample.fraction_done = atof(value.c_str());
      else if (key == "exit_status")
        sample.exit_status = atoi(value.c_str());
    }
    return sample;
  }

  static bool final_state(const task_sample &sample)
  {
    // "uploading" counts as an end because the job has no project server that could take the
    // outputs; waiting for more would run into the time bound.
    return sample.state == "uploading" || sample.state == "uploaded" ||
           sample.state == "compute error" || sample.state == "aborted";
  }

  // One round: the log, the slot, the task. False once the task is done.
  bool poll(task_sample &sample)
  {
    usleep(poll_interval_us);
    // The log comes first, since it supplies the pid whose threads are counted below. The slot is
    // linked before the slower boinccmd call, to lower the chance that the client empties it in
    // between.
    read_log();
    keep_slot_files();
    if (!app_pids.empty() && app_alive(app_pids.back()))
      record.most_app_threads = std::max(record.most_app_threads, process_threads(app_pids.back()));
    sample = look();
    if (!sample.state.empty())
      record.samples.push_back(sample);
    // A sample that shows no exit status (-1) does not erase one seen earlier.
    if (sample.exit_status >= 0)
      record.exit_status = sample.exit_status;
    if (final_state(sample)) {
      record.finished = true;
      record.final_state = sample.state;
      record.ended_at = sample.seconds;
      return false;
    }
    return true;
  }

  bool in_time() const { return elapsed() < job.time_bound; }

  // Polls until the task is done, or until ready() holds (then true), for
  // at most bound seconds.
  bool run_until(const std::function<bool(const task_sample &)> &ready, double bound = 1e9)
  {
    task_sample sample;
    // A false result has several causes: the task finished (`record.finished`), the client exited
    // or the job's time ran out (both add to `failure`), or just `bound` passed. The last adds no
    // text, so the caller has to report it.
    double deadline = elapsed() + bound;
    while (in_time() && elapsed() < deadline) {
      if (!client_alive()) {
        record.failure += "the client exited by itself; ";
        return false;
      }
      if (!poll(sample))
        return false;
      // With no condition given, polling goes on until the task is done or a bound is reached.
      if (ready && ready(sample))
        return true;
    }
    if (!in_time())
      record.failure += "no end within " + std::to_string(job.time_bound) + " s; ";
    return false;
  }

  bool app_running_after_checkpoint(const task_sample &sample) const
  {
    if (sample.active_state != "EXECUTING" || record.checkpoint_seen.empty())
      return false;
    if (job.unstarted_checkpoint.empty())
      return true;
    return !record.checkpoint_versions.empty() &&
           record.checkpoint_versions.back().rfind(job.unstarted_checkpoint, 0) != 0;
  }

  void drive(interruption how)
  {
    // The moments count from the client's start, not from when it first
    // answered: the app may run, and save, before a slow answer comes.
    start = now_seconds();
    if (!start_client()) {
      record.failure += "the client did not start; ";
      return;
    }
    auto after_checkpoint = [this](const task_sample &s) { return app_running_after_checkpoint(s); };

    if (how == interruption::suspend) {
      if (!run_until(after_checkpoint)) {
        record.failure += record.finished ? "the job ended before it could be suspended; " : "";
        return;
      }
      command({"--task", boinc_project_url, boinc_result_name, "suspend"});
      record.interrupted_at = elapsed();
      size_t forked = app_pids.size();
      bool gone = run_until([&](const task_sample &s) {
        return s.active_state != "EXECUTING" && s.active_state != "QUIT_PENDING" && forked == app_pids.size() &&
               !app_alive(app_pids.back());
      }, quit_bound);
      if (!gone) {
        record.failure += "the app did not quit within " + std::to_string(static_cast<int>(quit_bound)) +
                          " s of the suspend; ";
        return;
      }
      record.app_gone_at = elapsed();
      // The last checkpoint of the process that quit, which the next one
      // resumes from: it may have come after the last look at the slot.
      keep_slot_files();
      command({"--task", boinc_project_url, boinc_result_name, "resume"});
      record.resumed_at = elapsed();
    } else if (how == interruption::suspend_in_memory) {
      if (!run_until(after_checkpoint)) {
        record.failure += record.finished ? "the job ended before it could be suspended; " : "";
        return;
      }
      pid_t app = app_pids.back();
      command({"--task", boinc_project_url, boinc_result_name, "suspend"});
      record.interrupted_at = elapsed();
      record.suspend_requested_cpu = process_cpu_seconds(app);
      if (!run_until([](const task_sample &s) { return s.active_state == "SUSPENDED"; }, quit_bound)) {
        record.failure += "the client did not show the task suspended; ";
        return;
      }
      // The client shows the task suspended once it has sent the request;
      // the app acts on it at its next timer tick, its workers at their
      // next look. Stretches of the reference's CPU time, not of the clock,
      // tell when it has: a loaded machine lengthens both alike.
      cpu_reference reference;
      if (!reference.measured) {
        record.failure += "no CPU clock for the busy thread; ";
        return;
      }
      bool settled = false;
      while (!settled && reference.seconds() < settle_bound) {
        double app_before = process_cpu_seconds(app), reference_before = reference.seconds();
        while (reference.seconds() - reference_before < settle_reference)
          usleep(poll_interval_us / 10);
        double app_after = process_cpu_seconds(app);
        settled = app_after >= 0 && app_after - app_before < settle_most;
      }
      if (!settled) {
        record.failure += "the suspended app kept using CPU time; ";
        return;
      }
      double watch_begin = elapsed(), reference_begin = reference.seconds();
      record.suspended_cpu_before = process_cpu_seconds(app);
      run_until([&](const task_sample &) { return reference.seconds() - reference_begin >= watch_reference; });
      record.suspended_cpu_after = process_cpu_seconds(app);
      record.suspended_watch = reference.seconds() - reference_begin;
      record.suspended_watch_wall = elapsed() - watch_begin;
      if (record.finished || !app_alive(app)) {
        record.failure += "the suspended app did not stay; ";
        return;
      }
      command({"--task", boinc_project_url, boinc_result_name, "resume"});
      record.resumed_at = elapsed();
    } else if (how == interruption::client_restart) {
      if (!run_until(after_checkpoint)) {
        record.failure += record.finished ? "the job ended before the client could be stopped; " : "";
        return;
      }
      record.interrupted_at = elapsed();
      stop_client();
      for (int i = 0; i < 40 && !app_pids.empty() && app_alive(app_pids.back()); i++)
        usleep(poll_interval_us);
      if (!app_pids.empty() && app_alive(app_pids.back())) {
        record.failure += "the app outlived the client's quit; ";
        return;
      }
      record.app_gone_at = elapsed();
      keep_slot_files();   // the checkpoint that the next process resumes from
      if (!start_client()) {
        record.failure += "the client did not start again; ";
        return;
      }
      record.resumed_at = elapsed();
    }
    run_until(nullptr);
  }
};

}   // namespace

job_record run_boinc_job(const boinc_job &job, interruption how, const std::string &dir,
                         const std::string &watched_file)
{
  job_record record;
  record.data_dir = dir + "/boinc";
  record.project_dir = record.data_dir + "/projects/" + boinc_project_dir_name;
  record.kept_slot_dir = dir + "/kept-slot";
  fs::create_directories(record.kept_slot_dir);

  job_driver driver(job, record);
  driver.watched_file = watched_file;
  driver.output_path = dir + "/client-output.txt";
  driver.boinc = find_in_path("boinc");
  driver.boinccmd = find_in_path("boinccmd");
  if (driver.boinc.empty() || driver.boinccmd.empty()) {
    record.failure = "boinc or boinccmd is not installed (scripts/install-deps installs boinc-client)";
    return record;
  }
  record.failure = enter_loopback_namespace();
  if (!record.failure.empty())
    return record;
  driver.port = free_port();
  if (job.hide_runtime) {
    driver.client_library_dir = copy_client_libraries(dir + "/client-libraries");
    if (driver.client_library_dir.empty()) {
      record.failure = "cannot copy the client's own libraries";
      return record;
    }
  }
  write_data_dir(job, record.data_dir);
  driver.drive(how);
  driver.end_everything();
  return record;
}
