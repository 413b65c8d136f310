// Appending to the factors file so that every line on disk is whole: a line
// that cannot be written whole is taken back, and a line left cut by an
// earlier run (a full disk, a power cut) is removed before the next one is
// appended, so that two lines never run into one.
// Main thread only.
#pragma once

// Appends `line` (ending in a line feed) to `factors_file`. A failure to
// open or to write it is fatal; the file is then as it was before.
void append_to_factors_file(const char *line);

// Puts the lines appended since the last call on disk (and the file's name,
// when this run created it): a checkpoint or an output that counts their
// factors is committed only after. On failure it warns and returns false,
// and the caller commits nothing.
bool sync_factors_file();

// Longest line the program writes to the factors file, line feed included:
// a longer unterminated end of the file was not cut from one of ours.
inline constexpr int longest_factors_line = 128;
