#pragma once
// The fixture of the tests that run processes as other users: they need root, and skip without
// it.

#include <gtest/gtest.h>

#include "Skf2Users.h"

namespace Skf2Test {

class CSkf2UsersTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!CanSwitchUsers()) {
            GTEST_SKIP() << "needs root to run processes as other users";
        }
    }
};

}  // namespace Skf2Test
