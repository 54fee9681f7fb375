// Standard answers for wrong inputs and for what the token refuses, through the function list:
// no vendor code where PKCS#11 has one.

#include <functional>
#include <vector>

#include "token_session.h"

namespace KvP11Test {
namespace {

using CP11CodesTest = CP11SessionTest;

TEST_F(CP11CodesTest, WrongInputsGetStandardCodes) {
    const CK_OBJECT_HANDLE rsaSign = FindKey(CKO_PRIVATE_KEY, CKK_RSA, kSpecSign);
    ASSERT_NE(rsaSign, 0u);
    const size_t modulusBytes = Attribute(rsaSign, CKA_MODULUS).size();
    ASSERT_EQ(modulusBytes, 256u);
    CK_BYTE buffer[600] = {};
    CK_ULONG length = 0;
    CK_ATTRIBUTE label{CKA_LABEL, buffer, sizeof buffer};
    CK_OBJECT_CLASS data = CKO_DATA;
    CK_BBOOL yes = CK_TRUE;

    // Signs `input` with RSA_X_509.
    auto rawSign = [&](const Bytes& input) {
        CK_MECHANISM x509{CKM_RSA_X_509, nullptr, 0};
        CK_RV rv = f_->C_SignInit(session_, &x509, rsaSign);
        length = sizeof buffer;
        if (rv == CKR_OK) {
            rv = f_->C_Sign(session_, const_cast<CK_BYTE*>(input.data()), input.size(), buffer,
                            &length);
        }
        return rv;
    };
    const struct {
        const char* what;
        CK_RV expected;
        std::function<CK_RV()> call;
    } cases[] = {
        {"attributes of handle 0", CKR_OBJECT_HANDLE_INVALID,
         [&] { return f_->C_GetAttributeValue(session_, 0, &label, 1); }},
        {"RSA_X_509 input above the modulus", CKR_DATA_INVALID,
         [&] { return rawSign(Bytes(modulusBytes, 0xFF)); }},
        {"RSA_X_509 input longer than the modulus", CKR_DATA_LEN_RANGE,
         [&] { return rawSign(Bytes(modulusBytes + 1, 0x01)); }},
        {"CKA_TOKEN of no bytes", CKR_ATTRIBUTE_VALUE_INVALID,
         [&] {
             CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &data, sizeof data}, {CKA_TOKEN, &yes, 0}};
             CK_OBJECT_HANDLE made = 0;
             return f_->C_CreateObject(session_, tmpl, 2, &made);
         }},
        {"a search value missing its bytes", CKR_ATTRIBUTE_VALUE_INVALID,
         [&] {
             CK_ATTRIBUTE tmpl{CKA_CLASS, nullptr, sizeof(CK_OBJECT_CLASS)};
             return f_->C_FindObjectsInit(session_, &tmpl, 1);
         }},
        {"a seed missing its bytes", CKR_ARGUMENTS_BAD,
         [&] { return f_->C_SeedRandom(session_, nullptr, 5); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.expected);
    }
}

}  // namespace
}  // namespace KvP11Test
