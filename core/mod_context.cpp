// The one modular context of the process: the reciprocal of the modulus
// and the control word that `mod_fini` restores. The routines themselves
// are inline in core/modmath.h, so that every product is inlined into the
// loops that use it.
#include "core/modmath.h"

alignas(16) constinit thread_local x87_real inv_p;
constinit thread_local uint16_t saved_control_word;
