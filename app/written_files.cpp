#include "app/written_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/messages.h"
#include "base/settings.h"

// The directory that holds `name`, as a path.
static std::string directory_of(const char *name)
{
  std::string dir(name);
  size_t slash = dir.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
}

// Whether `name` can be written: appended to where it is (the factors
// file), or replaced by a file written beside it and renamed (the output
// and the checkpoint).
static bool can_write(const char *name, bool replaced)
{
  struct stat st;
  if (stat(name, &st) == 0) {
    if (S_ISDIR(st.st_mode))
      return false;
    if (!replaced)
      return access(name, W_OK) == 0;
  }
  std::string dir = directory_of(name);
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && access(dir.c_str(), W_OK | X_OK) == 0;
}

void check_written_files()
{
  const struct {
    const char *name;
    bool replaced;
  } files[] = {{output_file, true}, {checkpoint_file, true}, {factors_file, false}};
  for (const auto &f : files)
    if (f.name != nullptr && !can_write(f.name, f.replaced))
      error("Failed to open %sput file `%s'.", "out", f.name);
}
