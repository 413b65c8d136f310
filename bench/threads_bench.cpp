// The sieve in threads: the built program run on two workloads with 1, 2,
// 4, 8 ... and one thread per core that it may run on, each in a fresh
// directory; and beside each count N, N single-thread processes on the
// same range, each on an Nth of it in a directory of its own and pinned
// to a core of its own, as one would use the cores without threads.
//   A  10^5 terms of base 3 (both signs, 10^5 <= n < 3*10^6, each n kept
//      with chance 1/29, as bench/sieve_bench), primes from 10^12;
//   B  1000 terms of base 3 (both signs, n from 10^6, each kept with chance
//      1/29), primes from 10^15, where generation weighs more;
//   C  100 such terms, primes from 4.6*10^18, where the threads share the
//      large sieving primes' windows (10^9 numbers each).
// For each count: the range's seconds as the program reports them (BOINC's
// closing pause left out), primes per second and against N times one
// thread's, CPU seconds per prime against one thread's, and the peak
// resident memory with the memory each extra thread adds. For the
// processes ("N procs"): the longest one's seconds, and the CPU seconds
// of all together, each process's setup included.
// And the machine's own ceiling ("N regs"), just before the program's
// runs of each count and again after them: N copies of a loop that
// touches no memory, one per core, against one copy alone, their rates
// together and the slowest one's, each against one copy's. On a virtual
// machine the host's other work slows cores even in that loop, and
// differently from one minute to the next: what the program loses beyond
// the ceiling is its own; and the processes, each with an equal part of
// the range, wait for the slowest core.
//
// With TURNS, each count N > 1 instead takes that many turns of one
// thread on a range, N threads on N times that range, N processes on the
// same, an Nth each, and the N regs ceiling, one right after the other,
// so that each N-thread run is set against the one thread of its own
// minutes; then per count the least, median and most of the rate against
// N times one thread's, of the CPU seconds per prime against one
// thread's, of the cores kept busy (their product: CPU seconds per second
// and thread against one thread's; below 1, threads waited), of the
// processes' rate and CPU seconds per prime, of the threads' CPU seconds
// per prime against the processes' (above 1: the threads lose what
// processes that share nothing do not), and of the ceiling.
//
//   threads_bench KELVARIN [SECONDS [WORKLOADS [TURNS]]]
//     SECONDS: one thread's time per workload (per run, in turns), about;
//       default 20;
//     WORKLOADS: the letters of those to run; default AB;
//     TURNS: the turns per count; default none: the runs above.
#include <primesieve.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct workload {
  const char *name;
  uint32_t first_n, pairs;
  uint64_t p0;
  double seconds_per_prime;   // one thread, about: sizes the range
};

struct outcome {
  double seconds = 0, cpu_seconds = 0;
  long peak_kb = 0;
};

std::string abc_text(const workload &w)
{
  std::string text = "ABC $a*3^$a$b\n";
  std::mt19937 rng(29);
  uint32_t kept = 0;
  for (uint32_t n = w.first_n; kept < w.pairs; n++)
    if (rng() % 29 == 0) {
      text += std::to_string(n) + " -1\n" + std::to_string(n) + " +1\n";
      kept++;
    }
  return text;
}

// Starts the program in `dir`, on `cores` alone unless there are none.
pid_t start(const std::string &program, const std::string &dir, const std::vector<std::string> &args,
            const std::vector<long> &cores)
{
  std::string out_path = dir + "/stdout.txt";
  fflush(stdout);   // else the child's freopen writes the parent's buffer out once more
  pid_t pid = fork();
  if (pid == 0) {
    if (!cores.empty()) {
      cpu_set_t set;
      CPU_ZERO(&set);
      for (long core : cores)
        CPU_SET(static_cast<int>(core), &set);
      if (sched_setaffinity(0, sizeof(set), &set) != 0)
        _exit(126);
    }
    if (chdir(dir.c_str()) != 0 || !freopen(out_path.c_str(), "w", stdout))
      _exit(127);
    std::vector<char *> argv = {const_cast<char *>(program.c_str())};
    for (const std::string &a : args)
      argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

outcome finish(pid_t pid, const std::string &dir)
{
  std::string out_path = dir + "/stdout.txt";
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  outcome o;
  o.cpu_seconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 + usage.ru_stime.tv_sec +
                  usage.ru_stime.tv_usec * 1e-6;
  o.peak_kb = usage.ru_maxrss;
  std::ifstream out(out_path);
  for (std::string line; std::getline(out, line);) {
    // "... for 1 term in" and "... for 2 terms in" alike.
    size_t at = line.find(" in ");
    if (line.rfind("Found factors for ", 0) == 0 && at != std::string::npos)
      o.seconds = atof(line.c_str() + at + 4);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || o.seconds == 0) {
    fprintf(stderr, "run in %s failed (status %d)\n", dir.c_str(), status);
    exit(1);
  }
  return o;
}

outcome run(const std::string &program, const std::string &dir, const std::vector<std::string> &args,
            const std::vector<long> &cores = {})
{
  return finish(start(program, dir, args, cores), dir);
}

// Seconds of a fixed loop of additions in registers alone, nothing that
// a cache or the memory could slow: what is left to slow it is the core's
// clock and whatever else shares the core.
double register_loop_seconds()
{
  long a = 0, b = 0, c = 0, d = 0;
  auto t0 = std::chrono::steady_clock::now();
  // Four independent chains of additions, two a round each: the integer
  // units' throughput rather than one chain's latency; asm, so that the
  // compiler neither folds nor vectorises them.
  for (long i = 0; i < 200000000; i++)
    asm volatile("add $1, %0\n\t"   // a += 1
                 "add $1, %1\n\t"   // b += 1
                 "add $1, %2\n\t"   // c += 1
                 "add $1, %3\n\t"   // d += 1
                 "add $1, %0\n\t"
                 "add $1, %1\n\t"
                 "add $1, %2\n\t"
                 "add $1, %3"
                 : "+r"(a), "+r"(b), "+r"(c), "+r"(d));
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The loop on the first n cores at once, one process each: its seconds on
// each core.
std::vector<double> register_loops(const std::vector<long> &core_ids, long n)
{
  std::vector<pid_t> pids;
  std::vector<int> reads;
  for (long i = 0; i < n; i++) {
    int fds[2];
    if (pipe(fds) != 0) {
      perror("pipe");
      exit(1);
    }
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(static_cast<int>(core_ids[i]), &one);
      if (sched_setaffinity(0, sizeof(one), &one) != 0)
        _exit(126);
      double seconds = register_loop_seconds();
      _exit(write(fds[1], &seconds, sizeof(seconds)) == sizeof(seconds) ? 0 : 1);
    }
    close(fds[1]);
    pids.push_back(pid);
    reads.push_back(fds[0]);
  }
  std::vector<double> seconds(n);
  for (long i = 0; i < n; i++) {
    if (read(reads[i], &seconds[i], sizeof(double)) != sizeof(double)) {
      fprintf(stderr, "register loop on core %ld failed\n", core_ids[i]);
      exit(1);
    }
    close(reads[i]);
    waitpid(pids[i], nullptr, 0);
  }
  return seconds;
}

// One copy alone, then n at once: their rates together and the slowest
// one's, each against one copy's.
struct ceiling {
  double together, slowest;
};

ceiling register_ceiling(const std::vector<long> &core_ids, long n)
{
  double one = register_loops(core_ids, 1)[0], sum = 0, slowest = 0;
  for (double s : register_loops(core_ids, n)) {
    sum += one / s;
    slowest = std::max(slowest, s);
  }
  return {sum, one / slowest};
}

std::vector<std::string> range_args(uint64_t p0, uint64_t p1, long threads)
{
  return {"-p", std::to_string(p0), "-P", std::to_string(p1), "-t", std::to_string(threads), "-q", "-v"};
}

// The range [p0, p1] in n single-thread processes, an equal part each,
// one per core: the longest one's seconds and the CPU seconds of all.
outcome run_processes(const std::string &program, const std::function<std::string(const std::string &)> &make_dir,
                      const std::string &key, uint64_t p0, uint64_t p1, const std::vector<long> &core_ids, long n)
{
  std::vector<pid_t> pids;
  std::vector<std::string> dirs;
  uint64_t step = (p1 - p0 + 1) / n;
  for (long i = 0; i < n; i++) {
    uint64_t lo = p0 + i * step, hi = i == n - 1 ? p1 : lo + step - 1;
    dirs.push_back(make_dir(key + "p" + std::to_string(i)));
    pids.push_back(start(program, dirs.back(), range_args(lo, hi, 1), {core_ids[i]}));
  }
  outcome all;
  for (long i = 0; i < n; i++) {
    outcome part = finish(pids[i], dirs[i]);
    all.seconds = std::max(all.seconds, part.seconds);
    all.cpu_seconds += part.cpu_seconds;
  }
  return all;
}

// The least, median and most.
struct spread {
  double least, median, most;
};

spread spread_of(std::vector<double> values)
{
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return {values[0], (values[(n - 1) / 2] + values[n / 2]) / 2, values[n - 1]};
}

void print_spread(const char *what, const spread &s)
{
  printf("   %s %4.2f-%4.2f (%4.2f)", what, s.least, s.most, s.median);
}

// Each count's turns, each a one-thread run on [p0, p1], an n-thread run
// on n times that range and the n regs ceiling. The one thread runs on the
// core where the ceiling's one copy runs, and the n threads on its n cores,
// so that the ceiling is that of the same cores.
void take_turns(const std::string &program, const std::function<std::string(const std::string &)> &make_dir,
                const std::vector<long> &counts, const std::vector<long> &core_ids, uint64_t p0, uint64_t p1,
                long turns)
{
  uint64_t one_primes = primesieve_count_primes(p0, p1);
  printf("turn   1 thread s   N threads s   x N   CPU x   busy   procs x N   procs CPU x   CPU x / procs   regs /N   "
         "x N / regs   slowest core\n");
  for (long n : counts) {
    if (n == 1)
      continue;
    uint64_t pn = p0 + n * (p1 - p0 + 1) - 1, n_primes = primesieve_count_primes(p0, pn);
    std::vector<double> rates, cpus, busy, proc_rates, proc_cpus, against_procs, ceilings, owns;
    const std::vector<long> first(core_ids.begin(), core_ids.begin() + 1);
    const std::vector<long> all_n(core_ids.begin(), core_ids.begin() + n);
    for (long k = 0; k < turns; k++) {
      std::string key = std::to_string(n) + "t" + std::to_string(k);
      outcome one = run(program, make_dir(key + "-1"), range_args(p0, p1, 1), first);
      outcome all = run(program, make_dir(key + "-n"), range_args(p0, pn, n), all_n);
      outcome procs = run_processes(program, make_dir, key, p0, pn, core_ids, n);
      ceiling c = register_ceiling(core_ids, n);
      auto rate_of = [&](const outcome &o) { return n_primes / o.seconds / (one_primes / one.seconds) / n; };
      auto cpu_of = [&](const outcome &o) { return o.cpu_seconds / n_primes / (one.cpu_seconds / one_primes); };
      double rate = rate_of(all), cpu = cpu_of(all);
      rates.push_back(rate);
      cpus.push_back(cpu);
      busy.push_back(rate * cpu);
      proc_rates.push_back(rate_of(procs));
      proc_cpus.push_back(cpu_of(procs));
      against_procs.push_back(cpu / proc_cpus.back());
      ceilings.push_back(c.together / n);
      owns.push_back(rate / (c.together / n));
      printf("%3ld.%-2ld %9.2f %13.2f %7.2f %7.2f %6.2f %11.2f %13.2f %15.2f %9.2f %12.2f %14.2f\n", n, k + 1,
             one.seconds, all.seconds, rate, cpu, rate * cpu, proc_rates.back(), proc_cpus.back(),
             against_procs.back(), c.together / n, owns.back(), c.slowest);
      fflush(stdout);
    }
    printf("%3ld threads, %ld turns:", n, turns);
    print_spread("x N", spread_of(rates));
    print_spread("CPU x", spread_of(cpus));
    print_spread("busy", spread_of(busy));
    print_spread("procs x N", spread_of(proc_rates));
    print_spread("procs CPU x", spread_of(proc_cpus));
    print_spread("CPU x / procs", spread_of(against_procs));
    print_spread("regs /N", spread_of(ceilings));
    print_spread("x N / regs", spread_of(owns));
    printf("\n");
    fflush(stdout);
  }
}

}  // namespace

int main(int argc, char **argv)
{
  if (argc < 2) {
    fprintf(stderr, "usage: threads_bench KELVARIN [SECONDS [WORKLOADS [TURNS]]]\n");
    return 2;
  }
  std::string program = fs::absolute(argv[1]).string();
  double target = argc > 2 ? atof(argv[2]) : 20;
  std::string wanted = argc > 3 ? argv[3] : "AB";
  long turns = argc > 4 ? atol(argv[4]) : 0;
  // The cores this process may run on (taskset), not all online ones.
  cpu_set_t allowed;
  long cores = sched_getaffinity(0, sizeof(allowed), &allowed) == 0 ? CPU_COUNT(&allowed)
                                                                    : sysconf(_SC_NPROCESSORS_ONLN);
  std::vector<long> counts, core_ids;
  for (long n = 1; n < cores; n *= 2)
    counts.push_back(n);
  counts.push_back(cores);
  for (int c = 0; c < CPU_SETSIZE; c++)
    if (CPU_ISSET(c, &allowed))
      core_ids.push_back(c);

  const workload workloads[] = {
    {"A: 10^5 terms near 10^12", 100000, 50000, 1000000000000u, 2e-5},
    {"B: 1000 terms near 10^15", 1000000, 500, 1000000000000000u, 4e-7},
    {"C: 100 terms near 4.6*10^18", 1000000, 50, 4600000000000000000u, 8.5e-7},
  };
  fs::path root = fs::temp_directory_path() / ("threads_bench." + std::to_string(getpid()));
  for (const workload &w : workloads) {
    if (wanted.find(w.name[0]) == std::string::npos)
      continue;
    double ln_p = std::log(static_cast<double>(w.p0));
    uint64_t p1 = w.p0 + static_cast<uint64_t>(target / w.seconds_per_prime * ln_p);
    uint64_t primes = primesieve_count_primes(w.p0, p1);
    printf("%s: %" PRIu64 " <= p <= %" PRIu64 ", %" PRIu64 " primes\n", w.name, w.p0, p1, primes);
    std::string abc = abc_text(w);
    auto make_dir = [&](const std::string &name) {
      fs::path dir = root / (name + "-" + std::to_string(&w - workloads));
      fs::create_directories(dir);
      std::ofstream(dir / "sieve.txt") << abc;
      return dir.string();
    };
    if (turns > 0) {
      take_turns(program, make_dir, counts, core_ids, w.p0, p1, turns);
      continue;
    }
    printf("threads   seconds   primes/s   x 1 thread (/N)   CPU ns/prime (x 1 thread)   peak MB   MB/extra thread\n");
    outcome one;
    auto print = [&](const char *form, long n, const outcome &o) {
      double rate = primes / o.seconds, one_rate = primes / one.seconds;
      double cpu_ns = o.cpu_seconds * 1e9 / primes, one_cpu_ns = one.cpu_seconds * 1e9 / primes;
      printf("%3ld %-5s %9.2f %10.0f   %6.2f (%4.2f)      %9.0f (%4.2f)", n, form, o.seconds, rate, rate / one_rate,
             rate / one_rate / n, cpu_ns, cpu_ns / one_cpu_ns);
    };
    for (long n : counts) {
      ceiling before = n > 1 ? register_ceiling(core_ids, n) : ceiling{};
      outcome o = run(program, make_dir(std::to_string(n)), range_args(w.p0, p1, n));
      if (n == 1)
        one = o;
      double extra_mb = n > 1 ? (o.peak_kb - one.peak_kb) / 1024.0 / (n - 1) : 0;
      print("", n, o);
      printf("           %7.1f   %7.2f\n", o.peak_kb / 1024.0, extra_mb);
      if (n == 1)
        continue;
      print("procs", n, run_processes(program, make_dir, std::to_string(n), w.p0, p1, core_ids, n));
      printf("\n");
      ceiling after = register_ceiling(core_ids, n);
      printf("%3ld %-5s %9s %10s   %6.2f (%4.2f) before, %6.2f (%4.2f) after; slowest core %4.2f, %4.2f\n", n,
             "regs", "", "", before.together, before.together / n, after.together, after.together / n, before.slowest,
             after.slowest);
      fflush(stdout);
    }
  }
  fs::remove_all(root);
  return 0;
}
