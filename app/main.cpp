/*
 * Hands the command line to run_kelvarin and returns its exit status.
 */
#include "app/run.h"

int main(int argc, char **argv)
{
  return run_kelvarin(argc, argv);
}
