/*
 * Sets up the virtual token for the seal tests and reads its seal files back. The constructor must
 * open the handle first, since the three areas are created through it. File and Numbered pass
 * different exports of one signature to a shared reader.
 */
#include "SealToken.h"

#include <gtest/gtest.h>

#include "manage/drav_c_manage.h"
#include "seal/area/drav_c_seal_area.h"

namespace SealTest {

namespace {

const unsigned char* const kKey = reinterpret_cast<const unsigned char*>(KitTest::kDeviceKey);

// Asks for the length with a null buffer, then for the content. An empty result means either a
// failed read or an empty file.
Bytes Read(long (*read)(DRAV_HANDLE, uint32_t, unsigned char*, uint32_t*), DRAV_HANDLE handle,
           uint32_t which) {
    uint32_t length = 0;
    if (read(handle, which, nullptr, &length) != 0) {
        return Bytes();
    }
    Bytes content(length);
    if (length > 0 && read(handle, which, content.data(), &length) != 0) {
        return Bytes();
    }
    content.resize(length);
    return content;
}

}  // namespace

std::string SealPin() {
    return KitTest::TokenKeySn().substr(0, 16);
}

CSealToken::CSealToken() {
    // ASSERT macros cannot be used in a constructor, so a failed step is recorded and the next
    // still runs.
    EXPECT_EQ(DRAV_C_Initialize(&handle, 0, KitTest::TokenKeySn().c_str(), 0), 0);
    EXPECT_EQ(DRAV_C_InitVeltoRsaArea(handle, kKey, 16, KitTest::kAdminPin, 10, kRsaUserPin, 10, 0),
              0);
    EXPECT_EQ(
        DRAV_C_InitVeltoSm2Area(handle, kKey, 16, KitTest::kAdminPin, 10, KitTest::kUserPin, 10, 0),
        0);
    EXPECT_EQ(DRAV_C_InitVeltoStampArea(handle, kKey, 16, KitTest::kAdminPin, 10, SealPin().c_str(),
                                        10, 0),
              0);
}

Bytes CSealToken::File(uint32_t kind) {
    return Read(DRAV_C_GetSealInfo, handle, kind);
}

Bytes CSealToken::Numbered(uint32_t number) {
    return Read(DRAV_C_GetSealInfoEx, handle, number);
}

}  // namespace SealTest
