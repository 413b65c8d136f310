// The files a run writes in place or replaces: the factors file, the
// output and the checkpoint.
#pragma once

// Ends the run with the open error of the first of them that could not be
// made where it is named (a missing directory, one without write access),
// before any work and without making anything.
void check_written_files();
