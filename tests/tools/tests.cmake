# Cases of this area are registered here with anr_add_gtest().
