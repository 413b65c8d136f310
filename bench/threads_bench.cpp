// The sieve in threads: the built program run on two workloads with 1, 2,
// 4, 8 and one thread per core that it may run on, each in a fresh
// directory.
//   A  10^5 terms of base 3 (both signs, 10^5 <= n < 3*10^6, each n kept
//      with chance 1/29, as bench/sieve_bench), primes from 10^12;
//   B  1000 terms of base 3 (both signs, n from 10^6, each kept with chance
//      1/29), primes from 10^15, where generation weighs more.
// For each count: the range's seconds as the program reports them (BOINC's
// closing pause left out), primes per second and against N times one
// thread's, CPU seconds per prime against one thread's, and the peak
// resident memory with the memory each extra thread adds.
//
//   threads_bench KELVARIN [SECONDS [WORKLOADS]]
//     SECONDS: one thread's time per workload, about; default 20;
//     WORKLOADS: the letters of those to run; default AB.
#include <primesieve.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

outcome run(const std::string &program, const std::string &dir, const std::vector<std::string> &args)
{
  std::string out_path = dir + "/stdout.txt";
  fflush(stdout);   // else the child's freopen writes the parent's buffer out once more
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0 || !freopen(out_path.c_str(), "w", stdout))
      _exit(127);
    std::vector<char *> argv = {const_cast<char *>(program.c_str())};
    for (const std::string &a : args)
      argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  outcome o;
  o.cpu_seconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 + usage.ru_stime.tv_sec +
                  usage.ru_stime.tv_usec * 1e-6;
  o.peak_kb = usage.ru_maxrss;
  std::ifstream out(out_path);
  for (std::string line; std::getline(out, line);) {
    size_t at = line.find(" terms in ");
    if (line.rfind("Found factors for ", 0) == 0 && at != std::string::npos)
      o.seconds = atof(line.c_str() + at + 10);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || o.seconds == 0) {
    fprintf(stderr, "run in %s failed (status %d)\n", dir.c_str(), status);
    exit(1);
  }
  return o;
}

}  // namespace

int main(int argc, char **argv)
{
  if (argc < 2) {
    fprintf(stderr, "usage: threads_bench KELVARIN [SECONDS [WORKLOADS]]\n");
    return 2;
  }
  std::string program = fs::absolute(argv[1]).string();
  double target = argc > 2 ? atof(argv[2]) : 20;
  std::string wanted = argc > 3 ? argv[3] : "AB";
  // The cores this process may run on (taskset), not all online ones.
  cpu_set_t allowed;
  long cores = sched_getaffinity(0, sizeof(allowed), &allowed) == 0 ? CPU_COUNT(&allowed)
                                                                    : sysconf(_SC_NPROCESSORS_ONLN);
  std::vector<long> counts = {1, 2, 4, 8};
  if (cores > 8)
    counts.push_back(cores);

  const workload workloads[] = {
    {"A: 10^5 terms near 10^12", 100000, 50000, 1000000000000u, 2e-5},
    {"B: 1000 terms near 10^15", 1000000, 500, 1000000000000000u, 4e-7},
  };
  fs::path root = fs::temp_directory_path() / ("threads_bench." + std::to_string(getpid()));
  for (const workload &w : workloads) {
    if (wanted.find(w.name[0]) == std::string::npos)
      continue;
    double ln_p = std::log(static_cast<double>(w.p0));
    uint64_t p1 = w.p0 + static_cast<uint64_t>(target / w.seconds_per_prime * ln_p);
    uint64_t primes = primesieve_count_primes(w.p0, p1);
    printf("%s: %" PRIu64 " <= p <= %" PRIu64 ", %" PRIu64 " primes\n", w.name, w.p0, p1, primes);
    printf("threads   seconds   primes/s   x 1 thread (/N)   CPU ns/prime (x 1 thread)   peak MB   MB/extra thread\n");
    outcome one;
    for (long n : counts) {
      fs::path dir = root / (std::to_string(n) + "-" + std::to_string(&w - workloads));
      fs::create_directories(dir);
      std::ofstream(dir / "sieve.txt") << abc_text(w);
      outcome o = run(program, dir.string(),
                      {"-p", std::to_string(w.p0), "-P", std::to_string(p1), "-t", std::to_string(n), "-q", "-v"});
      if (n == 1)
        one = o;
      double rate = primes / o.seconds, one_rate = primes / one.seconds;
      double cpu_ns = o.cpu_seconds * 1e9 / primes, one_cpu_ns = one.cpu_seconds * 1e9 / primes;
      double extra_mb = n > 1 ? (o.peak_kb - one.peak_kb) / 1024.0 / (n - 1) : 0;
      printf("%7ld %9.2f %10.0f   %6.2f (%4.2f)      %9.0f (%4.2f)           %7.1f   %7.2f\n", n, o.seconds, rate,
             rate / one_rate, rate / one_rate / n, cpu_ns, cpu_ns / one_cpu_ns, o.peak_kb / 1024.0, extra_mb);
      fflush(stdout);
    }
  }
  fs::remove_all(root);
  return 0;
}
