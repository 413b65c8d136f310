// Answers that many tests share, computed once: the variants of a case and
// both forms of the program need the same reference answer. Each answer is
// kept in the build tree (--cache=DIR) under its case's name, with the
// inputs it was computed from, so that a changed case computes anew; a lock
// per case makes tests that start together wait for one computation.
#pragma once

#include <functional>
#include <optional>
#include <string>

extern std::string cache_dir;   // empty: nothing is kept, every call computes

// The answer for `inputs`: the kept one, or compute()'s (kept only when it
// gives one).
std::optional<std::string> cached_answer(const std::string &name, const std::string &inputs,
                                         const std::function<std::optional<std::string>()> &compute);

// A program's path, size and modification time: part of the inputs of an
// answer it computed, so that a rebuilt program computes anew.
std::string file_identity(const std::string &path);
