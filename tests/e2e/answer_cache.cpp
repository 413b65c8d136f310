/*
 * Keeps an answer as two files, the answer and the inputs it came from, and reuses it only while
 * those inputs match exactly. Lookup, computation and storing happen under one exclusive file lock
 * per name.
 */
#include "tests/e2e/answer_cache.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "tests/support/files.h"

namespace {

// Written beside and renamed, so that no reader meets half a file.
void write_whole(const std::string &path, const std::string &content)
{
  write_file(path + ".part", content);
  rename((path + ".part").c_str(), path.c_str());
}

}  // namespace

std::optional<std::string> cached_answer(const std::string &name, const std::string &inputs,
                                         const std::function<std::optional<std::string>()> &compute)
{
  if (cache_dir.empty())
    return compute();
  std::error_code ignored;
  std::filesystem::create_directories(cache_dir, ignored);
  std::string base = cache_dir + "/" + name;
  // Close-on-exec keeps programs started by compute() from inheriting the descriptor and holding
  // the lock past the close below. If open fails, the work goes on unlocked.
  int lock = open((base + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock >= 0)
    flock(lock, LOCK_EX);
  std::optional<std::string> answer;
  if (file_exists(base + ".answer") && read_file(base + ".inputs") == inputs)
    answer = read_file(base + ".answer");
  else if ((answer = compute())) {
    write_whole(base + ".answer", *answer);
    write_whole(base + ".inputs", inputs);   // last: it vouches for the answer
  }
  if (lock >= 0)
    close(lock);   // releases the lock
  return answer;
}

std::string file_identity(const std::string &path)
{
  // Zeroed first, so a file that stat cannot find gives "path 0 0.0".
  struct stat built{};
  stat(path.c_str(), &built);
  return path + " " + std::to_string(built.st_size) + " " + std::to_string(built.st_mtim.tv_sec) + "." +
         std::to_string(built.st_mtim.tv_nsec);
}
