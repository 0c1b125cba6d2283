# Warnings, sanitizers and the one helper through which every test is registered.

function(velmora_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /utf-8)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra)
  endif()
  if(WIN32)
    target_compile_definitions(${target} PRIVATE NOMINMAX WIN32_LEAN_AND_MEAN UNICODE _UNICODE)
  endif()
endfunction()

if(VELMORA_SANITIZE)
  add_compile_options(-fsanitize=${VELMORA_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${VELMORA_SANITIZE})
endif()

# The fuzz harnesses link -fsanitize=fuzzer; everything they call is built
# with coverage for it.
if(VELMORA_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Native builds link with lld where it is installed (scripts/setup.sh installs
# it): the suites' fifty-odd executables link three to four times faster than
# with GNU ld, most of a warm rebuild's time.
if(NOT CMAKE_CROSSCOMPILING AND NOT MSVC)
  find_program(VELMORA_LLD ld.lld)
  if(VELMORA_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()

# velmora_add_test(<name> SOURCES ... LIBS ... [QT] [ENV var=value ...]
#                  [TIMEOUT seconds] [RUN_WITH program args...] [PROPERTIES name value ...])
# GoogleTest suites are discovered case by case; QT marks a Qt Test executable,
# which runs as one CTest case: offscreen on Linux, in real windows on the
# stage's virtual display under Wine (the static Qt has the Windows platform
# plugin only).
# TIMEOUT: the limit of each case (of the whole executable for QT), near the
# suite's need; VELMORA_TEST_TIMEOUT when not given. RUN_WITH: a program that
# runs the suite's listing and each case in a native build (xvfb-run for a
# display); a cross build runs them with its emulator. PROPERTIES: more
# properties of every case.
set(VELMORA_TEST_TIMEOUT 60 CACHE STRING "Seconds a test case may take unless its suite names another limit")
function(velmora_add_test name)
  cmake_parse_arguments(T "QT" "TIMEOUT" "SOURCES;LIBS;ENV;RUN_WITH;PROPERTIES" ${ARGN})
  # Every suite is named in test-suites.txt (tests/CMakeLists.txt), so that
  # one whose listing registers no case is seen (scripts/suite-cases.py).
  set_property(GLOBAL APPEND PROPERTY VELMORA_TEST_SUITES ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT ${VELMORA_TEST_TIMEOUT})
  endif()
  if(T_QT)
    qt_add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} Qt6::Test)
    add_test(NAME ${name} COMMAND ${name})
    if(WIN32)
      set(_platform)
    else()
      set(_platform "QT_QPA_PLATFORM=offscreen")
    endif()
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${_platform};${T_ENV}" LABELS "qt;window"
      TIMEOUT ${T_TIMEOUT} ${T_PROPERTIES})
  else()
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} test_main GTest::gtest)
    include(GoogleTest)
    # A cross build lists its cases at test time (under the emulator) rather
    # than after every link.
    if(CMAKE_CROSSCOMPILING)
      set(_discovery DISCOVERY_MODE PRE_TEST)
    else()
      set(_discovery)
      if(T_RUN_WITH)
        # GoogleTest's discovery runs the listing and every case through the
        # target's emulator.
        set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${T_RUN_WITH}")
      endif()
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30 ${_discovery}
      PROPERTIES TIMEOUT ${T_TIMEOUT} ${T_PROPERTIES} ENVIRONMENT "${T_ENV}")
  endif()
  # Tests verify with the test key, never with the release key.
  if(TARGET update_guard_test_key)
    target_link_libraries(${name} PRIVATE update_guard_test_key)
  endif()
  velmora_warnings(${name})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
endfunction()
