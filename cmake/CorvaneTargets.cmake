# Helpers for tests, benchmarks and fuzz targets.
#
#   corvane_add_test(NAME n SOURCES ... [LIBS ...] [LABELS gpu window ...])
#       A GoogleTest executable; each TEST becomes one CTest test, discovered
#       when the tests run (so gpu/window tests need no display to build).
#       Each test labelled "window" runs on an X server of its own.
#       With UNDER_WINE the executable runs the Windows build's programs of
#       build/windows/bin under Wine (CORVANE_WINDOWS_BIN_DIR names that
#       folder); it is not a CTest test of this build: scripts/windows-tests
#       runs it once that build is made.
#   corvane_add_benchmark(NAME n SOURCES ... [LIBS ...])
#       A Google Benchmark executable in bin/bench.
#   corvane_add_fuzzer(NAME n SOURCES ... [LIBS ...] [CORPUS dir])
#       With CORVANE_FUZZ: a libFuzzer binary in bin/fuzz.  Without it: the
#       same entry point driven over its corpus (CORPUS, else fuzz/corpus/n
#       when it exists, and one empty input) by the standalone driver, as the
#       CTest test fuzz_corpus.n: every committed input replays on each run.

# The renderer shows the game program only its include/ folder; its tests,
# benchmarks and fuzzers also look at its inside, cindral/src.
function(corvane_look_inside_renderer target)
  foreach(lib IN LISTS ARGN)
    if(lib STREQUAL "cindral" OR lib STREQUAL "cindral_camera" OR lib STREQUAL "tamba")
      target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/cindral/src
                                                   ${CMAKE_SOURCE_DIR}/cindral/include)
      return()
    endif()
  endforeach()
endfunction()

function(corvane_add_subdirectories parent)
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/${parent}/*)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${parent}/CMakeLists.txt)
    add_subdirectory(${CMAKE_SOURCE_DIR}/${parent} ${CMAKE_BINARY_DIR}/${parent})
    return()
  endif()
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${child})
      add_subdirectory(${child} ${CMAKE_BINARY_DIR}/${rel})
    endif()
  endforeach()
endfunction()

function(corvane_add_test)
  cmake_parse_arguments(T "UNDER_WINE" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT CORVANE_TESTS OR (T_UNDER_WINE AND WIN32))
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main
                                          ${CMAKE_DL_LIBS})
  corvane_look_inside_renderer(${T_NAME} ${T_LIBS})
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/tests)
  target_compile_definitions(${T_NAME} PRIVATE
    CORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    CORVANE_BINARY_DIR="${CMAKE_BINARY_DIR}"
    CORVANE_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  if(T_UNDER_WINE)
    target_compile_definitions(${T_NAME} PRIVATE
      CORVANE_WINDOWS_BIN_DIR="${CMAKE_SOURCE_DIR}/build/windows/bin")
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  math(EXPR T_TIMEOUT "${T_TIMEOUT} * ${CORVANE_TIMEOUT_FACTOR}")
  # Window tests run on an X server of their own each (tests/support/own_display.cpp).
  if("window" IN_LIST T_LABELS)
    if(NOT TARGET own_display)
      add_executable(own_display ${CMAKE_SOURCE_DIR}/tests/support/own_display.cpp)
      set_target_properties(own_display PROPERTIES RUNTIME_OUTPUT_DIRECTORY
                                                   ${CMAKE_BINARY_DIR}/bin/tests)
    endif()
    add_dependencies(${T_NAME} own_display)
    set_target_properties(${T_NAME} PROPERTIES CROSSCOMPILING_EMULATOR $<TARGET_FILE:own_display>)
  endif()
  set(props TIMEOUT ${T_TIMEOUT})
  # Listing a program's tests starts it (a window test with an X server of
  # its own): on a busy machine, or in a sanitizer build that loads the
  # drivers at start-up, that takes far longer than the default 5 s, and a
  # listing that runs out of time stops the whole run before any test.
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    PROPERTIES ${props})
  if(T_LABELS)
    # Labels go on after discovery: a list value would not survive being
    # passed through the discovery's properties ("gpu;window" became two
    # property words).
    set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_labels.cmake)
    file(WRITE ${labels_file}
      "if(DEFINED ${T_NAME}_TESTS)\n"
      "  set_tests_properties(\${${T_NAME}_TESTS} PROPERTIES LABELS \"${T_LABELS}\")\n"
      "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
  endif()
endfunction()

function(corvane_add_benchmark)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT CORVANE_BENCHMARKS)
    return()
  endif()
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
  corvane_look_inside_renderer(${B_NAME} ${B_LIBS})
  set_target_properties(${B_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/bench)
endfunction()

function(corvane_add_fuzzer)
  cmake_parse_arguments(F "" "NAME;CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${F_NAME} ${F_SOURCES})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  corvane_look_inside_renderer(${F_NAME} ${F_LIBS})
  set_target_properties(${F_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/fuzz)
  # "fuzzers" builds every fuzz target and what they need, nothing else.
  if(NOT TARGET fuzzers)
    add_custom_target(fuzzers)
  endif()
  add_dependencies(fuzzers ${F_NAME})
  if(NOT F_CORPUS AND IS_DIRECTORY ${CMAKE_SOURCE_DIR}/fuzz/corpus/${F_NAME})
    set(F_CORPUS ${CMAKE_SOURCE_DIR}/fuzz/corpus/${F_NAME})
  endif()
  if(CORVANE_FUZZ)
    target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  else()
    target_sources(${F_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz/standalone_driver.cpp)
    if(CORVANE_TESTS)
      # Every committed input runs again on each test run, so a fault once
      # found and mended that comes back fails the suite.
      add_test(NAME fuzz_corpus.${F_NAME} COMMAND ${F_NAME} ${F_CORPUS})
      math(EXPR replay_timeout "120 * ${CORVANE_TIMEOUT_FACTOR}")
      set_tests_properties(fuzz_corpus.${F_NAME} PROPERTIES TIMEOUT ${replay_timeout} LABELS fuzz_corpus)
    endif()
  endif()
endfunction()

# In a sanitizer build, every executable of the repository (programs, test
# programs, the helpers tests start, fuzz targets) carries the same list of
# what the sanitizers pass over: tests/sanitizers/suppressions.cpp.  Call once,
# after every target is defined.
function(corvane_add_sanitizer_suppressions)
  if(NOT CORVANE_SANITIZE)
    return()
  endif()
  set(pending ${CMAKE_SOURCE_DIR})
  while(pending)
    list(POP_FRONT pending dir)
    get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND pending ${children})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "EXECUTABLE")
        target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/sanitizers/suppressions.cpp)
      endif()
    endforeach()
  endwhile()
endfunction()
