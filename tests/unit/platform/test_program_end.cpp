// The program's end: the fatal error report and EndProgram.
#include "platform/display.h"
#include "platform/fatal.h"
#include "platform/platform.h"
#include "tests/support/test_host.h"

namespace {

using ProgramEndTest = PlatformTest;

TEST_F(ProgramEndTest, FatalErrorReportShowsWhereAndWaitsForAFreshKey) {
  SetScreenMode(13);
  PrintLine("before");
  PushKey("k");  // typed before the failure: discarded, not taken as the answer
  host.answerFatalReport = false;
  host.KeyAt(10 * kTicksPerSecond, " ");
  EXPECT_EQ(FatalMessageOf([] { Locate(26, 1); }), "Illegal function call");
  EXPECT_EQ(host.now, 10 * kTicksPerSecond);
  EXPECT_EQ(ScreenRow(1), "before");
  EXPECT_EQ(ScreenRow(2), "");
  // The report's line is longer than the 40 columns and wraps.
  EXPECT_EQ(ScreenRow(3), "Illegal function call in module QUANDEL");
  EXPECT_EQ(ScreenRow(4), "at address 0000:0040");
  EXPECT_EQ(ScreenRow(5), "");
  EXPECT_EQ(ScreenRow(6), "Hit any key to return to system");
}

TEST_F(ProgramEndTest, EndProgramExitsWithStatusZero) {
  EXPECT_PROGRAM_EXIT(EndProgram(), 0);
  EXPECT_FALSE(FatalErrorShown());
}

}  // namespace
