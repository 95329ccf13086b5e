include(GoogleTest)

# kx_test(NAME name SOURCES ... [LIBS ...] [LABELS ...] [ENV VAR=value ...]
#         [ONE_PROCESS] [OPTIMISED])
# A GoogleTest runner whose cases CTest lists one by one; with ONE_PROCESS
# the runner is one CTest entry whose cases share a process (for cases whose
# set-up is costly the first time in a process, such as a whole board).
# OPTIMISED keeps the tree's optimisation for the runner's own files in the
# sanitizer trees (see below). Every runner gets
# the label "unit" unless it names its own labels; the sanitizer pass runs
# the "unit" label only, so slow reference comparisons label themselves
# "reference" (or "display" when they need the X server).
#
# Runners whose cases start threads add the label "threads": the ThreadSanitizer
# tree (KX3_TSAN) builds and runs those runners only.
#
# KX3_TEST_LABELS, when not empty, keeps only the runners carrying one of the
# labels it lists: the test command builds the unit runners and the fuzz
# targets in the sanitizer tree alone and the others in the release tree, so
# no test file is compiled twice but for the threaded runners' third tree.
set(KX3_TEST_LABELS "" CACHE STRING "Build only the runners with one of these labels (empty: all)")
function(kx_wanted_labels out)
  set(${out} ON PARENT_SCOPE)
  if(KX3_TEST_LABELS)
    foreach(label IN LISTS ARGN)
      if(label IN_LIST KX3_TEST_LABELS)
        return()
      endif()
    endforeach()
    set(${out} OFF PARENT_SCOPE)
  endif()
endfunction()

# In a one-off build every runner starts from one precompiled header holding
# GoogleTest and the standard headers most tests use: reading them is most of
# a test file's compile time.
if(KX3_ONE_OFF AND KX3_TESTS)
  file(WRITE ${CMAKE_BINARY_DIR}/kx_test_pch.cpp "")
  add_library(kx_test_pch STATIC ${CMAKE_BINARY_DIR}/kx_test_pch.cpp)
  target_link_libraries(kx_test_pch PRIVATE GTest::gtest)
  target_precompile_headers(kx_test_pch PRIVATE <gtest/gtest.h> <algorithm> <array> <atomic> <chrono>
                            <cstdint> <cstring> <functional> <map> <memory> <string> <thread> <vector>)
  # Without its time stamp clang's header is the same on every build, so the
  # compiler cache can serve the runners built on it.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(kx_test_pch PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
  endif()
endif()

# Under the sanitizers a runner's own files compile unoptimised: their
# expanded assertions take twice the compile time at -O1 and most of the
# work runs in the libraries. But a header's inline function is emitted in
# the runner's objects too, and the link may keep that copy for the library's
# calls as well (still instrumented, only slow): runners whose cases loop
# through such code (the save states, the DSP compiler's comparisons, the
# tile motion) say OPTIMISED and keep the tree's optimisation, without the
# shared precompiled header, which is unoptimised.
set(KX3_RUNNER_O0 OFF)
if((KX3_SANITIZE OR KX3_TSAN) AND KX3_TESTS)
  set(KX3_RUNNER_O0 ON)
  if(TARGET kx_test_pch)
    target_compile_options(kx_test_pch PRIVATE -O0)
  endif()
endif()

# KX3_CHECK_SKIPPED: the runners and fuzz targets this tree leaves to
# another tree still pass through this tree's compiler, for its diagnostics
# only (-fsyntax-only, no object code): the test command builds the unit
# runners with clang alone (but for the threaded ones, which its g++
# ThreadSanitizer tree builds too), and g++ warns of things clang does not (an
# ambiguous else in an assertion's expansion stopped a g++ Release build).
# Warnings that need the optimiser are not seen this way; the libraries, which
# this tree optimises, are where those arise.
option(KX3_CHECK_SKIPPED "Compile the runners and fuzz targets this tree skips for the compiler's diagnostics only" OFF)
function(kx_check_skipped name)
  cmake_parse_arguments(C "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT KX3_CHECK_SKIPPED OR KX3_SANITIZE OR KX3_TSAN)
    return()
  endif()
  add_library(${name}_check OBJECT ${C_SOURCES})
  target_link_libraries(${name}_check PRIVATE ${C_LIBS} GTest::gtest GTest::gmock Threads::Threads)
  target_include_directories(${name}_check PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  # The folders give their runners definitions and paths after this call.
  target_compile_definitions(${name}_check PRIVATE $<TARGET_PROPERTY:${name},COMPILE_DEFINITIONS>)
  target_include_directories(${name}_check PRIVATE $<TARGET_PROPERTY:${name},INCLUDE_DIRECTORIES>)
  if(TARGET kx_test_pch)
    target_precompile_headers(${name}_check REUSE_FROM kx_test_pch)
  endif()
  set_target_properties(${name}_check PROPERTIES CXX_COMPILER_LAUNCHER ${PROJECT_SOURCE_DIR}/tools/syntax-only.sh
                                                 C_COMPILER_LAUNCHER ${PROJECT_SOURCE_DIR}/tools/syntax-only.sh)
endfunction()

function(kx_test)
  cmake_parse_arguments(T "ONE_PROCESS;OPTIMISED" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  kx_wanted_labels(wanted ${T_LABELS})
  # CTest's time-out only ends a case that hangs: an hour, which no working
  # case comes near, however loaded the machine (the longest runner took 21
  # minutes beside a busy loop on every core, at a load of 120 on 15 cores).
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 3600)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  if(KX3_RUNNER_O0 AND NOT T_OPTIMISED)
    target_compile_options(${T_NAME} PRIVATE -O0)
  endif()
  if(TARGET kx_test_pch AND NOT (KX3_RUNNER_O0 AND T_OPTIMISED))
    target_precompile_headers(${T_NAME} REUSE_FROM kx_test_pch)
  endif()
  # The runner still exists in the trees that skip it, so the folders' own
  # target settings apply; it is neither built nor registered there.
  if((KX3_TSAN AND NOT "threads" IN_LIST T_LABELS) OR NOT wanted)
    set_target_properties(${T_NAME} PROPERTIES EXCLUDE_FROM_ALL ON)
    # The threaded runners' files pass g++ in its ThreadSanitizer tree.
    if(NOT wanted AND NOT "threads" IN_LIST T_LABELS)
      kx_check_skipped(${T_NAME} SOURCES ${T_SOURCES} LIBS ${T_LIBS})
    endif()
    return()
  endif()
  # The sanitizer trees name themselves in their tests' labels: the test
  # command runs all trees' tests in one CTest run.
  if(KX3_TSAN)
    set_property(GLOBAL APPEND PROPERTY KX3_ONLY_TARGETS ${T_NAME})
    list(APPEND T_LABELS tsan)
  elseif(KX3_SANITIZE)
    list(APPEND T_LABELS asan)
  endif()
  if(KX3_KEEP_MAPPED)
    list(APPEND T_ENV LD_PRELOAD=${KX3_KEEP_MAPPED})
    add_dependencies(${T_NAME} kx_keep_mapped)
  endif()
  if(T_ONE_PROCESS)
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${T_ENV}")
  else()
    # Several labels or VAR=value pairs must reach the cases as one value.
    string(REPLACE ";" "\\;" T_ENV "${T_ENV}")
    string(REPLACE ";" "\\;" T_LABELS "${T_LABELS}")
    gtest_discover_tests(${T_NAME}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 600
      PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${T_ENV}")
  endif()
endfunction()

# kx_fuzz(NAME name SOURCES ... [LIBS ...] [SEEDS folder])
# A fuzz target: SOURCES define LLVMFuzzerTestOneInput for one parser of
# outside bytes. In every tree it is linked with a replay driver and runs as a
# unit test (every seed, then a fixed series of mutations of them), so the
# sanitizer pass runs it too. A fuzz tree (KX3_FUZZ, clang) links the same
# objects a second time as a libFuzzer program, NAME_libfuzzer, that CTest
# runs for KX3_FUZZ_SECONDS under ASan and UBSan, label "fuzz". SEEDS is a
# folder of sample inputs beside the CMakeLists.
set(KX3_FUZZ_SECONDS 20 CACHE STRING "How long each fuzz target's libFuzzer program runs in a fuzz tree")
# The replay driver is the same for every target and reads only standard
# headers: it compiles once per tree (once per target, the sanitizer tree's
# nineteen compiles took 100 s of CPU).
if(KX3_TESTS)
  add_library(kx_fuzz_replay OBJECT EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/tests/support/fuzz_replay.cpp)
endif()
function(kx_fuzz)
  cmake_parse_arguments(F "" "NAME;SEEDS" "SOURCES;LIBS" ${ARGN})
  # The target's own files compile once for both programs.
  add_library(${F_NAME}_objects OBJECT EXCLUDE_FROM_ALL ${F_SOURCES})
  if(KX3_FUZZ)
    target_compile_options(${F_NAME}_objects PRIVATE -fsanitize=fuzzer-no-link)
  endif()
  target_link_libraries(${F_NAME}_objects PUBLIC ${F_LIBS} Threads::Threads)
  target_include_directories(${F_NAME}_objects PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  add_executable(${F_NAME} $<TARGET_OBJECTS:kx_fuzz_replay> $<TARGET_OBJECTS:${F_NAME}_objects>)
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS} Threads::Threads)
  set(seeds "")
  if(F_SEEDS)
    set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/${F_SEEDS})
  endif()
  kx_wanted_labels(wanted unit)
  if(KX3_TSAN OR NOT wanted)
    set_target_properties(${F_NAME} PROPERTIES EXCLUDE_FROM_ALL ON)
    if(NOT wanted)
      kx_check_skipped(${F_NAME} SOURCES ${F_SOURCES} LIBS ${F_LIBS})
      if(NOT TARGET kx_fuzz_replay_check)
        kx_check_skipped(kx_fuzz_replay SOURCES ${PROJECT_SOURCE_DIR}/tests/support/fuzz_replay.cpp)
      endif()
    endif()
  else()
    add_test(NAME ${F_NAME} COMMAND ${F_NAME} ${seeds})
    set(labels unit)
    if(KX3_SANITIZE)
      list(APPEND labels asan)
    endif()
    set_tests_properties(${F_NAME} PROPERTIES LABELS "${labels}" TIMEOUT 3600)
    if(KX3_KEEP_MAPPED)
      set_tests_properties(${F_NAME} PROPERTIES ENVIRONMENT LD_PRELOAD=${KX3_KEEP_MAPPED})
      add_dependencies(${F_NAME} kx_keep_mapped)
    endif()
  endif()
  kx_wanted_labels(wanted fuzz)
  if(KX3_FUZZ AND wanted)
    add_executable(${F_NAME}_libfuzzer $<TARGET_OBJECTS:${F_NAME}_objects>)
    target_link_libraries(${F_NAME}_libfuzzer PRIVATE ${F_LIBS} Threads::Threads)
    target_link_options(${F_NAME}_libfuzzer PRIVATE -fsanitize=fuzzer)
    set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${F_NAME}.corpus)
    add_test(NAME ${F_NAME}_libfuzzer
      COMMAND sh -c "mkdir -p '${corpus}' && exec '$<TARGET_FILE:${F_NAME}_libfuzzer>' -max_total_time=${KX3_FUZZ_SECONDS} -timeout=60 -rss_limit_mb=2048 -print_final_stats=1 '${corpus}' ${seeds}")
    set_tests_properties(${F_NAME}_libfuzzer PROPERTIES LABELS "fuzz;asan" TIMEOUT 3600)
    if(KX3_KEEP_MAPPED)
      set_tests_properties(${F_NAME}_libfuzzer PROPERTIES ENVIRONMENT LD_PRELOAD=${KX3_KEEP_MAPPED})
      add_dependencies(${F_NAME}_libfuzzer kx_keep_mapped)
    endif()
  endif()
endfunction()
