#include "app/instance_lock.h"

#include <app_ipc.h>
#include <boinc_api.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/messages.h"
#include "base/file_names.h"
#include "base/program.h"
#include "base/settings.h"

// The library itself runs standalone exactly when this file is missing
// from the working directory.
static bool under_boinc_client()
{
  return access("init_data.xml", F_OK) == 0;
}

// Whether boinc_init took BOINC's lock file, and boinc_finish would leave
// its finish file.
static bool boinc_main_program;

void start_boinc()
{
  BOINC_OPTIONS options;
  boinc_options_defaults(options);
  boinc_main_program = under_boinc_client();
  options.main_program = boinc_main_program ? 1 : 0;
  boinc_init_options(&options);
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
  struct flock whole = {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (fcntl(fd, F_SETLK, &whole) == 0)
    return;
  if (errno == EACCES || errno == EAGAIN)
    error("Another instance with these file names runs in this directory (`%s' is locked).", name);
  error("Cannot lock `%s'.", name);
}
