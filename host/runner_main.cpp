/*
 * Passes the arguments to runHeadless and exits with its status.
 */
#include "host/runner.h"

int main(int argc, char** argv) {
  return taloxen::host::runHeadless(argc, argv);
}
