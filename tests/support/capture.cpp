/*
 * Catches output by swapping file descriptor 1, so stdio and direct writes are both caught. In
 * this process a temporary file takes the output, because a pipe that nobody drains would block
 * the body once full; for a child a pipe serves, as the parent reads while the child runs.
 */
#include "tests/support/capture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

static std::string read_all(int fd)
{
  std::string text;
  char chunk[4096];
  ssize_t got;
  while ((got = read(fd, chunk, sizeof chunk)) > 0)
    text.append(chunk, static_cast<size_t>(got));
  return text;
}

std::string capture_stdout(const std::function<void()> &body)
{
  fflush(stdout);
  FILE *sink = tmpfile();
  if (sink == nullptr)
    throw std::runtime_error("tmpfile failed");
  int saved = dup(STDOUT_FILENO);
  dup2(fileno(sink), STDOUT_FILENO);
  body();
  // Buffered text must reach the file before descriptor 1 is restored, or it would go to the real
  // output.
  fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  lseek(fileno(sink), 0, SEEK_SET);
  std::string text = read_all(fileno(sink));
  fclose(sink);
  return text;
}

child_result run_in_child(const std::function<void()> &body)
{
  fflush(stdout);
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0)
    throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0)
    throw std::runtime_error("fork failed");
  if (pid == 0) {
    close(pipe_fds[0]);
    dup2(pipe_fds[1], STDOUT_FILENO);
    close(pipe_fds[1]);
    body();
    exit(0);
  }
  // With this write end still open, read_all would never see end of file.
  close(pipe_fds[1]);
  child_result result{};
  result.out = read_all(pipe_fds[0]);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return result;
}
