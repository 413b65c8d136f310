// Files and directories for tests: every test works in a directory of its
// own, so that runs never meet (BOINC's lock file makes a second instance in
// one directory wait).
#pragma once

#include <string>

// A new empty directory under $TMPDIR (or /tmp); removed by remove_tree.
std::string make_temp_dir();
void remove_tree(const std::string &dir);

void write_file(const std::string &path, const std::string &content);
std::string read_file(const std::string &path);   // "" when missing
bool file_exists(const std::string &path);

// An ABC input file of base 3, both signs: "ABC $a*3^$a$b", then the terms
// n*3^n-1 and n*3^n+1 of each nmin <= n < nmax.
std::string abc_both_signs(unsigned nmin, unsigned nmax);
