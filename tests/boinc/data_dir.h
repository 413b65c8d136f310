// The client's data directory for one job, written by hand as no project
// server would: an anonymous-platform project whose one workunit and result
// are ready to run at once.
#pragma once

#include <string>

#include "tests/boinc/boinc_client.h"

// The host's primary BOINC platform name, as the client expects it in a
// result (x86_64-pc-linux-gnu on amd64).
std::string boinc_platform();

// The executable's name in the project directory.
std::string boinc_executable_name(const boinc_job &job);

void write_data_dir(const boinc_job &job, const std::string &data_dir);
