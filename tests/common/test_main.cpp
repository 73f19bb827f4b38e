// Shared entry point of the test programs.
#include <gtest/gtest.h>

#include "foundation/SysObj.h"

int main(int argc, char** argv) {
  // Tests that leave objects alive on purpose must not write a report file;
  // the report itself is tested through BuildLeakReport.
  LeakReportDisabled = true;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
