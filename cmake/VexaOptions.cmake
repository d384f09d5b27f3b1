# Compiler flags shared by every engine target.
add_library(vexa_options INTERFACE)
target_compile_options(vexa_options INTERFACE -Wall -Wextra)
target_include_directories(vexa_options INTERFACE ${CMAKE_SOURCE_DIR})

if(VEXA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(VEXA_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# vexa_add_test(<name> SOURCES ... LIBS ... [LABELS ...])
# One GoogleTest executable; tests are listed when CTest runs, not at build time.
option(VEXA_ONLY_FUZZ_TESTS "Build only the tests labelled fuzz (sanitizer runs)" OFF)
add_custom_target(vexa_fuzz)

function(vexa_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(VEXA_ONLY_FUZZ_TESTS AND NOT "fuzz" IN_LIST T_LABELS)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE vexa_options ${T_LIBS} GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}
    PROPERTIES LABELS "${T_LABELS}")
endfunction()

# vexa_add_fuzz_test: a seeded random-input test, labelled "fuzz" so the asan
# preset can build and run just these.
function(vexa_add_fuzz_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  vexa_add_test(${name} SOURCES ${T_SOURCES} LIBS ${T_LIBS} LABELS fuzz)
  add_dependencies(vexa_fuzz ${name})
endfunction()

# vexa_add_bench(<name> SOURCES ... LIBS ...): built with everything, run by hand.
function(vexa_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE vexa_options ${B_LIBS} benchmark::benchmark)
endfunction()

# vexa_add_display_test(<name> SOURCES ... LIBS ...): a GoogleTest program that
# needs an X display, run as one CTest entry under `xvfb-run -a` when it is
# installed. xvfb-run picks its display number from lock files alone, so two
# of them starting together can land on one server: they share a lock.
function(vexa_add_display_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  if(VEXA_ONLY_FUZZ_TESTS)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE vexa_options ${T_LIBS} GTest::gtest_main)
  find_program(VEXA_XVFB_RUN xvfb-run)
  if(VEXA_XVFB_RUN)
    add_test(NAME ${name} COMMAND ${VEXA_XVFB_RUN} -a $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK xvfb_run)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
endfunction()
