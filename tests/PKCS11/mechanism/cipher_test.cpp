/*
 * Checks the P11Op encrypt and decrypt calls against OpenSSL, which computes the expected
 * ciphertext through OpenSslCrypt. The table-driven test runs kCiphers over many lengths in both
 * directions; the fixture tests then cover partial blocks, a missing IV, short buffers, call order
 * and refused keys or mechanisms. CipherRun ties a session to one operation context and a
 * direction, and that context carries the state from Init through the data calls. The tests
 * release a context before they initialise it again, because Init on an active one answers
 * CKR_OPERATION_ACTIVE.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "host_session.h"
#include "mech_support.h"

namespace {

// One row of the cipher table, with lengths in bytes. OpenSslCrypt picks the cipher family from
// block, so a row with block 8 is computed as triple DES and any other as AES. keyLength is the
// length of the key given to the session: the CKK_DES2 row has 16 and is widened to 24 for OpenSSL
// alone. cbc decides whether an IV is passed, and pad whether the input may end inside a block.
struct CipherCase {
    const char* name;
    CK_MECHANISM_TYPE mechanism;
    CK_KEY_TYPE keyType;
    size_t keyLength;
    bool cbc;
    bool pad;
    size_t block;
};

// Single DES and two-key triple DES are checked as three-key triple DES with K K K and
// K1 K2 K1, which OpenSSL's default provider offers.
const CipherCase kCiphers[] = {
    {"DES-ECB", CKM_DES_ECB, CKK_DES, 8, false, false, 8},
    {"DES-CBC", CKM_DES_CBC, CKK_DES, 8, true, false, 8},
    {"DES-CBC-PAD", CKM_DES_CBC_PAD, CKK_DES, 8, true, true, 8},
    {"DES3-ECB", CKM_DES3_ECB, CKK_DES3, 24, false, false, 8},
    {"DES3-CBC two-key", CKM_DES3_CBC, CKK_DES2, 16, true, false, 8},
    {"DES3-CBC-PAD", CKM_DES3_CBC_PAD, CKK_DES3, 24, true, true, 8},
    {"AES-128-ECB", CKM_AES_ECB, CKK_AES, 16, false, false, 16},
    {"AES-192-CBC", CKM_AES_CBC, CKK_AES, 24, true, false, 16},
    {"AES-256-CBC-PAD", CKM_AES_CBC_PAD, CKK_AES, 32, true, true, 16},
};

// OpenSSL's AES of this key length; null for a length AES does not have.
const EVP_CIPHER* OpenSslAes(size_t keyLength, bool cbc) {
    // The length is in bytes: 24 bytes are 192 bits, so with cbc set the result is
    // EVP_aes_192_cbc().
    switch (keyLength) {
        case 16:
            return cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
        case 24:
            return cbc ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
        case 32:
            return cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
        // OpenSslCrypt checks for this null and names the case that led to it.
        default:
            return nullptr;
    }
}

// Computes the reference result in one update and one final call. iv is read for CBC cases only,
// so an ECB caller may pass an empty one. Failures are recorded with EXPECT because the ASSERT
// macros return without a value and so need a void function.
Bytes OpenSslCrypt(const CipherCase& c, const Bytes& key, const Bytes& iv, const Bytes& in,
                   bool encrypt) {
    Bytes k = key;
    const EVP_CIPHER* cipher = nullptr;
    if (c.block == 8) {
        // Triple DES encrypts, decrypts and encrypts again, so with K K K the first two steps
        // cancel out and single DES remains. The 8-byte key grows to 24 bytes here.
        if (k.size() == 8) {
            k.insert(k.end(), key.begin(), key.end());
            k.insert(k.end(), key.begin(), key.end());
        } else if (k.size() == 16) {
            // K1 is repeated as the third key: 16 bytes become 24.
            k.insert(k.end(), key.begin(), key.begin() + 8);
        }
        cipher = c.cbc ? EVP_des_ede3_cbc() : EVP_des_ede3_ecb();
    } else {
        cipher = OpenSslAes(key.size(), c.cbc);
    }
    EXPECT_NE(nullptr, cipher) << c.name;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // Padding adds at most one block, 16 bytes for AES, so 32 spare bytes hold whatever the update
    // and final calls write together.
    Bytes out(in.size() + 32);
    int n = 0;
    int m = 0;
    EXPECT_EQ(1, EVP_CipherInit_ex(ctx, cipher, nullptr, k.data(), c.cbc ? iv.data() : nullptr,
                                   encrypt ? 1 : 0));
    // OpenSSL pads by default, so the unpadded cases have to turn it off. Without this line a
    // 16-byte AES-ECB input would give 32 bytes of output instead of 16.
    EVP_CIPHER_CTX_set_padding(ctx, c.pad ? 1 : 0);
    EXPECT_EQ(1, EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())));
    // The final call writes behind the n bytes of the update. For 17 padded AES bytes, the update
    // gives 16 and the final block another 16, so out is cut to 32 below.
    EXPECT_EQ(1, EVP_CipherFinal_ex(ctx, out.data() + n, &m));
    EVP_CIPHER_CTX_free(ctx);
    out.resize(n + m);
    return out;
}

// Drives one operation through its context, with the size query and the real call in pairs. It
// owns neither the session nor the context, and it does not release the context: the caller does
// that before the next Init. context and kind are set separately, so an encryption can also run in
// the session's decrypt context.
struct CipherRun {
    HostSession& s;
    P11OpContext* context;
    P11OpKind kind;

    // The mechanism is taken by value so that tests can pass a braced temporary and still have an
    // address to hand on. Its parameter pointer still refers to the caller's IV.
    P11Rc Init(CK_OBJECT_HANDLE key, CK_MECHANISM mechanism) {
        return P11OpInit(s.op, context, key, &mechanism, false, kind);
    }
    // Asks for the length with a null output, then runs the same input into a buffer of that size.
    // This works only while a size query leaves the operation usable. If the query fails, out is
    // left as it was.
    P11Rc OneShot(const Bytes& in, Bytes* out) {
        CK_ULONG length = 0;
        auto run = kind == kP11OpEncrypt ? P11OpEncrypt : P11OpDecrypt;
        P11Rc rv = run(s.op, context, in.data(), in.size(), nullptr, &length);
        if (!rv.IsOk()) {
            return rv;
        }
        out->assign(length, 0);
        rv = run(s.op, context, in.data(), in.size(), out->data(), &length);
        // The second call may report fewer bytes than the query did, as padded decryption cannot
        // know the length of the padding beforehand. Cutting to the reported length makes the
        // result comparable with the plaintext.
        out->resize(length);
        return rv;
    }
    // Every part goes through a length query first, then a call with exactly that room.
    P11Rc Parts(const Bytes& in, Bytes* out) {
        auto update = kind == kP11OpEncrypt ? P11OpEncryptUpdate : P11OpDecryptUpdate;
        auto final = kind == kP11OpEncrypt ? P11OpEncryptFinal : P11OpDecryptFinal;
        P11Rc rv = P11Rc::Ok();
        out->clear();
        FeedInParts(in, [&](const uint8_t* p, size_t n) {
            CK_ULONG length = 0;
            if (rv.IsOk()) {
                rv = update(s.op, context, p, n, nullptr, &length);
            }
            // The extra byte keeps piece.data() non-null when the part yields no output. A null
            // output pointer means a length query, so the part would otherwise not be consumed: a
            // 7-byte AES part has length 0 but must still enter the carry-over.
            Bytes piece(length + 1);
            if (rv.IsOk()) {
                rv = update(s.op, context, p, n, piece.data(), &length);
            }
            // A failed update contributes no bytes, whatever length holds by then.
            out->insert(out->end(), piece.begin(), piece.begin() + (rv.IsOk() ? length : 0));
        });
        CK_ULONG length = 0;
        // The short circuit keeps the final call from running after a failed update, so the first
        // error is the one returned.
        if (!rv.IsOk() || (rv = final(s.op, context, nullptr, &length)) != P11Rc::Ok()) {
            return rv;
        }
        Bytes last(length);
        rv = final(s.op, context, last.data(), &length);
        out->insert(out->end(), last.begin(), last.begin() + length);
        return rv;
    }
};

TEST(P11Cipher, OnePartAndManyPartsEqualOpenSslBothWays) {
    for (const CipherCase& c : kCiphers) {
        const Bytes key = Message(c.keyLength, 0x3C);
        const Bytes iv = Message(c.block, 0x77);
        // The lengths lie on and around the edges of both block sizes: 7, 8 and 15 to 17 for one
        // or two 8-byte blocks, 15 to 17 and 31 to 33 for 16-byte ones. Length 0 matters with
        // padding, where the ciphertext is one whole block.
        for (size_t length : {0, 1, 7, 8, 15, 16, 17, 31, 32, 33, 100, 1000}) {
            // Without padding only whole blocks are valid input. Length 8 therefore runs for
            // DES-ECB but is skipped for AES-128-ECB; the refusal itself is tested in
            // LengthsThatAreNotWholeBlocks.
            if (!c.pad && length % c.block != 0) {
                continue;
            }
            // The gtest class needs its full qualification, because plain Message is the helper
            // that makes test bytes.
            SCOPED_TRACE(::testing::Message() << c.name << " length " << length);
            HostSession s;
            const CK_OBJECT_HANDLE handle = s.SecretKey(c.keyType, key);
            const Bytes data = Message(length);
            const Bytes expected = OpenSslCrypt(c, key, iv, data, true);
            // CK_MECHANISM holds a non-const parameter pointer, hence the cast. ECB rows pass no
            // parameter at all.
            CK_MECHANISM mechanism{c.mechanism, c.cbc ? const_cast<uint8_t*>(iv.data()) : nullptr,
                                   c.cbc ? iv.size() : 0};

            CipherRun enc{s, &s.ops.encrypt, kP11OpEncrypt};
            CipherRun dec{s, &s.ops.decrypt, kP11OpDecrypt};
            Bytes out;
            ASSERT_EQ(P11Rc::Ok(), enc.Init(handle, mechanism));
            ASSERT_EQ(P11Rc::Ok(), enc.OneShot(data, &out));
            EXPECT_EQ(expected, out);
            P11OpRelease(enc.context, kP11OpEncrypt);

            ASSERT_EQ(P11Rc::Ok(), enc.Init(handle, mechanism));
            ASSERT_EQ(P11Rc::Ok(), enc.Parts(data, &out));
            EXPECT_EQ(expected, out);
            P11OpRelease(enc.context, kP11OpEncrypt);

            // Decryption starts from OpenSSL's ciphertext rather than from the output above, so an
            // error made the same way in both directions cannot cancel itself out.
            ASSERT_EQ(P11Rc::Ok(), dec.Init(handle, mechanism));
            ASSERT_EQ(P11Rc::Ok(), dec.OneShot(expected, &out));
            EXPECT_EQ(data, out);
            P11OpRelease(dec.context, kP11OpDecrypt);

            ASSERT_EQ(P11Rc::Ok(), dec.Init(handle, mechanism));
            ASSERT_EQ(P11Rc::Ok(), dec.Parts(expected, &out));
            EXPECT_EQ(data, out);
        }
    }
}

// A fixture with one key of each kind and a session.
class P11CipherEdges : public ::testing::Test {
protected:
    // The declaration order matters: aes is made from s and aesKey, and both runs keep a reference
    // to s, so these two must be built first. enc and dec use separate contexts and can be active
    // at the same time.
    HostSession s;
    const Bytes aesKey = Message(16, 9);
    const CK_OBJECT_HANDLE aes = s.SecretKey(CKK_AES, aesKey);
    CipherRun enc{s, &s.ops.encrypt, kP11OpEncrypt};
    CipherRun dec{s, &s.ops.decrypt, kP11OpDecrypt};
};

TEST_F(P11CipherEdges, LengthsThatAreNotWholeBlocks) {
    const Bytes fifteen = Message(15);
    Bytes out(64);
    CK_ULONG length = out.size();
    ASSERT_EQ(P11Rc::Ok(), enc.Init(aes, {CKM_AES_ECB, nullptr, 0}));
    // The same 15 bytes give a different code in each direction: CKR_DATA_LEN_RANGE for
    // encryption, CKR_ENCRYPTED_DATA_LEN_RANGE for decryption.
    EXPECT_EQ(P11Rc::Ck(CKR_DATA_LEN_RANGE),
              P11OpEncrypt(s.op, enc.context, fifteen.data(), 15, out.data(), &length));
    ASSERT_EQ(P11Rc::Ok(), dec.Init(aes, {CKM_AES_ECB, nullptr, 0}));
    EXPECT_EQ(P11Rc::Ck(CKR_ENCRYPTED_DATA_LEN_RANGE),
              P11OpDecrypt(s.op, dec.context, fifteen.data(), 15, out.data(), &length));
    P11OpRelease(dec.context, kP11OpDecrypt);
    // Unpadded multi-part: a carry-over left at the final call.
    ASSERT_EQ(P11Rc::Ok(), dec.Init(aes, {CKM_AES_CBC, nullptr, 0}));
    length = out.size();
    ASSERT_EQ(P11Rc::Ok(),
              P11OpDecryptUpdate(s.op, dec.context, fifteen.data(), 15, out.data(), &length));
    // Fifteen bytes do not fill a block, so the update succeeds with no output and keeps them for
    // later. The final call then finds them and refuses, with the plain data code even though this
    // is decryption.
    EXPECT_EQ(0u, length);
    length = out.size();
    EXPECT_EQ(P11Rc::Ck(CKR_DATA_LEN_RANGE),
              P11OpDecryptFinal(s.op, dec.context, out.data(), &length));
}

TEST_F(P11CipherEdges, CbcWithoutParameterUsesZeroIv) {
    const CipherCase aesCbc = {"AES-128-CBC", CKM_AES_CBC, CKK_AES, 16, true, false, 16};
    const Bytes data = Message(48);
    Bytes out;
    ASSERT_EQ(P11Rc::Ok(), enc.Init(aes, {CKM_AES_CBC, nullptr, 0}));
    ASSERT_EQ(P11Rc::Ok(), enc.OneShot(data, &out));
    EXPECT_EQ(OpenSslCrypt(aesCbc, aesKey, Bytes(16, 0), data, true), out);

    const Bytes desKey = Message(8, 4);
    const CipherCase desCbc = {"DES-CBC", CKM_DES_CBC, CKK_DES, 8, true, false, 8};
    // The encrypt context has not been released since the AES run, so a new Init there would be
    // refused. The DES encryption borrows the session's decrypt context instead, with kind still
    // set to encryption.
    CipherRun des{s, &s.ops.decrypt, kP11OpEncrypt};
    ASSERT_EQ(P11Rc::Ok(), des.Init(s.SecretKey(CKK_DES, desKey), {CKM_DES_CBC, nullptr, 0}));
    ASSERT_EQ(P11Rc::Ok(), des.OneShot(data, &out));
    EXPECT_EQ(OpenSslCrypt(desCbc, desKey, Bytes(8, 0), data, true), out);
}

TEST_F(P11CipherEdges, PaddedDecryptionHoldsTheLastBlockBack) {
    Bytes iv(16, 0);
    const CK_MECHANISM padded{CKM_AES_CBC_PAD, iv.data(), iv.size()};
    const Bytes data = Message(20);
    Bytes cipher;
    ASSERT_EQ(P11Rc::Ok(), enc.Init(aes, padded));
    ASSERT_EQ(P11Rc::Ok(), enc.OneShot(data, &cipher));
    // Twenty bytes take 12 bytes of padding, which makes two blocks.
    ASSERT_EQ(32u, cipher.size());

    ASSERT_EQ(P11Rc::Ok(), dec.Init(aes, padded));
    Bytes out(64);
    CK_ULONG length = out.size();
    ASSERT_EQ(P11Rc::Ok(),
              P11OpDecryptUpdate(s.op, dec.context, cipher.data(), 32, out.data(), &length));
    // Both blocks came in, but only the first goes out. The second may be the padded one, and the
    // update cannot tell whether more data follows.
    EXPECT_EQ(16u, length);
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 16), Bytes(out.begin(), out.begin() + 16));
    length = 15;  // the final part is reported as a whole block
    ASSERT_EQ(P11Rc::Ck(CKR_BUFFER_TOO_SMALL),
              P11OpDecryptFinal(s.op, dec.context, out.data(), &length));
    EXPECT_EQ(16u, length);
    // The refused call has set length to 16, which now serves as the room for the retry. Only 4
    // bytes of plaintext come back, the 12 bytes of padding being removed.
    ASSERT_EQ(P11Rc::Ok(), P11OpDecryptFinal(s.op, dec.context, out.data(), &length));
    EXPECT_EQ(Bytes(data.begin() + 16, data.end()), Bytes(out.begin(), out.begin() + length));
    P11OpRelease(dec.context, kP11OpDecrypt);

    // A last block whose final byte claims 17 bytes of padding.
    Bytes bad(16, 0x11);
    // The block is encrypted without padding so that its own bytes, 0x11 or 17 each, stand where
    // the padding is expected. The largest count valid for a 16-byte block is 16.
    const CipherCase aesEcb = {"AES-128-CBC", CKM_AES_CBC, CKK_AES, 16, true, false, 16};
    const Bytes badCipher = OpenSslCrypt(aesEcb, aesKey, iv, bad, true);
    ASSERT_EQ(P11Rc::Ok(), dec.Init(aes, padded));
    length = out.size();
    ASSERT_EQ(P11Rc::Ok(),
              P11OpDecryptUpdate(s.op, dec.context, badCipher.data(), 16, out.data(), &length));
    // The only block is also the last so far, so it is held back whole and the bad padding shows
    // up at the final call.
    EXPECT_EQ(0u, length);
    length = out.size();
    EXPECT_EQ(P11Rc::Ck(CKR_DATA_LEN_RANGE),
              P11OpDecryptFinal(s.op, dec.context, out.data(), &length));
}

TEST_F(P11CipherEdges, SizeQueriesAndShortBuffersKeepTheOperation) {
    const Bytes data = Message(40);
    Bytes iv(16, 1);
    ASSERT_EQ(P11Rc::Ok(), enc.Init(aes, {CKM_AES_CBC_PAD, iv.data(), iv.size()}));
    CK_ULONG length = 0;
    ASSERT_EQ(P11Rc::Ok(),
              P11OpEncrypt(s.op, enc.context, data.data(), data.size(), nullptr, &length));
    // Forty bytes plus 8 of padding. The buffer below has 47 bytes, one too few, to hit the limit
    // exactly.
    EXPECT_EQ(48u, length);
    Bytes out(47);
    length = out.size();
    ASSERT_EQ(P11Rc::Ck(CKR_BUFFER_TOO_SMALL),
              P11OpEncrypt(s.op, enc.context, data.data(), data.size(), out.data(), &length));
    EXPECT_EQ(48u, length);
    // A short buffer must not end a one-part operation, or the retry below would find nothing to
    // continue. The success further down does end it.
    EXPECT_FALSE(P11OpEnds(kP11PhaseOneShot, P11Rc::Ck(CKR_BUFFER_TOO_SMALL), true, false));
    out.resize(48);
    ASSERT_EQ(P11Rc::Ok(),
              P11OpEncrypt(s.op, enc.context, data.data(), data.size(), out.data(), &length));
    EXPECT_EQ(
        OpenSslCrypt({"", CKM_AES_CBC_PAD, CKK_AES, 16, true, true, 16}, aesKey, iv, data, true),
        out);
    EXPECT_TRUE(P11OpEnds(kP11PhaseOneShot, P11Rc::Ok(), true, false));

    // An update with a short buffer consumes nothing: the same part goes again.
    P11OpRelease(enc.context, kP11OpEncrypt);
    ASSERT_EQ(P11Rc::Ok(), enc.Init(aes, {CKM_AES_ECB, nullptr, 0}));
    // Of the 20 bytes one block can be encrypted and 4 are carried over, so 16 bytes of room are
    // needed and 15 are just too few.
    length = 15;
    ASSERT_EQ(P11Rc::Ck(CKR_BUFFER_TOO_SMALL),
              P11OpEncryptUpdate(s.op, enc.context, data.data(), 20, out.data(), &length));
    EXPECT_EQ(16u, length);
    ASSERT_EQ(P11Rc::Ok(),
              P11OpEncryptUpdate(s.op, enc.context, data.data(), 20, out.data(), &length));
    // The 4 carried bytes and these 12 complete the second block. Had the refused call kept its
    // input, the carry-over would be longer and the 32 bytes compared below would differ. length
    // still holds 16 from the previous update, exactly the room required.
    ASSERT_EQ(P11Rc::Ok(), P11OpEncryptUpdate(s.op, enc.context, data.data() + 20, 12,
                                              out.data() + 16, &length));
    EXPECT_EQ(16u, length);
    const Bytes first32(data.begin(), data.begin() + 32);
    EXPECT_EQ(
        OpenSslCrypt({"", CKM_AES_ECB, CKK_AES, 16, false, false, 16}, aesKey, {}, first32, true),
        Bytes(out.begin(), out.begin() + 32));
}

TEST_F(P11CipherEdges, StateChecks) {
    const CK_MECHANISM ecb{CKM_AES_ECB, nullptr, 0};
    const Bytes block = Message(16);
    Bytes out(16);
    CK_ULONG length = out.size();
    EXPECT_EQ(P11Rc::Ck(CKR_OPERATION_NOT_INITIALIZED),
              P11OpEncryptFinal(s.op, enc.context, out.data(), &length));
    EXPECT_EQ(P11Rc::Ck(CKR_OPERATION_NOT_INITIALIZED),
              P11OpEncrypt(s.op, enc.context, block.data(), 16, out.data(), &length));
    ASSERT_EQ(P11Rc::Ok(), enc.Init(aes, ecb));
    EXPECT_EQ(P11Rc::Ck(CKR_OPERATION_ACTIVE), enc.Init(aes, ecb));
    ASSERT_EQ(P11Rc::Ok(),
              P11OpEncryptUpdate(s.op, enc.context, block.data(), 16, out.data(), &length));
    // After an update has started a multi-part operation, a one-part call on the same context is
    // refused rather than mixed into it.
    EXPECT_EQ(P11Rc::Ck(CKR_OPERATION_ACTIVE),
              P11OpEncrypt(s.op, enc.context, block.data(), 16, out.data(), &length));
    P11OpRelease(enc.context, kP11OpEncrypt);
    // Release puts the context back to idle with nothing carried over, which is why the Init that
    // follows is accepted.
    EXPECT_FALSE(enc.context->active);
    EXPECT_TRUE(enc.context->carry.empty());
    EXPECT_EQ(P11Rc::Ok(), enc.Init(aes, ecb));
    EXPECT_EQ(P11Rc::Ck(CKR_MECHANISM_INVALID),
              P11OpRelease(enc.context, static_cast<P11OpKind>(3)));
}

TEST_F(P11CipherEdges, InitRefusals) {
    struct Case {
        const char* name;
        CK_OBJECT_HANDLE key;
        CK_MECHANISM mechanism;
        P11OpKind kind;
        CK_RV rv;
    };
    Bytes iv8(8, 0);
    // The last argument leaves the key without permission to encrypt or decrypt, which the first
    // two cases rely on.
    const CK_OBJECT_HANDLE noUse = s.SecretKey(CKK_AES, aesKey, false);
    const CK_OBJECT_HANDLE hmacKey = s.SecretKey(CKK_GENERIC_SECRET, aesKey);
    const Case cases[] = {
        {"CKA_ENCRYPT false",
         noUse,
         {CKM_AES_ECB, nullptr, 0},
         kP11OpEncrypt,
         CKR_KEY_FUNCTION_NOT_PERMITTED},
        {"CKA_DECRYPT false",
         noUse,
         {CKM_AES_ECB, nullptr, 0},
         kP11OpDecrypt,
         CKR_KEY_FUNCTION_NOT_PERMITTED},
        {"IV of the wrong size",
         aes,
         {CKM_AES_CBC, iv8.data(), iv8.size()},
         kP11OpEncrypt,
         CKR_MECHANISM_PARAM_INVALID},
        {"no such key",
         0x80001234,
         {CKM_AES_ECB, nullptr, 0},
         kP11OpEncrypt,
         CKR_KEY_HANDLE_INVALID},
        {"key 0", 0, {CKM_AES_ECB, nullptr, 0}, kP11OpEncrypt, CKR_KEY_HANDLE_INVALID},
        {"32-byte vendor cipher",
         aes,
         {0x80000011, nullptr, 0},
         kP11OpEncrypt,
         CKR_MECHANISM_INVALID},
        {"a MAC to encrypt",
         hmacKey,
         {CKM_SHA_1_HMAC, nullptr, 0},
         kP11OpEncrypt,
         CKR_MECHANISM_INVALID},
        {"a cipher to sign", aes, {CKM_AES_ECB, nullptr, 0}, kP11OpSign, CKR_MECHANISM_INVALID},
        {"a digest kind",
         aes,
         {CKM_AES_ECB, nullptr, 0},
         static_cast<P11OpKind>(7),
         CKR_MECHANISM_INVALID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new context for each case keeps one refusal from affecting the next. It has to be
        // inactive afterwards, so that a later Init on it would not meet CKR_OPERATION_ACTIVE.
        P11OpContext context;
        EXPECT_EQ(P11Rc::Ck(c.rv), P11OpInit(s.op, &context, c.key, &c.mechanism, false, c.kind));
        EXPECT_FALSE(context.active);
    }
}

// Init accepts all of these keys; whether key and mechanism fit together is decided at the first
// data call. A caller can therefore see a key error from P11OpEncrypt although P11OpInit
// succeeded. The single DES key under DES3-ECB is the accepted counterpart, while 8 bytes are no
// AES key length and fail.
TEST_F(P11CipherEdges, KeyValuesTheFamiliesRefuse) {
    struct Case {
        const char* name;
        CK_KEY_TYPE type;
        size_t length;
        CK_MECHANISM_TYPE mechanism;
        CK_RV rv;
    };
    const Case cases[] = {
        {"DES key as AES", CKK_DES, 8, CKM_AES_ECB, CKR_FUNCTION_FAILED},
        {"single DES key under DES3-ECB", CKK_DES, 8, CKM_DES3_ECB, CKR_OK},
        {"vendor key of another type", CKK_AES, 16, 0x80000001, CKR_KEY_TYPE_INCONSISTENT},
    };
    const Bytes block = Message(16);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        P11OpContext context;
        const CK_MECHANISM mechanism{c.mechanism, nullptr, 0};
        ASSERT_EQ(P11Rc::Ok(), P11OpInit(s.op, &context, s.SecretKey(c.type, Message(c.length)),
                                         &mechanism, false, kP11OpEncrypt));
        Bytes out(16);
        CK_ULONG length = out.size();
        EXPECT_EQ(P11Rc::Ck(c.rv),
                  P11OpEncrypt(s.op, &context, block.data(), 16, out.data(), &length));
    }
}

}  // namespace
