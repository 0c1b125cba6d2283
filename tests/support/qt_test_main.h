#pragma once
// VELMORA_QTEST_MAIN(TestClass): Qt Test's main for widget tests, with the
// test folders put in place first (test_folders.h), as the GoogleTest suites
// have them.

#include <QApplication>
#include <QTest>

#include "support/test_folders.h"

#define VELMORA_QTEST_MAIN(TestObject) \
  QTEST_MAIN_WRAPPER(TestObject, testing_support::apply_test_folders(); QTEST_MAIN_SETUP())
