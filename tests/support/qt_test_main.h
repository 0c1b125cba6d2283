#pragma once
// VELMORA_QTEST_MAIN(TestClass): Qt Test's main for widget tests, with the
// test process prepared first (test_folders.h), as the GoogleTest suites
// have it.
//
// On Windows, Qt Test writes its log to the debugger instead of the standard
// output when the process has no console, as under CTest, which reads the
// output through a pipe: QT_FORCE_STDERR_LOGGING keeps it on the standard
// output. It is set here, in the process, because Wine does not hand
// variables whose names begin with "QT_" on to Windows programs (seen here).
//
// Qt Test reports an exception that escapes a test function only as "Caught
// unhandled exception", and throws it on out of main: the terminate handler
// set here names its type and text before the process ends.

#include <QApplication>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <typeinfo>

#include "support/test_folders.h"

#ifdef _WIN32
#define VELMORA_QTEST_LOG_TO_OUTPUT() qputenv("QT_FORCE_STDERR_LOGGING", "1")
#else
#define VELMORA_QTEST_LOG_TO_OUTPUT() (void)0
#endif

#define VELMORA_QTEST_MAIN(TestObject)                                                                   \
  QTEST_MAIN_WRAPPER(TestObject, testing_support::prepare_test_process(); VELMORA_QTEST_LOG_TO_OUTPUT(); \
                     std::set_terminate(testing_support::report_escaped_exception); QTEST_MAIN_SETUP())

namespace testing_support {

// The tick of the timers by which the tests play the user. Qt on Windows runs
// a timer of 20 ms or less on a multimedia timer; under Wine such a 10 ms
// timer sometimes never fired in the second of two windows opened one after
// the other (seen here). Above 20 ms it is a window timer, like the window's
// own 50 ms poll.
constexpr int USER_TICK_MS = 25;

[[noreturn]] inline void report_escaped_exception() {
  if (const std::exception_ptr escaped = std::current_exception()) {
    try {
      std::rethrow_exception(escaped);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "exception escaped the test: %s: %s\n", typeid(e).name(), e.what());
    } catch (...) {
      std::fprintf(stderr, "exception escaped the test: not a std::exception\n");
    }
  }
  std::fflush(stderr);
  std::abort();
}

}  // namespace testing_support
