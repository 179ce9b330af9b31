/*
 * Passes the command line to RunLauncher, whose result becomes the process's exit code.
 */
#include "launcher/app/entry.h"

int main(int argc, char** argv) {
  return launcher::RunLauncher(argc, argv);
}
