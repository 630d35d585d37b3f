/*
 * Passes the command line to run and exits with its result.
 */
#include "host/run.h"

int main(int argc, char** argv) {
  return taloxen::host::run(argc, argv);
}
