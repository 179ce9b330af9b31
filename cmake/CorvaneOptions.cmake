# Compiler flags shared by every target of the repository.
add_compile_options(-Wall -Wextra)
if(CORVANE_WERROR)
  add_compile_options(-Werror)
endif()

if(CORVANE_SANITIZE)
  add_compile_options(-fsanitize=${CORVANE_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${CORVANE_SANITIZE})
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
