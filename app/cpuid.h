// The CPUID instruction, and the shape of its answers that the processor
// decisions of app/cpu.h consume. Keeping the two apart lets any processor's
// answers be replayed as data.
#pragma once

#include <cstdint>
#include <functional>

struct cpuid_regs {
  uint32_t eax, ebx, ecx, edx;
};

// One CPUID answer for a leaf (EAX in), sub-leaf 0 (ECX in).
using cpuid_lookup = std::function<cpuid_regs(uint32_t leaf)>;

// This processor's answer; all zeros where the instruction is unavailable.
cpuid_regs cpuid(uint32_t leaf);

// XGETBV with ECX = 0: which register states the system saves. Only valid
// when CPUID leaf 1 reports OSXSAVE; 0 where the instruction is unknown.
uint64_t read_xcr0();
