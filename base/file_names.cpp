#include "base/file_names.h"

#include <boinc_api.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/memory.h"
#include "base/messages.h"
#include "base/settings.h"

char *default_file_name(const char *base_name, const char *extension, const char *uid_text)
{
  size_t length = strlen(base_name) + strlen(extension) + (uid_text ? strlen(uid_text) + 1 : 0) + 2;
  char *name = static_cast<char *>(malloc_or_die(length, "a file name"));
  if (uid_text != nullptr)
    snprintf(name, length, "%s-%s.%s", base_name, uid_text, extension);
  else
    snprintf(name, length, "%s.%s", base_name, extension);
  return name;
}

char *resolve_file_name(const char *name)
{
  if (name == nullptr)
    return nullptr;
  // BOINC cuts a name to its buffer without a word, and the run would then
  // read or write some other file. The log file cannot be opened under such
  // a name either.
  if (strlen(name) >= boinc_name_length) {
    if (name == log_file)
      log_file = nullptr;
    error("File name of 512 bytes or more: `%.60s...'.", name);
  }
  char physical[boinc_name_length];
  boinc_resolve_filename(name, physical, sizeof physical);
  char *copy = static_cast<char *>(malloc_or_die(strlen(physical) + 1, "a file name"));
  strcpy(copy, physical);
  return copy;
}
