// The provider's records without a token: internal results as applications see them, and the
// SO PIN kept for C_InitPIN.

#include <gtest/gtest.h>

#include <string>

#include "p11/core/P11ReturnCode.h"
#include "p11/core/P11SoPinCache.h"
#include "slot/client/KvSlotRc.h"

namespace {

TEST(P11ReturnCode, TableOfMappings) {
    struct Case {
        CK_RV internal;
        CK_RV expected;
    };
    const Case cases[] = {
        {CKR_OK, CKR_OK},
        {CKR_SESSION_HANDLE_INVALID, CKR_SESSION_HANDLE_INVALID},
        {0x60606001, 0x00080000},  // the initial PIN must be changed first
        {0xE0600002, CKR_HOST_MEMORY},
        {0xE0600005, CKR_BUFFER_TOO_SMALL},
        {0xE0600010, CKR_TOKEN_NOT_PRESENT},
        {0xE0603000, CKR_SLOT_ID_INVALID},
        {0xE0603007, CKR_CANCEL},
        {0xE060300D, CKR_USER_NOT_LOGGED_IN},
        {0xE060300E, CKR_SIGNATURE_INVALID},
        {0xE0603014, CKR_FUNCTION_REJECTED},
        {0xE0603108, CKR_DEVICE_REMOVED},
        // Failures of the device and answers of the token that nothing else names.
        {0xE060100B, CKR_DEVICE_ERROR},
        {0xE06190F0, CKR_DEVICE_ERROR},
        {0xE0616F00, CKR_DEVICE_ERROR},
        {0xE0616A84, CKR_DEVICE_MEMORY},
        // The token's answers about the data are the entry's (C_Test gave it none).
        {0xE0616A80, CKR_DEVICE_ERROR},
        // Other codes of the common, slot and token layers and of the edition: the call failed.
        {0xE0600003, CKR_FUNCTION_FAILED},
        {0xE0603004, CKR_FUNCTION_FAILED},
        {0xE0603107, CKR_FUNCTION_FAILED},
        {0xE060300A, CKR_FUNCTION_FAILED},
        {0x6060ABCD, CKR_FUNCTION_FAILED},
        {0xE0620001, CKR_FUNCTION_FAILED},
        {0xE0FFFFFF, CKR_FUNCTION_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.internal));
        EXPECT_EQ(P11MapReturnCode("C_Test", c.internal), c.expected);
    }
    const struct {
        const char* entry;
        CK_RV internal;
        CK_RV expected;
    } byEntry[] = {
        {"C_Sign", 0xE0616A80, CKR_DATA_INVALID},
        {"C_SignFinal", 0xE0616700, CKR_DATA_LEN_RANGE},
        {"C_Encrypt", 0xE0616A80, CKR_DATA_INVALID},
        {"C_DecryptUpdate", 0xE0616A80, CKR_ENCRYPTED_DATA_INVALID},
        {"C_Decrypt", 0xE0616700, CKR_ENCRYPTED_DATA_LEN_RANGE},
        // The token's answers about a PIN are the answer to the entries that take one; no tries
        // left is a blocked PIN.
        {"C_Login", 0xE06163C2, CKR_PIN_INCORRECT},
        {"C_Login", 0xE06163C0, CKR_PIN_LOCKED},
        {"C_Login", 0xE0616983, CKR_PIN_LOCKED},
        {"C_Login", 0xE060300F, CKR_PIN_LOCKED},
        {"C_SetPIN", 0xE06163C1, CKR_PIN_INCORRECT},
        {"C_InitToken", 0xE0616983, CKR_PIN_LOCKED},
        // From any other entry they tell of a login the token no longer holds.
        {"C_Sign", 0xE06163C2, CKR_USER_NOT_LOGGED_IN},
        {"C_Sign", 0xE06163C0, CKR_USER_NOT_LOGGED_IN},
        {"C_SignFinal", 0xE0616983, CKR_USER_NOT_LOGGED_IN},
        {"C_Decrypt", 0xE060300F, CKR_USER_NOT_LOGGED_IN},
        {"C_FindObjectsInit", 0xE06163C5, CKR_USER_NOT_LOGGED_IN},
    };
    for (const auto& c : byEntry) {
        SCOPED_TRACE(std::string(c.entry) + " " + std::to_string(c.internal));
        EXPECT_EQ(P11MapReturnCode(c.entry, c.internal), c.expected);
    }
}

// No code of the library's own layers (0xE0xxxxxx) or of the edition (0x6060xxxx) reaches an
// application from any entry, in either form of the result: every one of them maps to a code
// the standard defines.
TEST(P11ReturnCode, NoLayerCodeReachesAnApplication) {
    const char* const entries[] = {"C_Login",        "C_Sign",        "C_SignFinal", "C_Decrypt",
                                   "C_GetTokenInfo", "C_FindObjects", "C_Initialize"};
    const uint32_t families[] = {0xE0600000, 0xE0610000, 0xE0620000, 0xE0FF0000, 0x60600000};
    for (const char* entry : entries) {
        for (const uint32_t family : families) {
            for (uint32_t low = 0; low <= 0xFFFF; ++low) {
                const uint32_t code = family | low;
                const CK_RV plain = P11MapReturnCode(entry, CK_RV{code});
                const CK_RV layer = P11MapReturnCode(entry, P11Rc::Layer(code));
                if (plain >= CKR_VENDOR_DEFINED || layer >= CKR_VENDOR_DEFINED) {
                    ADD_FAILURE() << entry << " answers " << std::hex << plain << " / " << layer
                                  << " for " << code;
                    return;
                }
            }
        }
    }
}

// A back-end result is mapped by its family: a layer's code as the table says, a CK_RV the
// back end decided as it stands, whatever its value.
TEST(P11ReturnCode, BackEndResultsByFamily) {
    const struct {
        P11Rc result;
        CK_RV expected;
    } cases[] = {
        {P11Rc::Ok(), CKR_OK},
        {P11Rc::Slot(KvSlotRc(0)), CKR_OK},
        {P11Rc::Layer(uint32_t{0}), CKR_OK},
        {P11Rc::Ck(CKR_KEY_HANDLE_INVALID), CKR_KEY_HANDLE_INVALID},
        {P11Rc::Ck(CKR_BUFFER_TOO_SMALL), CKR_BUFFER_TOO_SMALL},
        {P11Rc::Ck(CKR_VENDOR_DEFINED | 0x3004), CKR_VENDOR_DEFINED | 0x3004},
        {P11Rc::Slot(KvSlotRc(KV_ERR_BUFFER_TOO_SMALL)), CKR_BUFFER_TOO_SMALL},
        {P11Rc::Slot(KvSlotRc(0xE0603108)), CKR_DEVICE_REMOVED},
        {P11Rc::Slot(KvSlotRc(0xE06163C1)), CKR_USER_NOT_LOGGED_IN},
        {P11Rc::Slot(KvSlotRc(0xE060100B)), CKR_DEVICE_ERROR},
        {P11Rc::Layer(KV_ERR_NO_HOOK), CKR_FUNCTION_FAILED},
        {P11Rc::Layer(uint32_t{0x60606001}), 0x00080000},
        {P11Rc::Layer(uint32_t{0xE0620001}), CKR_FUNCTION_FAILED},
        // A hook's answer that is a CK_RV passes as it stands.
        {P11Rc::Layer(uint32_t{CKR_PIN_EXPIRED}), CKR_PIN_EXPIRED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result.value());
        EXPECT_EQ(P11MapReturnCode("C_Test", c.result), c.expected);
    }
    // The token's answer about the data is the entry's, in either form of the result.
    EXPECT_EQ(P11MapReturnCode("C_Sign", P11Rc::Slot(KvSlotRc(0xE0616A80))), CKR_DATA_INVALID);
    EXPECT_EQ(P11MapReturnCode("C_Decrypt", P11Rc::Slot(KvSlotRc(0xE0616700))),
              CKR_ENCRYPTED_DATA_LEN_RANGE);
    // Success is one value in both families; a failure of one family is not the other's.
    EXPECT_EQ(P11Rc::Slot(KvSlotRc(0)), P11Rc::Ok());
    EXPECT_NE(P11Rc::Layer(KV_ERR_BUFFER_TOO_SMALL), P11Rc::Ck(CKR_BUFFER_TOO_SMALL));
}

TEST(P11SoPinCache, SealedInWholeBlocksAndReadBack) {
    // Slot 0 has no token: the key comes from the host's pool.
    for (size_t length : {1u, 8u, 15u, 16u, 32u}) {
        SCOPED_TRACE(length);
        const std::string pin(length, 'p');
        P11SoPinCache cache;
        EXPECT_TRUE(cache.Empty());
        ASSERT_EQ(cache.Store(0, reinterpret_cast<const uint8_t*>(pin.data()), length), 0u);
        EXPECT_EQ(cache.SealedLength(), (length + 16) / 16 * 16);
        uint8_t out[64] = {};
        size_t outLength = sizeof(out);
        ASSERT_EQ(cache.Read(out, &outLength), P11Rc::Ok());
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), outLength), pin);
        cache.Clear();
        outLength = sizeof(out);
        EXPECT_EQ(cache.Read(out, &outLength), P11Rc::Ck(CKR_USER_NOT_LOGGED_IN));
    }
}

}  // namespace
