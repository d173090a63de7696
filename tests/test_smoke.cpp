/*
 * Checks by address that CurrentHost() returns the fixture's own host, not a copy.
 */
#include "test_host.h"
TEST_F(PlatformTest, HostIsSet) { EXPECT_EQ(&CurrentHost(), &host); }
