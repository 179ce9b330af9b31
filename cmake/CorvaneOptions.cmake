# Compiler flags shared by every target of the repository.
add_compile_options(-Wall -Wextra)
if(CORVANE_WERROR)
  add_compile_options(-Werror)
endif()

# Programs built with a sanitizer run several times slower (the thread
# sanitizer most): the tests' time limits, and the limits the tests give the
# programs they start, grow by this factor there.
set(CORVANE_TIMEOUT_FACTOR 1)
if(CORVANE_SANITIZE)
  set(CORVANE_TIMEOUT_FACTOR 3)
  add_compile_options(-fsanitize=${CORVANE_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${CORVANE_SANITIZE})
endif()

# Linked programs keep their debug information compressed: the test
# executables, each carrying its libraries' debug information, are most of a
# build's size on disk. Debuggers, profilers and sanitizers read it as before.
if(NOT WIN32)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "LINKER:--compress-debug-sections=zlib" CORVANE_LINKER_COMPRESSES_DEBUG)
  if(CORVANE_LINKER_COMPRESSES_DEBUG)
    add_link_options(LINKER:--compress-debug-sections=zlib)
  endif()
endif()

if(CORVANE_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "CORVANE_FUZZ needs clang (libFuzzer)")
endif()
if(CORVANE_FUZZ)
  # Coverage of every library, not only the fuzz targets' own files: the
  # fuzzers are guided by the code they exercise.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Windows: the Windows 10 API level, Unicode entry points by default, and no
# min/max macros.
if(WIN32)
  add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX
                          WIN32_LEAN_AND_MEAN)
endif()
