// How the programs of a sanitizer build (-DKELVARIN_SANITIZE=...) report:
// compiled into each of them, so that a run from ctest, a fuzzer or the
// shell behaves the same without any environment. The runtimes ask for
// these by name at start-up.

extern "C" {

// Every report ends the process, with a status that no run of the program
// has otherwise: a test that expects "ERROR: ..." and status 1 must not take
// a report for that failure.
const char *__asan_default_options()
{
  return "exitcode=66:detect_leaks=1";
}

// halt_on_error: a race report ends the run like any other report.
const char *__tsan_default_options()
{
  return "halt_on_error=1:exitcode=66:second_deadlock_stack=1";
}

const char *__ubsan_default_options()
{
  return "halt_on_error=1:print_stacktrace=1:exitcode=66";
}

// The leaks by design: a run names its files once and keeps the names
// until it ends. A default name stays allocated beside the resolved copy
// that replaces it, with nothing pointing to it any more. The words of the
// argument file are the run's argv until it ends; an option error that
// ends the run may come when nothing in reach points to them any more.
const char *__lsan_default_suppressions()
{
  return "leak:default_file_name\nleak:read_argument_file\n";
}

}
