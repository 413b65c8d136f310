// A BOINC project's two validator checks, in the program itself:
//   kelvarin --check-result FILE ...               (init: one result)
//   kelvarin --compare-results FILE ... FILE2 ...  (compare: two results)
// FILE ... are one result's output files in any order: its factors file,
// its ABC output and its digest file, told apart by their first lines.
// The exit status is what script_validator expects: 0 valid or equivalent,
// 3 when a file cannot be read now (the check is tried again later), 1
// invalid or different; one line on standard output says why.
//
// script_validator passes only the file paths and drops every other word
// of its script line, so the program also takes its check from the name
// it was run under: as `kelvarin_check` it checks, as `kelvarin_compare`
// it compares (links to the program in the project's bin/).
#pragma once

// The status of the check that argv asks for, or -1 when it asks for none.
int run_result_checks(int argc, char **argv);

// Exit statuses.
inline constexpr int result_valid = 0;
inline constexpr int result_invalid = 1;
inline constexpr int result_unreadable_now = 3;
