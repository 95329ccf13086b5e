include(GoogleTest)

# kx_test(NAME name SOURCES ... [LIBS ...] [LABELS ...] [ENV VAR=value ...]
#         [ONE_PROCESS])
# A GoogleTest runner whose cases CTest lists one by one; with ONE_PROCESS
# the runner is one CTest entry whose cases share a process (for cases whose
# set-up is costly the first time in a process, such as a whole board). Every runner gets
# the label "unit" unless it names its own labels; the sanitizer pass runs
# the "unit" label only, so slow reference comparisons label themselves
# "reference" (or "display" when they need the X server).
function(kx_test)
  cmake_parse_arguments(T "ONE_PROCESS" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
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
