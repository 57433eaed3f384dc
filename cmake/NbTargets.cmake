# SPDX-License-Identifier: MIT
# Helpers shared by every library, test and benchmark target.

set(NB_WARNINGS -Wall -Wextra -Wpedantic)

# nb_library(<name>): a static library of ours. Sources arrive through
# target_sources() so that several parts of one subsystem can add theirs.
function(nb_library name)
  add_library(${name} STATIC)
  target_compile_options(${name} PRIVATE ${NB_WARNINGS} $<$<BOOL:${NB_WERROR}>:-Werror>)
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(GLOBAL APPEND PROPERTY NB_LIBRARIES ${name})
endfunction()

# nb_test(<name> [LABELS label]): a GoogleTest executable; "unit" unless a
# label says otherwise ("peer": needs a real server such as INN or par2). Tests are found when
# CTest runs, so test programs need no environment at build time.
function(nb_test name)
  cmake_parse_arguments(T "" "" "LABELS" ${ARGN})
  add_executable(${name})
  target_compile_options(${name} PRIVATE ${NB_WARNINGS} $<$<BOOL:${NB_WERROR}>:-Werror>)
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock Threads::Threads)
  # Helpers shared by the tests of several libraries (temporary folders).
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  set_property(GLOBAL APPEND PROPERTY NB_TESTS ${name})
  set_property(TARGET ${name} PROPERTY NB_TEST_LABELS "${T_LABELS}")
endfunction()

# Called once at the end: libraries that have no sources yet get an empty one,
# tests get registered with CTest.
function(nb_finalize_targets)
  get_property(libs GLOBAL PROPERTY NB_LIBRARIES)
  foreach(lib ${libs})
    get_target_property(srcs ${lib} SOURCES)
    if(NOT srcs)
      file(WRITE ${CMAKE_BINARY_DIR}/nb_empty_${lib}.cpp "// no sources yet\n")
      target_sources(${lib} PRIVATE ${CMAKE_BINARY_DIR}/nb_empty_${lib}.cpp)
    endif()
  endforeach()
  get_property(tests GLOBAL PROPERTY NB_TESTS)
  foreach(t ${tests})
    get_target_property(srcs ${t} SOURCES)
    if(NOT srcs)
      file(WRITE ${CMAKE_BINARY_DIR}/nb_empty_${t}.cpp "int main() { return 0; }\n")
      target_sources(${t} PRIVATE ${CMAKE_BINARY_DIR}/nb_empty_${t}.cpp)
      set_target_properties(${t} PROPERTIES EXCLUDE_FROM_ALL ON)
      continue()
    endif()
    get_target_property(labels ${t} NB_TEST_LABELS)
    if(NOT labels)
      set(labels unit)
    endif()
    # gtest_discover_tests flattens list-valued properties, so the tests'
    # environment comes from an env(1) prefix instead; it applies to
    # discovery too.
    set_target_properties(${t} PROPERTIES CROSSCOMPILING_EMULATOR
      "/usr/bin/env;QT_QPA_PLATFORM=offscreen;QT_SCALE_FACTOR=1;QT_FONT_DPI=96;NB_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
    gtest_discover_tests(${t}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "${labels}" TIMEOUT 600)
  endforeach()
endfunction()

# nb_use_inn(<target>): the target starts a private INN (tests/support/INNServer.h).
function(nb_use_inn target)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/INNServer.cpp
                                   ${PROJECT_SOURCE_DIR}/tests/support/NNTPRecordingProxy.cpp)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  target_compile_definitions(${target} PRIVATE
    NB_INN_FIXTURE_SCRIPT="${PROJECT_SOURCE_DIR}/tests/support/inn-fixture.sh")
endfunction()
