// A cipher computed on the host leaves the token to other processes while it runs: another
// process's token calls complete while a long triple-DES encryption is still inside C_Encrypt.

#include <openssl/evp.h>

#include <thread>

#include "StalledBuffer.h"
#include "p11_fixture.h"

namespace KvP11Test {
namespace {

// Triple DES in ECB mode by OpenSSL, the reference for the provider's result.
std::vector<CK_BYTE> OpenSslDes3Ecb(const std::vector<CK_BYTE>& key, const CK_BYTE* in,
                                    size_t length) {
    std::vector<CK_BYTE> out(length);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    int tail = 0;
    const bool ok =
        EVP_EncryptInit_ex(ctx, EVP_des_ede3_ecb(), nullptr, key.data(), nullptr) == 1 &&
        EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
        EVP_EncryptUpdate(ctx, out.data(), &n, in, static_cast<int>(length)) == 1 &&
        EVP_EncryptFinal_ex(ctx, out.data() + n, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    EXPECT_TRUE(ok);
    return out;
}

TEST_F(CP11Test, LongHostCipherLeavesTheTokenToOtherProcesses) {
    ASSERT_EQ(Init(), CKR_OK);
    const CK_SESSION_HANDLE s = Open(false);
    std::vector<CK_BYTE> value(24);
    for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<CK_BYTE>(0x31 + i * 5);
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_KEY_TYPE type = CKK_DES3;
    CK_BBOOL yes = CK_TRUE;
    CK_BBOOL no = CK_FALSE;
    CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof cls},
                           {CKA_KEY_TYPE, &type, sizeof type},
                           {CKA_TOKEN, &no, sizeof no},
                           {CKA_ENCRYPT, &yes, sizeof yes},
                           {CKA_VALUE, value.data(), value.size()}};
    CK_OBJECT_HANDLE key = 0;
    ASSERT_EQ(fl_->C_CreateObject(s, tmpl, 5, &key), CKR_OK);

    // 4 MiB of input whose last page stalls the cipher until the other process has answered.
    KvDevTest::CStalledBuffer in(1024, [](size_t i) { return static_cast<uint8_t>(i * 31 + 7); });
    if (!in.Usable())
        GTEST_SKIP() << "no userfaultfd here";
    const size_t lastPage = in.Size() / in.PageSize() - 1;
    in.Hold(lastPage);

    KvSlotTest::CGate go;
    auto other = RunChild([this, &go](KvDevTest::CChild& me) {
        if (!go.Wait())
            return 1;
        CK_SLOT_ID slots[8];
        CK_ULONG count = 8;
        CK_SESSION_HANDLE own = 0;
        CK_BYTE random[16];
        const bool ok =
            fl_->C_Initialize(nullptr) == CKR_OK &&
            fl_->C_GetSlotList(CK_TRUE, slots, &count) == CKR_OK && count == 1 &&
            fl_->C_OpenSession(slots[0], CKF_SERIAL_SESSION, nullptr, nullptr, &own) == CKR_OK &&
            fl_->C_GenerateRandom(own, random, sizeof random) == CKR_OK;
        me.Say(ok ? "token reached" : "token call failed");
        fl_->C_Finalize(nullptr);
        return 0;
    });

    CK_MECHANISM mech = {CKM_DES3_ECB, nullptr, 0};
    ASSERT_EQ(fl_->C_EncryptInit(s, &mech, key), CKR_OK);
    std::vector<CK_BYTE> out(in.Size());
    CK_ULONG outLength = out.size();
    CK_RV rv = CKR_GENERAL_ERROR;
    std::thread encrypting(
        [&] { rv = fl_->C_Encrypt(s, in.Data(), in.Size(), out.data(), &outLength); });
    const bool inside = in.WaitForReader(60000);
    go.Open();
    std::string line;
    // Without an answer the cipher is let go all the same, and the other process then finishes.
    const bool answered = inside && other->ReadLine(&line, 30000);
    in.Release(lastPage);
    encrypting.join();
    EXPECT_TRUE(inside);
    EXPECT_TRUE(answered) << "the other process waited for the cipher";
    EXPECT_EQ(line, "token reached");
    std::vector<std::string> rest;
    EXPECT_TRUE(other->Wait(&rest));

    ASSERT_EQ(rv, CKR_OK);
    ASSERT_EQ(outLength, in.Size());
    EXPECT_TRUE(out == OpenSslDes3Ecb(value, in.Data(), in.Size()));
}

}  // namespace
}  // namespace KvP11Test
