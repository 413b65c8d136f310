// The recorder of a threaded run (driver/threaded_run.h), on its main
// thread: the hits that the workers handed in go to the factors, window by
// window in increasing order of p, so that the factors file gets the same
// lines in the same order as from one thread.
#pragma once

#include <cstdint>

#include "driver/threaded_run.h"

// Records the complete windows at the bottom, in order, and what the
// lowest running window has handed in, and returns the point p below which
// every prime is done (above P1: all of them).
uint64_t record_complete_windows(threaded_run &run);

// Once the workers have stopped: records the complete windows and the part
// of the lowest cut window that was tested, drops the rest (it is sieved
// again from the returned point), and returns that point.
uint64_t record_up_to_the_cut(threaded_run &run);
