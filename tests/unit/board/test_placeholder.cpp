/*
 * Passes whenever the test program builds and runs; it checks no board code.
 */
#include <gtest/gtest.h>

TEST(BoardPlaceholderTest, Builds) { SUCCEED(); }
