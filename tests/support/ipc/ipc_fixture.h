#pragma once

#include <gtest/gtest.h>

#include "KvCommon.h"
#include "ipc_test_support.h"

// Each test runs between a library start and stop, as the library's users do.
class IpcTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(KV_OK, KvCommonLibInit()); }
    void TearDown() override { EXPECT_EQ(KV_OK, KvCommonLibRelease()); }
};
