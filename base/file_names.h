// The names of the run's files: their defaults and the physical names BOINC
// maps them to.
#pragma once

// The longest name BOINC's buffers hold, its terminating zero included.
inline constexpr int boinc_name_length = 512;

// "base-uid.extension", or "base.extension" without a uid; newly allocated.
char *default_file_name(const char *base_name, const char *extension, const char *uid_text);

// The physical name BOINC maps `name` to (the name itself when there is no
// mapping); null for null. Newly allocated.
char *resolve_file_name(const char *name);
