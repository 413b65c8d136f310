// The program's name and version as the banner, the reports and the file
// names show them, and the most threads it runs.
#pragma once

#include <cstdint>

inline constexpr const char *program_name = "kelvarin";
inline constexpr const char *program_title = "kelvarin 1.3.8";

// The most threads -t accepts.
inline constexpr uint32_t max_threads = 1024;
