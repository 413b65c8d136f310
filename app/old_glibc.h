// What the static C++ runtime asks of glibc beyond 2.34, built here from
// older calls, so that kelvarin-static starts on glibc 2.34.
//
// gcc 12's static unwinder (libgcc_eh.a) finds an address's unwind tables
// with _dl_find_object (glibc 2.35), and libstdc++.a's std::random_device,
// which the string instantiations drag in, reads arc4random (glibc 2.36).
// kelvarin-static defines both names (app/old_glibc_symbols.cpp) on these
// routines; the shared form takes glibc's own.
#pragma once

#include <dlfcn.h>

#include <cstdint>

// _dl_find_object's answer from dl_iterate_phdr: the loaded object whose
// segments hold pc, its mapping's bounds, its PT_GNU_EH_FRAME and link map
// (and on i386 the GOT, the base of data-relative encodings, as libgcc
// itself took it before glibc had the call). 0 found, -1 not.
int find_loaded_object(void *pc, dl_find_object *result);

// Four bytes from the kernel's random source (getrandom, retried when a
// signal cuts it short: BOINC's 10 Hz timer signal does).
uint32_t kernel_random_word();
