// Placeholder: cases are being written.
#include <gtest/gtest.h>

TEST(Placeholder, gain_rule) {}
