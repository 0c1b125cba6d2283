#pragma once
// VELMORA_QTEST_MAIN(TestClass): Qt Test's main for widget tests, with the
// test process prepared first (test_folders.h), as the GoogleTest suites
// have it.

#include <QApplication>
#include <QTest>

#include "support/test_folders.h"

#define VELMORA_QTEST_MAIN(TestObject) \
  QTEST_MAIN_WRAPPER(TestObject, testing_support::prepare_test_process(); QTEST_MAIN_SETUP())
