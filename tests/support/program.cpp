/*
 * Runs a program as a child process with its standard output on a pipe or pseudo-terminal, and
 * gathers that output under a deadline. start_program hands back the pid and the reading end;
 * wait_for_output and finish_program both append to the same buffer through read_some, so text
 * seen while waiting is also in the final result. finish_program comes last and once per child,
 * since it closes the descriptor and reaps the process.
 */
#include "tests/support/program.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

unsigned allowed_cpus()
{
  cpu_set_t own;
  if (sched_getaffinity(0, sizeof own, &own) != 0)
    return 1;
  return static_cast<unsigned>(CPU_COUNT(&own));
}

static double now_seconds()
{
  // The monotonic clock keeps deadlines right when the wall clock is set.
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

running_program start_program(const std::string &binary, const std::string &dir,
                              const std::vector<std::string> &args,
                              const program_options &options)
{
  int pipe_fds[2];
  if (options.terminal) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
      throw std::runtime_error("no pseudo-terminal");
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    if (slave < 0)
      throw std::runtime_error("no pseudo-terminal");
    struct termios raw;
    tcgetattr(slave, &raw);
    // Raw mode turns off output processing, which could otherwise turn "\n" into "\r\n".
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    pipe_fds[0] = master;
    pipe_fds[1] = slave;
  } else if (pipe(pipe_fds) != 0) {
    throw std::runtime_error("pipe failed");
  }
  cpu_set_t pinned;
  CPU_ZERO(&pinned);
  if (options.cpus > 0) {
    cpu_set_t own;
    sched_getaffinity(0, sizeof own, &own);
    // Takes the lowest-numbered CPUs of the caller's set: with 2, 3 and 6 allowed and cpus = 2,
    // the child gets 2 and 3.
    for (unsigned cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < options.cpus; cpu++)
      if (CPU_ISSET(cpu, &own)) {
        CPU_SET(cpu, &pinned);
        taken++;
      }
  }
  // Built before the fork, so the child allocates nothing for it. The pointers borrow from
  // `binary` and `args`, which outlive the execv; the null entry ends the list.
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(binary.c_str()));
  for (const std::string &arg : args)
    argv.push_back(const_cast<char *>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0)
    throw std::runtime_error("fork failed");
  if (pid == 0) {
    // The directory changes before execv, so a relative `binary` is looked up from `dir`.
    if (chdir(dir.c_str()) != 0)
      _exit(127);
    int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, STDIN_FILENO);
    dup2(pipe_fds[1], STDOUT_FILENO);
    if (options.merge_stderr)
      dup2(pipe_fds[1], STDERR_FILENO);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    // An ignored signal stays ignored across exec, whereas a handler would be reset to the
    // default.
    for (int sig : options.ignored_signals)
      signal(sig, SIG_IGN);
    if (options.address_space_bytes != 0) {
      rlimit limit = {options.address_space_bytes, options.address_space_bytes};
      if (setrlimit(RLIMIT_AS, &limit) != 0)
        _exit(126);
    }
    if (options.cpus > 0 && sched_setaffinity(0, sizeof pinned, &pinned) != 0)
      _exit(126);
    execv(binary.c_str(), argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and the stdio buffers inherited
    // from the test process.
    _exit(127);
  }
  // The parent must drop its copy of the writing end, or reading would never come to the end of
  // output.
  close(pipe_fds[1]);
  running_program program;
  program.pid = pid;
  program.out_fd = pipe_fds[0];
  return program;
}

// Reads what is available within the time left; false at end of output.
static bool read_some(running_program &program, double deadline)
{
  double left = deadline - now_seconds();
  if (left <= 0)
    return false;
  struct pollfd wait_for{program.out_fd, POLLIN, 0};
  // The added millisecond rounds up: with 0.0004 s left, poll waits 1 ms instead of returning at
  // once.
  if (poll(&wait_for, 1, static_cast<int>(left * 1000) + 1) <= 0)
    return true;   // nothing yet; the caller checks the deadline
  char chunk[4096];
  ssize_t got = read(program.out_fd, chunk, sizeof chunk);
  // A pipe ends with 0, a Linux pseudo-terminal whose other side is closed with an error; both
  // count as the end of output.
  if (got <= 0)
    return false;
  program.out.append(chunk, static_cast<size_t>(got));
  return true;
}

bool wait_for_output(running_program &program, const std::string &text, int timeout_seconds)
{
  double deadline = now_seconds() + timeout_seconds;
  while (program.out.find(text) == std::string::npos) {
    if (now_seconds() >= deadline || !read_some(program, deadline))
      return program.out.find(text) != std::string::npos;
  }
  return true;
}

program_result finish_program(running_program &program, int timeout_seconds)
{
  program_result result;
  double deadline = now_seconds() + timeout_seconds;
  while (now_seconds() < deadline && read_some(program, deadline)) {
  }
  if (now_seconds() >= deadline) {
    result.timed_out = true;
    // Killed before waitpid, which has no time limit of its own.
    kill(program.pid, SIGKILL);
  }
  close(program.out_fd);
  int status = 0;
  waitpid(program.pid, &status, 0);
  // An exit with status 3 gives exit_code 3 and signal 0; a death by SIGKILL gives -1 and 9.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  result.out = program.out;
  return result;
}

program_result run_program(const std::string &binary, const std::string &dir,
                           const std::vector<std::string> &args,
                           const program_options &options)
{
  running_program program = start_program(binary, dir, args, options);
  return finish_program(program, options.timeout_seconds);
}
