// Placeholder: cases are being written.
#include <gtest/gtest.h>

TEST(Placeholder, min_gain) {}
