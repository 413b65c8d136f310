#include "app/instance_lock.h"

#include <app_ipc.h>
#include <boinc_api.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/messages.h"
#include "base/file_names.h"
#include "base/program.h"
#include "base/settings.h"

// The library itself runs standalone exactly when this file is missing
// from the working directory.
bool under_boinc_client()
{
  return access("init_data.xml", F_OK) == 0;
}

// Whether boinc_init took BOINC's lock file, and boinc_finish would leave
// its finish file.
static bool boinc_main_program;

bool boinc_started = false;

void start_boinc()
{
  boinc_started = true;
  BOINC_OPTIONS options;
  boinc_options_defaults(options);
  boinc_main_program = under_boinc_client();
  options.main_program = boinc_main_program ? 1 : 0;
  boinc_init_options(&options);
  messages_to_stderr = boinc_main_program ? 1 : 0;
}

void finish_boinc(int status)
{
  // boinc_finish waits 2 s so that its timer thread can pass the end on to
  // the client. Without a client nobody listens: the same line, files and
  // status, without the wait.
  if (!boinc_is_standalone())
    boinc_finish(status);
  char prefix[256];
  fprintf(stderr, "%s called boinc_finish(%d)\n", boinc_msg_prefix(prefix, sizeof prefix), status);
  if (boinc_main_program) {
    if (FILE *finished = fopen(BOINC_FINISH_CALLED_FILE, "w")) {
      fprintf(finished, "%d\n", status);
      fclose(finished);
    }
    unlink(LOCKFILE);
  }
  fflush(nullptr);
  exit(status);
}

const char *lock_file;

// Ends the run when another process holds a lock on the bytes of the open
// file fd from `start` on (all of them for a length of 0).
static void lock_or_end(int fd, off_t start, off_t length, const char *name)
{
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  if (fcntl(fd, F_SETLK, &lock) == 0)
    return;
  if (errno == EACCES || errno == EAGAIN)
    error("Another instance with these file names runs in this directory (`%s' is locked).", name);
  error("Cannot lock `%s'.", name);
}

void lock_instance()
{
  char *default_name = default_file_name(program_name, "lock", uid);
  lock_file = resolve_file_name(default_name);
  free(default_name);
  const char *name = lock_file;
  // Never closed: closing any descriptor of the file would drop the lock.
  // The kernel drops it when the process ends, however it ends, so a
  // killed run leaves nothing that stops the next one.
  int fd = open(name, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0)
    error("Failed to open output file `%s'.", name);
  lock_or_end(fd, 0, 0, name);
}

// The byte of a file's name in its directory's lock file: an FNV-1a hash
// over 2^40 places, so that two names in one directory share one with a
// chance of about 2^-40. Byte 0 stays free.
static off_t name_byte(const std::string &name)
{
  uint64_t hash = UINT64_C(14695981039346656037);
  for (unsigned char c : name)
    hash = (hash ^ c) * UINT64_C(1099511628211);
  return static_cast<off_t>(1 + (hash & ((UINT64_C(1) << 40) - 1)));
}

void lock_written_files()
{
  if (under_boinc_client())
    return;
  for (const char *name : {factors_file, output_file, checkpoint_file}) {
    if (name == nullptr)
      continue;
    std::string path(name);
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string lock_name = dir + program_name + "-files.lock";
    // Never closed, as the instance's lock file.
    int fd = open(lock_name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
      error("Failed to open output file `%s'.", lock_name.c_str());
    lock_or_end(fd, name_byte(path.substr(dir.size())), 1, name);
  }
}
