include(GoogleTest)

# kx_test(NAME name SOURCES ... [LIBS ...] [LABELS ...] [ENV VAR=value ...]
#         [ONE_PROCESS])
# A GoogleTest runner whose cases CTest lists one by one; with ONE_PROCESS
# the runner is one CTest entry whose cases share a process (for cases whose
# set-up is costly the first time in a process, such as a whole board). Every runner gets
# the label "unit" unless it names its own labels; the sanitizer pass runs
# the "unit" label only, so slow reference comparisons label themselves
# "reference" (or "display" when they need the X server).
#
# Runners whose cases start threads add the label "threads": the ThreadSanitizer
# tree (KX3_TSAN) builds and runs those runners only. The fuzz tree (KX3_FUZZ)
# builds no runners at all.
#
# KX3_TEST_LABELS, when not empty, keeps only the runners carrying one of the
# labels it lists: CI builds the unit runners in the sanitizer tree alone and
# the others in the release tree, so no test file is compiled twice.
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
if(KX3_ONE_OFF AND KX3_TESTS AND NOT KX3_FUZZ)
  file(WRITE ${CMAKE_BINARY_DIR}/kx_test_pch.cpp "")
  add_library(kx_test_pch STATIC ${CMAKE_BINARY_DIR}/kx_test_pch.cpp)
  target_link_libraries(kx_test_pch PRIVATE GTest::gtest)
  target_precompile_headers(kx_test_pch PRIVATE <gtest/gtest.h> <algorithm> <array> <atomic> <chrono>
                            <cstdint> <cstring> <functional> <map> <memory> <string> <thread> <vector>)
endif()

function(kx_test)
  cmake_parse_arguments(T "ONE_PROCESS" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  kx_wanted_labels(wanted ${T_LABELS})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  if(TARGET kx_test_pch)
    target_precompile_headers(${T_NAME} REUSE_FROM kx_test_pch)
  endif()
  # The runner still exists in the trees that skip it, so the folders' own
  # target settings apply; it is neither built nor registered there.
  if(KX3_FUZZ OR (KX3_TSAN AND NOT "threads" IN_LIST T_LABELS) OR NOT wanted)
    set_target_properties(${T_NAME} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  if(KX3_TSAN)
    set_property(GLOBAL APPEND PROPERTY KX3_ONLY_TARGETS ${T_NAME})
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
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${T_ENV}")
  endif()
endfunction()

# kx_fuzz(NAME name SOURCES ... [LIBS ...] [SEEDS folder])
# A fuzz target: SOURCES define LLVMFuzzerTestOneInput for one parser of
# outside bytes. In the ordinary trees it is linked with a replay driver and
# runs as a unit test (every seed, then a fixed series of mutations of them),
# so the sanitizer pass runs it too. In the fuzz tree (KX3_FUZZ, clang) it is a
# libFuzzer program that CTest runs for KX3_FUZZ_SECONDS under ASan and UBSan,
# label "fuzz". SEEDS is a folder of sample inputs beside the CMakeLists.
set(KX3_FUZZ_SECONDS 20 CACHE STRING "How long each fuzz target runs in the fuzz tree")
function(kx_fuzz)
  cmake_parse_arguments(F "" "NAME;SEEDS" "SOURCES;LIBS" ${ARGN})
  add_executable(${F_NAME} ${F_SOURCES})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS} Threads::Threads)
  target_include_directories(${F_NAME} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  if(KX3_TSAN)
    set_target_properties(${F_NAME} PROPERTIES EXCLUDE_FROM_ALL ON)
    target_sources(${F_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/fuzz_replay.cpp)
    return()
  endif()
  set(seeds "")
  if(F_SEEDS)
    set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/${F_SEEDS})
  endif()
  if(KX3_FUZZ)
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${F_NAME}.corpus)
    add_test(NAME ${F_NAME}
      COMMAND sh -c "mkdir -p '${corpus}' && exec '$<TARGET_FILE:${F_NAME}>' -max_total_time=${KX3_FUZZ_SECONDS} -timeout=60 -rss_limit_mb=2048 -print_final_stats=1 '${corpus}' ${seeds}")
    set_tests_properties(${F_NAME} PROPERTIES LABELS fuzz TIMEOUT 600)
    set_property(GLOBAL APPEND PROPERTY KX3_ONLY_TARGETS ${F_NAME})
  else()
    target_sources(${F_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/fuzz_replay.cpp)
    kx_wanted_labels(wanted unit)
    if(NOT wanted)
      set_target_properties(${F_NAME} PROPERTIES EXCLUDE_FROM_ALL ON)
      return()
    endif()
    add_test(NAME ${F_NAME} COMMAND ${F_NAME} ${seeds})
    set_tests_properties(${F_NAME} PROPERTIES LABELS unit TIMEOUT 600)
  endif()
endfunction()
