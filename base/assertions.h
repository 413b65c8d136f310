// KELVARIN_ASSERT(condition): a precondition that the code relies on and
// that no input can break, only a fault of the program. Checked in Debug
// builds and in the sanitizer tree (KELVARIN_ASSERTIONS, set by the build),
// where a failure names the condition and its place and aborts; in the
// release builds the condition is not even evaluated.
#pragma once

#if defined(KELVARIN_ASSERTIONS) && KELVARIN_ASSERTIONS
[[noreturn]] void assertion_failed(const char *condition, const char *file, int line);
#define KELVARIN_ASSERT(condition) \
  (static_cast<bool>(condition) ? static_cast<void>(0) : assertion_failed(#condition, __FILE__, __LINE__))
#else
#define KELVARIN_ASSERT(condition) static_cast<void>(sizeof(static_cast<bool>(condition)))
#endif
