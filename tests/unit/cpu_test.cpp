/*
 * Checks what the program concludes about the processor: cache sizes, SSE2, prefetch, AVX2 and
 * AVX-512 support, the code path chosen from them, and the nice value set for a priority level.
 * The detection functions take the CPUID lookup, and where needed the reader of XCR0, as
 * arguments, so tables of made-up answers can stand for many processors. Two further tests ask the
 * real processor and compare with what the kernel reports under /proc and /sys. Results and
 * options such as l1_cache_kb, verbose and avx2_allowed are globals, which the tests set or
 * restore around the calls.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "app/cpu.h"
#include "app/scheduling.h"
#include "base/settings.h"
#include "tests/support/capture.h"
#include "tests/support/fresh_process.h"
#include "tests/support/files.h"

namespace {

using answers = std::map<uint32_t, cpuid_regs>;

// A processor that gives these answers and zeros for every other leaf.
cpuid_lookup replay(const answers &leaves)
{
  // The map is captured by copy, so the lookup stays usable after a temporary such as the {} in
  // replay({}) is gone.
  return [leaves](uint32_t leaf) {
    auto found = leaves.find(leaf);
    return found == leaves.end() ? cpuid_regs{0, 0, 0, 0} : found->second;
  };
}

// Leaf 0 or 80000000H: the largest leaf and the vendor in EBX, EDX, ECX.
cpuid_regs vendor_leaf(uint32_t largest, const char *vendor)
{
  // The name is stored in the order EBX, EDX, ECX, not in the order of the struct's fields:
  // "GenuineIntel" becomes "Genu" in EBX, "ineI" in EDX and "ntel" in ECX.
  cpuid_regs r{largest, 0, 0, 0};
  memcpy(&r.ebx, vendor, 4);
  memcpy(&r.edx, vendor + 4, 4);
  memcpy(&r.ecx, vendor + 8, 4);
  return r;
}

// Extended leaves are written as offsets from this one: ext + 5 is leaf 80000005H and ext + 6 is
// 80000006H.
const uint32_t ext = 0x80000000u;
// The largest leaf is 2 because the cache descriptors are in leaf 2; a table that says 1 instead
// must send the detection to the extended leaves.
const cpuid_regs intel = vendor_leaf(2, "GenuineIntel");
const cpuid_regs amd = vendor_leaf(1, "AuthenticAMD");
const cpuid_regs amd_ext = vendor_leaf(ext + 8, "AuthenticAMD");

// The fields are in the order EAX, EBX, ECX, EDX, as in the braces of the tables below.
cpuid_regs ecx_only(uint32_t ecx) { return {0, 0, ecx, 0}; }

}   // namespace

class CacheSizes : public FreshProcess {
protected:
  void SetUp() override
  {
    FreshProcess::SetUp();
    // set_cache_sizes prints its line when verbose is set, and that line is what most checks here
    // compare.
    verbose = 1;
  }
};

TEST_F(CacheSizes, DecidedFromCpuidAnswersAndOptions)
{
  struct cache_case {
    const char *what;
    answers leaves;
    uint32_t l1_option, l2_option;
    const char *line;   // the -v line: sizes and their sources
  };
  // In the extended leaves the L1 size is in the top 8 bits of ECX (48u << 24 is 48 KB) and the L2
  // size in the top 16 (1280u << 16 is 1280 KB); the 0x40 in some low bits must not change the
  // result. In the table with both caches, 0C in ECX names a 16 KB L1 and 7D in EDX a 2048 KB L2.
  // Options are rounded up to a power of two and limited, so 3 gives 4 and 10000 gives 8192. For
  // 4294967295 the next power, 2^32, does not fit in 32 bits, and the limit must still come out.
  const cache_case cases[] = {
    {"no answers at all", {}, 0, 0, "L1 data cache 16Kb (default), L2 cache 256Kb (default)."},
    // EAX: one pass, 66 (L1 8) after the count byte; EBX has bit 31 set, so
    // its 49 (L2 4096) counts for nothing; ECX: 2C (L1 32) overrides 66.
    {"Intel descriptors, bit 31",
     {{0, intel}, {2, {0x00006601, 0x80000049, 0x0000002C, 0}}, {ext, {ext + 4, 0, 0, 0}}}, 0, 0,
     "L1 data cache 32Kb (detected), L2 cache 256Kb (default)."},
    {"Intel descriptors for both caches",
     {{0, intel}, {2, {0x00000001, 0, 0x00000C00, 0x007D0000}}}, 0, 0,
     "L1 data cache 16Kb (detected), L2 cache 2048Kb (detected)."},
    {"Intel without an L2 descriptor: extended leaf",
     {{0, intel}, {2, {0x00000001, 0, 0, 0}}, {ext, {ext + 6, 0, 0, 0}}, {ext + 6, ecx_only(6144u << 16 | 0x40)}},
     0, 0, "L1 data cache 16Kb (default), L2 cache 6144Kb (detected)."},
    {"Intel with largest leaf 1 asks the extended leaves",
     {{0, vendor_leaf(1, "GenuineIntel")}, {ext, {ext + 6, 0, 0, 0}}, {ext + 5, ecx_only(48u << 24)},
      {ext + 6, ecx_only(1280u << 16)}},
     0, 0, "L1 data cache 48Kb (detected), L2 cache 1280Kb (detected)."},
    {"AMD",
     {{0, amd}, {ext, amd_ext}, {ext + 5, ecx_only(64u << 24 | 0x40)}, {ext + 6, ecx_only(512u << 16)}}, 0, 0,
     "L1 data cache 64Kb (detected), L2 cache 512Kb (detected)."},
    {"AMD without leaf 80000006H",
     {{0, amd}, {ext, {ext + 5, 0, 0, 0}}, {ext + 5, ecx_only(24u << 24)}, {ext + 6, ecx_only(512u << 16)}}, 0, 0,
     "L1 data cache 24Kb (detected), L2 cache 256Kb (default)."},
    {"implausible 4 KB L1 and 16 MB L2",
     {{0, amd}, {ext, amd_ext}, {ext + 5, ecx_only(4u << 24)}, {ext + 6, ecx_only(16384u << 16)}}, 0, 0,
     "L1 data cache 16Kb (default), L2 cache 256Kb (default)."},
    {"-l 24 is raised to a power of two, a detected 24 is not",
     {{0, amd}, {ext, amd_ext}, {ext + 5, ecx_only(24u << 24)}, {ext + 6, ecx_only(768u << 16)}}, 24, 0,
     "L1 data cache 32Kb (supplied), L2 cache 768Kb (detected)."},
    {"-l 1 -L 3", {}, 1, 3, "L1 data cache 1Kb (supplied), L2 cache 4Kb (supplied)."},
    {"-L 10000", {}, 0, 10000, "L1 data cache 16Kb (default), L2 cache 8192Kb (supplied)."},
    {"options far above the maximum", {}, 4294967295u, 4294967295u,
     "L1 data cache 1024Kb (supplied), L2 cache 8192Kb (supplied)."},
  };
  for (const cache_case &c : cases) {
    std::string out = capture_stdout([&] { set_cache_sizes(replay(c.leaves), c.l1_option, c.l2_option); });
    EXPECT_EQ(out, std::string(c.line) + "\n") << c.what;
    // The line shows the sizes the rest of the program uses.
    char shown[100];
    // The printed text alone could be right while the globals are not, so the expected text is
    // built again from l1_cache_kb and l2_cache_kb. rfind with position 0 can match only at the
    // start of the line.
    snprintf(shown, sizeof shown, "L1 data cache %uKb (", l1_cache_kb);
    EXPECT_EQ(out.rfind(shown, 0), 0u) << c.what;
    snprintf(shown, sizeof shown, "L2 cache %uKb (", l2_cache_kb);
    EXPECT_NE(out.find(shown), std::string::npos) << c.what;
  }
}

TEST_F(CacheSizes, DescriptorPassesFollowTheCountInAl)
{
  // AL = 0A: ten passes. The count byte is no descriptor, though 0A would
  // name an 8 KB L1; only the last pass names a cache, 42 (L2 256).
  int calls = 0;
  // replay gives the same answer each time a leaf is asked, so it cannot tell one pass from
  // another. This lookup counts the reads of leaf 2; the read that delivers the count is itself
  // the first of the ten.
  cpuid_lookup ask = [&](uint32_t leaf) -> cpuid_regs {
    if (leaf == 0)
      return intel;
    if (leaf == 2)
      return {0x0000000A, 0, 0, ++calls == 10 ? 0x42u : 0u};
    return {0, 0, 0, 0};
  };
  std::string out = capture_stdout([&] { set_cache_sizes(ask, 0, 0); });
  EXPECT_EQ(calls, 10);
  EXPECT_EQ(out, "L1 data cache 16Kb (default), L2 cache 256Kb (detected).\n");
}

TEST_F(CacheSizes, SilentWithoutVerbose)
{
  // Silence must not mean that nothing is set: 2048 differs from the default of 256, so the size
  // checked below shows that the option was taken.
  verbose = 0;
  EXPECT_EQ(capture_stdout([] { set_cache_sizes(replay({}), 0, 2048); }), "");
  EXPECT_EQ(l2_cache_kb, 2048u);
}

TEST(Cpu, Sse2AndPrefetchFromCpuidAnswers)
{
  // The first two are bits of EDX in leaf 1, the third one of EDX in leaf ext + 1.
  const uint32_t sse = 1u << 25, sse2 = 1u << 26, amd_3dnow_ext = 1u << 30;
  struct feature_case {
    const char *what;
    answers leaves;
    bool sse2, prefetch;
  };
  // A leaf's bits count only if the largest leaf reported for its group reaches it, so some tables
  // set the bits and put the leaf out of reach. For the 3DNow! bit the vendor that matters is the
  // one in leaf ext: with AMD in leaf 0 but Intel there, the bit is ignored.
  const feature_case cases[] = {
    {"no answers", {}, false, false},
    {"SSE and SSE2", {{0, {1, 0, 0, 0}}, {1, {0, 0, 0, sse | sse2}}}, true, true},
    {"SSE only", {{0, {1, 0, 0, 0}}, {1, {0, 0, 0, sse}}}, false, true},
    {"largest standard leaf 0", {{0, {0, 0, 0, 0}}, {1, {0, 0, 0, sse | sse2}}}, false, false},
    {"AMD extended 3DNow!", {{0, amd}, {ext, vendor_leaf(ext + 1, "AuthenticAMD")}, {ext + 1, {0, 0, 0, amd_3dnow_ext}}},
     false, true},
    {"3DNow! bit from another vendor",
     {{0, amd}, {ext, vendor_leaf(ext + 1, "GenuineIntel")}, {ext + 1, {0, 0, 0, amd_3dnow_ext}}}, false, false},
    {"AMD without extended leaves",
     {{0, amd}, {ext, vendor_leaf(ext, "AuthenticAMD")}, {ext + 1, {0, 0, 0, amd_3dnow_ext}}}, false, false},
  };
  for (const feature_case &c : cases) {
    EXPECT_EQ(has_sse2(replay(c.leaves)), c.sse2) << c.what;
    EXPECT_EQ(has_prefetch(replay(c.leaves)), c.prefetch) << c.what;
  }
}

TEST(Cpu, Avx2FromCpuidAnswersAndTheSavedRegisterState)
{
  // The first three are bits of ECX in leaf 1, while avx2 is a bit of EBX in leaf 7, which needs a
  // largest leaf of at least 7.
  const uint32_t fma = 1u << 12, osxsave = 1u << 27, avx = 1u << 28, avx2 = 1u << 5;
  const uint32_t all = fma | osxsave | avx;
  const uint64_t ymm_saved = 0x7;   // x87, SSE and AVX state
  struct avx2_case {
    const char *what;
    answers leaves;
    uint64_t xcr0;
    bool avx2;
    bool reads_xcr0;   // XGETBV faults without OSXSAVE: it must not run then
  };
  // XCR0 must have bits 1 (SSE) and 2 (AVX) both set: 0x7 and 0xE7 pass, 0x3 lacks bit 2 and 0x5
  // lacks bit 1. The last column is also false where AVX2, FMA or AVX is missing although OSXSAVE
  // is there, so the register is read after all the feature bits have passed. ~avx2 sets every
  // other bit of EBX, so a test of the wrong bit would be noticed.
  const avx2_case cases[] = {
    {"everything", {{0, {7, 0, 0, 0}}, {1, {0, 0, all, 0}}, {7, {0, avx2, 0, 0}}}, ymm_saved, true, true},
    {"no answers", {}, ymm_saved, false, false},
    {"largest standard leaf 6", {{0, {6, 0, 0, 0}}, {1, {0, 0, all, 0}}, {7, {0, avx2, 0, 0}}}, ymm_saved, false, false},
    {"no AVX2 bit", {{0, {7, 0, 0, 0}}, {1, {0, 0, all, 0}}, {7, {0, ~avx2, 0, 0}}}, ymm_saved, false, false},
    {"no FMA", {{0, {7, 0, 0, 0}}, {1, {0, 0, osxsave | avx, 0}}, {7, {0, avx2, 0, 0}}}, ymm_saved, false, false},
    {"no AVX", {{0, {7, 0, 0, 0}}, {1, {0, 0, fma | osxsave, 0}}, {7, {0, avx2, 0, 0}}}, ymm_saved, false, false},
    {"no OSXSAVE", {{0, {7, 0, 0, 0}}, {1, {0, 0, fma | avx, 0}}, {7, {0, avx2, 0, 0}}}, ymm_saved, false, false},
    {"the system saves no ymm halves",
     {{0, {7, 0, 0, 0}}, {1, {0, 0, all, 0}}, {7, {0, avx2, 0, 0}}}, 0x3, false, true},
    {"the system saves no xmm state",
     {{0, {7, 0, 0, 0}}, {1, {0, 0, all, 0}}, {7, {0, avx2, 0, 0}}}, 0x5, false, true},
    {"AVX-512 state saved as well",
     {{0, {13, 0, 0, 0}}, {1, {0, 0, all, 0}}, {7, {0, avx2 | (1u << 16), 0, 0}}}, 0xE7, true, true},
  };
  for (const avx2_case &c : cases) {
    bool read = false;
    // The register's value is handed over as a function, so that the test sees whether it was
    // asked for at all.
    auto xcr0 = [&] {
      read = true;
      return c.xcr0;
    };
    EXPECT_EQ(has_avx2(replay(c.leaves), xcr0), c.avx2) << c.what;
    EXPECT_EQ(read, c.reads_xcr0) << c.what;
  }
}

TEST(Cpu, Avx512FromCpuidAnswersAndTheSavedRegisterState)
{
  const uint32_t all = (1u << 12) | (1u << 27) | (1u << 28);   // FMA, OSXSAVE, AVX
  const uint32_t avx2 = 1u << 5, f = 1u << 16, dq = 1u << 17, ifma = 1u << 21, vl = 1u << 31;
  const uint32_t avx512 = avx2 | f | dq | vl;
  const uint64_t zmm_saved = 0xE7;   // x87, SSE, AVX, opmasks, upper zmm0-15, zmm16-31
  struct avx512_case {
    const char *what;
    answers leaves;
    uint64_t xcr0;
    bool avx512;
  };
  // A leaf1_ecx of 0 stands for `all`, so this helper cannot describe a processor whose leaf 1 has
  // an empty ECX.
  auto with_leaf7 = [&](uint32_t ebx, uint32_t leaf1_ecx = 0) {
    return answers{{0, {13, 0, 0, 0}}, {1, {0, 0, leaf1_ecx == 0 ? all : leaf1_ecx, 0}}, {7, {0, ebx, 0, 0}}};
  };
  // Each refusing case takes one thing away from a processor that would pass, so it fails if that
  // one check is dropped. For the saved state these are single bits: 0xE7 without 0x20 is 0xC7,
  // where the opmasks are missing. Bit 0 is not demanded, so 0xE6 passes.
  const avx512_case cases[] = {
    {"F, DQ and VL, all state saved", with_leaf7(avx512), zmm_saved, true},
    {"and IFMA besides", with_leaf7(avx512 | ifma), zmm_saved, true},
    {"x87 state not in XCR0 (it always is)", with_leaf7(avx512), 0xE6, true},
    {"no answers", {}, zmm_saved, false},
    {"largest standard leaf 6", {{0, {6, 0, 0, 0}}, {1, {0, 0, all, 0}}, {7, {0, avx512, 0, 0}}}, zmm_saved, false},
    {"no F", with_leaf7(avx512 & ~f), zmm_saved, false},
    {"no DQ", with_leaf7(avx512 & ~dq), zmm_saved, false},
    {"no VL", with_leaf7(avx512 & ~vl), zmm_saved, false},
    {"no AVX2", with_leaf7(avx512 & ~avx2), zmm_saved, false},
    {"no FMA", with_leaf7(avx512, all & ~(1u << 12)), zmm_saved, false},
    {"no OSXSAVE", with_leaf7(avx512, all & ~(1u << 27)), zmm_saved, false},
    {"IFMA alone", with_leaf7(avx2 | ifma), zmm_saved, false},
    {"ymm state only", with_leaf7(avx512), 0x7, false},
    {"no opmask state", with_leaf7(avx512), zmm_saved & ~0x20u, false},
    {"no upper halves of zmm0-15", with_leaf7(avx512), zmm_saved & ~0x40u, false},
    {"no zmm16-31", with_leaf7(avx512), zmm_saved & ~0x80u, false},
    {"no ymm halves", with_leaf7(avx512), zmm_saved & ~0x4u, false},
  };
  for (const avx512_case &c : cases) {
    bool read = false;
    auto xcr0 = [&] {
      read = true;
      return c.xcr0;
    };
    // A case without answers has an all-zero leaf 1, so the check on the read below covers it as
    // well as the one without OSXSAVE.
    EXPECT_EQ(has_avx512(replay(c.leaves), xcr0), c.avx512) << c.what;
    // XGETBV only with OSXSAVE.
    if (!(replay(c.leaves)(1).ecx & (1u << 27))) {
      EXPECT_FALSE(read) << c.what;
    }
  }
}

TEST(Cpu, CodePathChoiceWithoutAnOption)
{
  // Bit 26 of EDX, SSE2, is set as well, so that path 2 remains to fall back on when AVX2 is
  // forbidden or not built in.
  const answers with_avx2 = {{0, {7, 0, 0, 0}}, {1, {0, 0, (1u << 12) | (1u << 27) | (1u << 28), 1u << 26}},
                             {7, {0, 1u << 5, 0, 0}}};
  const answers sse2_only = {{0, {7, 0, 0, 0}}, {1, {0, 0, 0, 1u << 26}}};
  // 7 covers the xmm and ymm state but not the zmm state, enough for AVX2 and too little for
  // AVX-512.
  auto saved = [] { return uint64_t{7}; };
  // The choice depends on the globals avx2_allowed and avx512_allowed, so each part of this test
  // starts from their defaults.
  set_default_settings();
#ifdef KELVARIN_AVX2_PATH
  EXPECT_EQ(choose_code_path(replay(with_avx2), saved), 3);
#else
  EXPECT_EQ(choose_code_path(replay(with_avx2), saved), 2);   // this build has no AVX2 path
#endif
  avx2_allowed = 0;   // --no-avx2
  EXPECT_EQ(choose_code_path(replay(with_avx2), saved), 2);
  set_default_settings();

  // AVX-512: the default where the build and the processor have it;
  // --no-avx512 gives the choice without it, --no-avx2 SSE2 as ever.
  answers with_avx512 = with_avx2;
  // Leaf 7 of the copy already has the AVX2 bit; F, DQ and VL are added to it, and with_avx2 stays
  // as it was.
  with_avx512[7].ebx |= (1u << 16) | (1u << 17) | (1u << 31);
  struct choice_case {
    const char *what;
    const answers *leaves;
    uint64_t xcr0;
    int avx2_allowed, avx512_allowed;
    int path, path_without_avx2_build;
  };
  // The paths are 1 without SSE2, 2 for SSE2, 3 for AVX2 and 4 for AVX-512. Forbidding AVX2 rules
  // out AVX-512 too, even if that is allowed: the result is 2, not 4. Without the zmm state the
  // choice goes down one step, to 3.
  const choice_case choices[] = {
    {"AVX-512", &with_avx512, 0xE7, 1, 1, 4, 2},
    {"--no-avx512", &with_avx512, 0xE7, 1, 0, 3, 2},
    {"--no-avx2", &with_avx512, 0xE7, 0, 1, 2, 2},
    {"both", &with_avx512, 0xE7, 0, 0, 2, 2},
    {"zmm state not saved", &with_avx512, 0x7, 1, 1, 3, 2},
    {"AVX2 only", &with_avx2, 0xE7, 1, 1, 3, 2},
  };
  for (const choice_case &c : choices) {
    avx2_allowed = c.avx2_allowed;
    avx512_allowed = c.avx512_allowed;
    auto xcr0 = [&] { return c.xcr0; };
#ifdef KELVARIN_AVX2_PATH
    EXPECT_EQ(choose_code_path(replay(*c.leaves), xcr0), c.path) << c.what;
#else
    EXPECT_EQ(choose_code_path(replay(*c.leaves), xcr0), c.path_without_avx2_build) << c.what;
#endif
  }
  set_default_settings();
  EXPECT_EQ(choose_code_path(replay(sse2_only), saved), 2);
  EXPECT_EQ(choose_code_path(replay({}), saved), 1);
}

// This processor, through the real instruction, against what the kernel read
// from it: the vendor, the feature bits and (where both read the same
// leaves) the cache sizes.
namespace {

// Returns the value from the first line that begins with the name, which for a field repeated per
// processor is the first processor's. The + 2 steps over the colon and the blank after it. Without
// a matching line the result is empty, and the callers skip their test.
std::string cpuinfo_field(const std::string &name)
{
  std::istringstream info(read_file("/proc/cpuinfo"));
  for (std::string line; std::getline(info, line);)
    if (line.rfind(name, 0) == 0 && line.find(':') != std::string::npos)
      return line.substr(line.find(':') + 2);
  return "";
}

bool has_flag(const std::string &flags, const std::string &flag)
{
  // The blanks added at both ends make this a search for whole words: "sse" is not found in "sse2"
  // or "ssse3", and the first and last flags are found like the others.
  return (" " + flags + " ").find(" " + flag + " ") != std::string::npos;
}

// The size in KB of the kernel's cache of this level and type on cpu0; 0 when it tells none.
uint32_t kernel_cache_kb(int level, const std::string &type)
{
  // The sysfs files end in a line feed, so the expected texts have one too. A size reads like
  // "32K"; strtoul stops at the letter and leaves the number of KB.
  for (int i = 0; i < 8; i++) {
    std::string dir = "/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(i) + "/";
    if (read_file(dir + "level") == std::to_string(level) + "\n" && read_file(dir + "type") == type + "\n")
      return static_cast<uint32_t>(strtoul(read_file(dir + "size").c_str(), nullptr, 10));
  }
  return 0;
}

}   // namespace

TEST(Cpu, ThisProcessorAsTheKernelSeesIt)
{
  std::string vendor = cpuinfo_field("vendor_id"), flags = cpuinfo_field("flags");
  if (vendor.empty() || flags.empty())
    GTEST_SKIP() << "no /proc/cpuinfo to compare with";
  cpuid_regs leaf0 = cpuid(0);
  // Twelve characters of the name and a thirteenth that stays zero, which ends the string for the
  // comparison.
  char text[13] = {};
  memcpy(text, &leaf0.ebx, 4);
  memcpy(text + 4, &leaf0.edx, 4);
  memcpy(text + 8, &leaf0.ecx, 4);
  EXPECT_EQ(text, vendor);
  // Called without arguments, these functions ask the real processor instead of a table.
  EXPECT_EQ(has_sse2(), has_flag(flags, "sse2"));
  EXPECT_EQ(has_prefetch(), has_flag(flags, "sse") || (vendor == "AuthenticAMD" && has_flag(flags, "3dnowext")));
  EXPECT_EQ(has_avx2(), has_flag(flags, "avx2") && has_flag(flags, "fma"));
  EXPECT_EQ(has_avx512(), has_avx2() && has_flag(flags, "avx512f") && has_flag(flags, "avx512dq") &&
                              has_flag(flags, "avx512vl"));
}

TEST_F(CacheSizes, ThisProcessorAsTheKernelSeesIt)
{
  // Intel's leaf 2 descriptors and the kernel's leaf 4 may name different
  // caches (or none); AMD's extended leaves are what both read.
  if (cpuinfo_field("vendor_id") != "AuthenticAMD")
    GTEST_SKIP() << "the kernel reads other leaves than the program on this processor";
  uint32_t l1 = kernel_cache_kb(1, "Data"), l2 = kernel_cache_kb(2, "Unified");
  if (l1 == 0 || l2 == 0)
    GTEST_SKIP() << "the kernel tells no cache sizes";
  capture_stdout([] { set_cache_sizes(0, 0); });
  // A size the kernel reports is expected unchanged from 8 to 1024 KB for L1 and from 64 to 8192
  // KB for L2; outside these bounds the default is. An L2 of 16384 KB thus gives 256.
  EXPECT_EQ(l1_cache_kb, l1 >= 8 && l1 <= 1024 ? l1 : 16u);
  EXPECT_EQ(l2_cache_kb, l2 >= 64 && l2 <= 8192 ? l2 : 256u);
}

TEST(Scheduling, PriorityLevelsSetTheNiceValue)
{
  // Runs in a child because an unprivileged process could not raise its priority again, and all
  // later tests would run at nice 19. The exit code tells which step failed, and 0 is reached only
  // when all of them held.
  child_result r = run_in_child([] {
    // Lowering is always allowed; raising needs privileges.
    set_priority(-1);
    if (getpriority(PRIO_PROCESS, 0) != 10)
      exit(2);
    set_priority(-2);
    if (getpriority(PRIO_PROCESS, 0) != 19)   // 20 is clamped to the lowest priority
      exit(3);
    // One level is ten nice steps, so level 1 gives -10. Level 5 would be -50 and ends at the
    // limit of -20.
    if (geteuid() == 0) {
      set_priority(1);
      if (getpriority(PRIO_PROCESS, 0) != -10)
        exit(4);
      set_priority(5);
      if (getpriority(PRIO_PROCESS, 0) != -20)
        exit(5);
    }
    exit(0);
  });
  EXPECT_EQ(r.exit_code, 0);
}
