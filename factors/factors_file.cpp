#include "factors/factors_file.h"

#include <boinc_api.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/files.h"
#include "base/messages.h"
#include "base/settings.h"

// Lines appended, and the file created or found empty, since the last sync.
static bool lines_unsynced, name_unsynced;

// Writes text at the end of the file; returns how much of it was written
// (all of it unless a write failed).
static size_t write_all(int fd, const char *text, size_t length)
{
  size_t done = 0;
  while (done < length) {
    ssize_t written = write(fd, text + done, length - done);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      break;
    done += static_cast<size_t>(written);
  }
  return done;
}

// The file of `size` bytes must end in a line feed before a line is added.
// A short unterminated end is what is left of a line whose write failed:
// it is removed (its factor was not saved by any checkpoint, so the sieve
// finds it again). A longer one is not ours and only gets its line feed.
// Returns the size after the repair.
static off_t end_with_line_feed(int fd, off_t size)
{
  char tail[longest_factors_line];
  off_t from = size > longest_factors_line ? size - longest_factors_line : 0;
  ssize_t got = size == 0 ? 0 : pread(fd, tail, static_cast<size_t>(size - from), from);
  if (got < 0 || got != size - from)
    error("Could not read factors file `%s'.", factors_file);
  if (got == 0 || tail[got - 1] == '\n')
    return size;

  const char *last_feed = static_cast<const char *>(memrchr(tail, '\n', static_cast<size_t>(got)));
  if (last_feed == nullptr && from > 0) {
    if (write_all(fd, "\n", 1) != 1)
      error("Could not write to factors file `%s'.", factors_file);
    warning("Factors file `%s' did not end in a line feed; added one.", factors_file);
    return size + 1;
  }
  off_t cut_at = last_feed == nullptr ? 0 : from + (last_feed - tail) + 1;
  if (ftruncate(fd, cut_at) != 0)
    error("Could not write to factors file `%s'.", factors_file);
  int cut_length = static_cast<int>(size - cut_at);
  warning("Removed a cut line from the end of factors file `%s': %.*s", factors_file, cut_length,
          tail + (cut_at - from));
  return cut_at;
}

void append_to_factors_file(const char *line)
{
  // BOINC must not quit the program halfway through the line.
  boinc_begin_critical_section();
  // Plain descriptor writes: a stream would write what is left of its
  // buffer at exit, after the line had been taken back.
  int fd = open(factors_file, O_RDWR | O_APPEND | O_CREAT, 0666);
  if (fd < 0)
    error("Failed to open %sput file `%s'.", "out", factors_file);
  off_t size = lseek(fd, 0, SEEK_END);
  if (size < 0)
    error("Could not read factors file `%s'.", factors_file);
  name_unsynced = name_unsynced || size == 0;
  size = end_with_line_feed(fd, size);
  size_t length = strlen(line), written = write_all(fd, line, length);
  if (written != length) {
    // On disk whole or not at all: the sieve goes no further, and the run
    // that resumes from the last checkpoint finds the factor again.
    if (written > 0 && ftruncate(fd, size) != 0)
      warning("Factors file `%s' ends in a cut line; the next run that appends removes it.", factors_file);
    error("Could not write to factors file `%s'.", factors_file);
  }
  lines_unsynced = true;
  if (close(fd) != 0)
    warning("Problem closing file `%s'.", factors_file);
  boinc_end_critical_section();
}

bool sync_factors_file()
{
  if (!lines_unsynced)
    return true;
  int fd = open(factors_file, O_RDONLY);
  bool synced = fd >= 0 && fsync(fd) == 0;
  if (fd >= 0)
    close(fd);
  if (!synced) {
    warning("Could not sync factors file `%s'.", factors_file);
    return false;
  }
  if (name_unsynced)
    sync_directory_of(factors_file);
  lines_unsynced = name_unsynced = false;
  return true;
}
