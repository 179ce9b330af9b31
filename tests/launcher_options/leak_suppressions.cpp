// The system libraries these tests start keep some allocations for the life
// of the process: D-Bus (opened by SDL's video start) and the Vulkan driver's
// one-time initialisation (the driver is unloaded before the leak check runs,
// so only the once-guard names it).  They are not ours to free.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n"
         "leak:__pthread_once_slow\n";
}

// Full stacks at allocation, so that the once-guard above is seen at all.
extern "C" const char* __asan_default_options() {
  return "fast_unwind_on_malloc=0";
}
