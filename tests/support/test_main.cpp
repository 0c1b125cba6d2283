// The main of the GoogleTest suites: the test process prepared first
// (test_folders.h).

#include <gtest/gtest.h>

#include "support/test_folders.h"

int main(int argc, char** argv) {
  testing_support::prepare_test_process();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
