// Linked into kelvarin-static only: the static C++ runtime's references to
// glibc 2.35's _dl_find_object and 2.36's arc4random bind here at link
// time, so the executable asks glibc for neither (app/old_glibc.h).
#include <stdlib.h>

#include "app/old_glibc.h"

extern "C" int _dl_find_object(void *pc, struct dl_find_object *result) noexcept
{
  return find_loaded_object(pc, result);
}

extern "C" uint32_t arc4random() noexcept
{
  return kernel_random_word();
}
