/*
 * Both entry points do nothing but pass a fixed message to error().
 */
#include "core/sieve_sse2.h"
#include "core/sieve_x87.h"

#include "app/messages.h"

void run_sieve_x87() { error("The sieve core is not built yet."); }
void run_sieve_sse2() { error("The sieve core is not built yet."); }
