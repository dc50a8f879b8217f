# Shared helpers for module, test, benchmark and fuzz targets.
include(GoogleTest)

# CI builds with -DDUNE_WERROR=ON so that no warning lands; users' builds stay free of it, so a
# newer compiler's new warnings cannot stop them.
option(DUNE_WERROR "Treat compiler warnings as errors" OFF)
if(DUNE_WERROR)
  add_compile_options(-Werror)
  # gcc warns that ThreadSanitizer cannot see the fences inside Asio's headers: a limit of the tool
  # that no change of ours can lift, so it stays a warning.
  if(DUNE_TSAN AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-error=tsan)
  endif()
endif()

# dune_add_test(NAME SOURCES ... LIBS ... [LABELS ...] [ENV ...] [TIMEOUT s] [SERIAL])
# One GoogleTest executable; each test case becomes a ctest test.
# Label "nosan" keeps a test out of the sanitizer run; label "tsan" adds it to the ThreadSanitizer run.
function(dune_add_test name)
  cmake_parse_arguments(T "SERIAL" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE DUNE_SOURCE_DIR="${CMAKE_SOURCE_DIR}" DUNE_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(props TIMEOUT ${T_TIMEOUT})
  if(T_SERIAL)
    # Tests paced by real time (audio devices) run alone, so a busy machine cannot starve them.
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  if(T_ENV)
    # Test discovery splits list-valued properties, so the environment travels through `env` in
    # front of the command instead of an ENVIRONMENT property.
    set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR /usr/bin/env ${T_ENV})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
  if(T_LABELS)
    # Discovery splits list-valued properties, so the labels are set on the discovered tests by a
    # script ctest runs after discovery's own.
    set(label_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${label_script}
      "foreach(t IN LISTS ${name}_TESTS)\n  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${T_LABELS}\")\nendforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_script})
  endif()
  if("tsan" IN_LIST T_LABELS)
    add_dependencies(tsan_tests ${name})
  endif()
endfunction()

# dune_add_bench(NAME SOURCES ... LIBS ...): a Google Benchmark program, run by `make bench`.
function(dune_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  target_compile_definitions(${name} PRIVATE DUNE_SOURCE_DIR="${CMAKE_SOURCE_DIR}" DUNE_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set_property(GLOBAL APPEND PROPERTY DUNE_BENCHES ${name})
endfunction()

# dune_add_fuzzer(NAME SOURCES ... LIBS ... CORPUS dir)
# The sources define LLVMFuzzerTestOneInput. In a normal build the target replays every file of the
# corpus folder as a ctest test; with DUNE_FUZZ it is a libFuzzer binary that `make fuzz` runs.
function(dune_add_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  add_dependencies(fuzzers ${name})
  if(DUNE_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_property(GLOBAL APPEND PROPERTY DUNE_FUZZERS "${name}=${F_CORPUS}")
  else()
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz/FuzzReplayMain.cpp)
    add_test(NAME ${name}_corpus COMMAND ${name} ${F_CORPUS})
    set_tests_properties(${name}_corpus PROPERTIES TIMEOUT 300)
  endif()
endfunction()
