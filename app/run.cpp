#include "app/run.h"

#include <boinc_api.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "app/cpu.h"
#include "base/file_names.h"
#include "base/files.h"
#include "app/instance_lock.h"
#include "base/messages.h"
#include "app/options.h"
#include "app/scheduling.h"
#include "base/settings.h"
#include "base/sieve_range.h"
#include "driver/sieve_driver.h"
#include "driver/sieve_threads.h"
#include "driver/thread_count.h"
#include "app/work_file.h"
#include "app/written_files.h"
#include "base/memory.h"
#include "factors/factors.h"
#include "factors/factors_file.h"
#include "factors/known_factors.h"
#include "factors/recorded_factors.h"
#include "progress/checkpoint.h"
#include "progress/clocks.h"
#include "progress/digest_file.h"
#include "app/result_check.h"
#include "app/self_test.h"
#include "progress/reports.h"
#include "progress/service.h"
#include "terms/abc_reader.h"
#include "terms/abc_writer.h"
#include "terms/new_sieve.h"
#include "terms/sieve_fingerprint.h"
#include "terms/term_list.h"
#include "terms/work_digest.h"

// The path of each choice; the run sequence has settled `code_path` before
// a range runs.
static const sieve_path *const sieve_paths[] = {
  nullptr, &x87_path, &sse2_path,
#ifdef KELVARIN_AVX2_PATH
  &avx2_path, &avx512_path,
#else
  nullptr, nullptr,   // not in this build: the processor test never chooses them
#endif
};
static_assert(std::size(sieve_paths) == code_path_count, "a path for every choice");

// Threads that sieve each range of this process.
static uint32_t thread_count = 1;

void read_argument_file(int *argc, char ***argv, const char *path)
{
  FILE *file = open_or_report(path, "r", nullptr);
  if (file == nullptr)
    return;
  char *line = static_cast<char *>(malloc_or_die(1024, "the argument file's line"));
  if (fgets(line, 1023, file) == nullptr) {
    free(line);
    fclose(file);
    return;
  }

  int capacity = 16, words = 0;
  char **vector = static_cast<char **>(malloc_or_die(capacity * sizeof(char *), "the argument file's words"));
  for (char *word = strtok(line, " \t\r\n"); word != nullptr; word = strtok(nullptr, " \t\r\n")) {
    if (words + 1 >= capacity) {   // keep room for the closing null
      capacity += 16;
      vector = static_cast<char **>(realloc_or_die(vector, capacity * sizeof(char *), "the argument file's words"));
    }
    vector[words++] = word;
  }
  vector[words] = nullptr;
  if (words == 0) {
    free(vector);
    free(line);
    fclose(file);
    return;
  }

  print_line(1, "(Read %d command line arguments from file `%s').", words - 1, path);
  *argc = words;
  *argv = vector;
  fclose(file);
}

// A range above the input's own position leaves the primes between them
// unsieved: the output keeps the input's position, and the user is told
// what is left.
static void keep_position_below_a_gap()
{
  const uint64_t p0 = current_range.p0;
  abc_position_limit = 0;
  if (header_position == 0 || p0 <= header_position)
    return;
  abc_position_limit = header_position;
  warning("Primes %" PRIu64 " <= p < %" PRIu64 " are not sieved: the ABC output keeps pmin=%" PRIu64
          " from `%s'.", header_position, p0, header_position, input_file);
}

void start_range()
{
  sieve_range &range = current_range;
  check_sieve_range(range.p0, range.p1);
  keep_position_below_a_gap();
  reset_factors();
  work_digest = 0;
  range.start = range.p0;
  range.p0 = load_checkpoint();
  load_recorded_factors(range.start, range.p1, range.p0);
  check_resumed_sieve();
  // The survivors now and the factors the range found before them.
  range_start_terms = fingerprint_survivors().terms + factor_count;
}

// The one start of a range, in both modes; then the chosen path sieves.
static void run_range()
{
  start_range();
  raise_service_event(range_start_event);
  const sieve_path &path = *sieve_paths[code_path];
  uint32_t threads = threads_for_range(thread_count, current_range.p1);
  if (verbose > 0)
    print_line(1, "Sieving with %u thread%s.", threads, threads == 1 ? "" : "s");
  if (threads > 1)
    run_sieve_threads(path, threads);
  else
    run_sieve(path);
  write_digest_file();
}

// Work-file mode: sieves the first range of the queue and then removes it.
static void run_work_item(bool work_file_given)
{
  if (!work_file_given && access(work_file, F_OK) != 0)
    error("No -P --pmax P1 given, and no work file `%s'.", work_file);
  print_line(0, "Reading work file `%s' ...", work_file);
  uint64_t start, end;
  if (!read_work_item(work_file, &start, &end)) {
    print_line(1, "No more work in `%s'.", work_file);
    return;
  }
  print_line(1, "Using range %" PRIu64 "*10^9 <= p <= %" PRIu64 "*10^9 from `%s'.", start, end, work_file);
  current_range.p0 = start * 1000000000u;
  current_range.p1 = end * 1000000000u;
  run_range();
  remove_work_item(work_file);
}

int run_kelvarin(int argc, char **argv)
{
  // Someone watching through a pipe (| tee, a log file) sees each line
  // when it is written, not a block of them at the end.
  // The progress line too comes as a complete line there.
  if (!isatty(STDOUT_FILENO)) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    console_is_terminal = 0;
  }
  // A validator's checks read files and print one line: no BOINC, no log.
  if (int status = run_result_checks(argc, argv); status >= 0)
    return status;
  // Under a client BOINC's stderr.txt keeps an option mistake for the
  // project. Without one, a run that ends in the options (-h, --version, a
  // mistake) does no work and leaves no file: BOINC starts after them.
  bool client = under_boinc_client();
  if (client)
    start_boinc();
  set_elapsed_seconds(0);
  set_cpu_seconds(0);

  if (argc == 1) {
    char path[boinc_name_length];
    boinc_resolve_filename("kelvarin-command-line.txt", path, sizeof path);
    read_argument_file(&argc, &argv, path);
  }
  int status = parse_options(argc, argv);
  if (status >= 0)
    return status;
  if (!client)
    start_boinc();
  // With no client, BOINC allows a checkpoint only every 300 seconds and no
  // call of its library can shorten that: then the interval that -s asks
  // for is kept by the program itself. Under a client the client's
  // preference stays.
  if (save_interval_given && boinc_is_standalone())
    boinc_times_saves = 0;

  log_file = default_file_name(program_name, "log", uid);
  if (checkpoint_file == nullptr)
    checkpoint_file = default_file_name("checkpoint", "txt", uid);
  if (factors_file == nullptr)
    factors_file = default_file_name("factors", "txt", uid);
  bool work_file_given = work_file != nullptr;
  if (work_file == nullptr)
    work_file = default_file_name("work", "txt", uid);
  if (digest_file == nullptr)
    digest_file = default_file_name("digest", "txt", uid);

  log_file = resolve_file_name(log_file);
  checkpoint_file = resolve_file_name(checkpoint_file);
  factors_file = resolve_file_name(factors_file);
  work_file = resolve_file_name(work_file);
  digest_file = resolve_file_name(digest_file);
  input_file = resolve_file_name(input_file);
  output_file = resolve_file_name(output_file);
  known_file = resolve_file_name(known_file);

  if (code_path == auto_path)
    code_path = static_cast<code_path_id>(choose_code_path(cpuid, read_xcr0));
  if (code_path == sse2_code_path && verbose > 0)
    printf("SSE2 code path, ");
  if (code_path == avx2_code_path && verbose > 0)
    printf("AVX2 code path, ");
  if (code_path == avx512_code_path && verbose > 0)
    printf("AVX-512 code path, ");
  set_cache_sizes(l1_cache_option, l2_cache_option);
  if (prefetch_mode == 0 && !has_prefetch())
    prefetch_mode = -1;
  if (priority_level != 0)
    set_priority(priority_level);
  thread_count = choose_thread_count();

  if (unparsed_argument != nullptr)
    error("Unhandled argument %s.", unparsed_argument);
  if (self_test_requested)
    exit(run_self_test(false) ? 0 : 1);
  if (nmin >= nmax)
    error("-n --nmin N0 and -N --nmax N1 must satisfy N0 < N1.");
  // Under a client a broken host must end its task as a compute error, not
  // return a result: the short form tests the path it will sieve with.
  if (!boinc_is_standalone() && !run_self_test(true))
    error("Self-test failed: this host's results cannot be trusted.");

  lock_instance();
  check_written_files();
  lock_written_files();
  current_range = {pmin, pmin, pmax};
  if (create_sieve) {
    write_new_sieve(input_file);
    if (pmax == 0)   // the list alone: no range, no work file
      finish_boinc(0);
    if (current_range.p0 == 0)   // a fresh list is sieved from the first prime
      current_range.p0 = 2;
  }
  read_abc_file(input_file);
  remove_known_factors(known_file);
  prepare_terms();
  prepare_work_digest();

  if (pmax != 0 && current_range.p0 == 0)
    error("No -p --pmin P0 given, and `%s' records no sieve position.", input_file);
  if (pmax != 0)
    run_range();
  else
    run_work_item(work_file_given);

  if (factor_count == 0)
    record_no_factors();
  finish_boinc(0);
}
