/*
 * Opens and closes stdio files, and replaces a file's content by way of a temporary one.
 * open_replacement hands out a stream on the name with .new added; commit_replacement, given that
 * stream and the same name, forces the data to disk, renames, then syncs the directory.
 */
#include "base/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

int line_number = 0;

FILE *open_or_report(const char *name, const char *mode, reporter_fn report)
{
  line_number = 0;
  FILE *file = fopen(name, mode);
  if (file == nullptr && report != nullptr)
    report("Failed to open %sput file `%s'.", mode[0] == 'r' ? "in" : "out", name);
  return file;
}

void close_or_warn(FILE *file, const char *name)
{
  if (file == nullptr)
    return;
  // Read before fclose, after which the stream may not be touched.
  bool failed = ferror(file) != 0;
  if (fclose(file) != 0 || failed)
    warning("Problem closing file `%s'.", name);
}

static std::string replacement_name(const char *name)
{
  return std::string(name) + ".new";
}

void sync_directory_of(const char *name)
{
  std::string dir(name);
  size_t slash = dir.rfind('/');
  // out/a.txt gives out, /a.txt gives /, and a bare a.txt gives the current directory.
  dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

FILE *open_replacement(const char *name, reporter_fn report)
{
  line_number = 0;
  FILE *file = fopen(replacement_name(name).c_str(), "w");
  if (file == nullptr && report != nullptr)
    report("Failed to open %sput file `%s'.", "out", name);
  return file;
}

bool commit_replacement(FILE *file, const char *name)
{
  std::string temporary = replacement_name(name);
  bool written = fflush(file) == 0 && ferror(file) == 0 && fsync(fileno(file)) == 0;
  // fclose stands first so that the stream is closed even when an earlier step failed.
  written = fclose(file) == 0 && written;
  if (!written || rename(temporary.c_str(), name) != 0) {
    remove(temporary.c_str());
    warning("Problem closing file `%s'.", name);
    return false;
  }
  sync_directory_of(name);
  return true;
}
