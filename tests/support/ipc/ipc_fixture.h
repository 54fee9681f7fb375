#pragma once

#include <gtest/gtest.h>

#include "platform/ipc/KvCommon.h"
#include "ipc_test_support.h"

// The library started for a scope: in a forked child, which starts as a new user of the
// library, so that its stop removes what its start made.
class LibraryStart {
public:
    LibraryStart() { KvCommonLibInit(); }
    ~LibraryStart() { KvCommonLibRelease(); }
    LibraryStart(const LibraryStart&) = delete;
    LibraryStart& operator=(const LibraryStart&) = delete;
};

// Each test runs between a library start and stop, as the library's users do.
class IpcTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(KV_OK, KvCommonLibInit()); }
    void TearDown() override { EXPECT_EQ(KV_OK, KvCommonLibRelease()); }
};
