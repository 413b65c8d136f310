/*
 * Small file-system helpers for the tests. Failing to create a directory or open a file for
 * writing throws, so a test stops at the cause, while removal and reading report nothing.
 */
#include "tests/support/files.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

std::string make_temp_dir()
{
  const char *tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kelvarin-test-XXXXXX";
  // mkdtemp replaces the six X's in place, so afterwards `pattern` itself is the new directory's
  // name.
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed for " + pattern);
  return pattern;
}

void remove_tree(const std::string &dir)
{
  // With an error_code, remove_all does not throw for a file-system error, so cleanup cannot fail
  // a test.
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

void write_file(const std::string &path, const std::string &content)
{
  std::ofstream out(path, std::ios::binary);
  out << content;
  if (!out)
    throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool file_exists(const std::string &path)
{
  return access(path.c_str(), F_OK) == 0;
}

std::string abc_both_signs(unsigned nmin, unsigned nmax)
{
  std::string text = "ABC $a*3^$a$b\n";
  for (unsigned n = nmin; n < nmax; n++)
    text += std::to_string(n) + " -1\n" + std::to_string(n) + " +1\n";
  return text;
}
