// The CPUID instruction, and the shape of its answers that the processor
// decisions of app/cpu.h consume. Keeping the two apart lets any processor's
// answers be replayed as data.
#pragma once

#include <cstdint>
#include <functional>

struct cpuid_regs {
  uint32_t eax, ebx, ecx, edx;
};

// One CPUID answer for a leaf (EAX in); the sub-leaf register is not set.
using cpuid_lookup = std::function<cpuid_regs(uint32_t leaf)>;

// This processor's answer; all zeros where the instruction is unavailable.
cpuid_regs cpuid(uint32_t leaf);
