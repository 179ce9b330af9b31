// SDL 2.26 opens the session bus when a subsystem starts and never lets go of
// libdbus's buffers, which the leak checker reports under a display.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n";
}
