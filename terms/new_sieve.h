// A fresh candidate list: every term n*b^n+c of the base, the exponent
// range and the forms the options name, written as an ABC file that the
// reader takes back.
#pragma once

// Writes to `path`, which must not exist yet, the terms of `base_option`
// for max(2, nmin) <= n <= nmax and the signs `cullen` and `woodall` (both
// when neither was given): header "ABC $a*B^$a+1" (or -1) and one n a line
// for one sign, "ABC $a*B^$a$b" and lines "n -1" then "n +1" for both. No
// sieve position: the list is sieved from the first prime. Ends the run when
// an option is missing or the list cannot be written.
void write_new_sieve(const char *path);
