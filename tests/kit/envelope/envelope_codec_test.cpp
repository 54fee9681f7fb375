// The envelopes and SM2 ciphertexts the kit makes in software, checked by OpenSSL as the peer,
// and what the kit's openers refuse.

#include <gtest/gtest.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>

#include "EnvelopeTestKeys.h"
#include "base/drav_c_codes.h"
#include "envelope/api/drav_c_envelope.h"
#include "envelope/codec/envelope_parts.h"
#include "envelope/codec/pkcs7_enveloper.h"
#include "envelope/codec/sm2_envelope_asn1_def.h"
#include "envelope/codec/sm2_enveloper_obj.h"
#include "sm2cipher/sm2cipher_asn.h"

namespace {

using namespace EnvTest;

// The kit's calls return a long, while the DRAV_E_ codes are compared as unsigned 32-bit values.
// The cast keeps the low 32 bits, so -1 becomes 0xFFFFFFFF and a sign-extended code equals its
// constant where long has 64 bits.
uint32_t Code(long rc) {
    return static_cast<uint32_t>(rc);
}

// An export by the output rule: the size query, then the call into a buffer of that size.

struct Recipients {
    // Members are initialised in the order they are declared, so the keys and the CA key must
    // stand before the two certificates built from them. One SM2 key signs both certificates, and
    // no serial is passed, so both carry Certificate's default.
    Pkey rsa = NewRsaKey(2048);
    Pkey sm2 = NewSm2Key();
    Pkey ca = NewSm2Key();
    Bytes rsaCert = Certificate(rsa.get(), ca.get());
    Bytes sm2Cert = Certificate(sm2.get(), ca.get());
};

// The pairs and certificates are made on the first call and shared by the tests that need them, so
// RSA key generation is paid for once. The object is left allocated until the process ends, which
// avoids any question of destruction order at exit.
const Recipients& Keys() {
    static const Recipients* keys = new Recipients();
    return *keys;
}

// Each round takes an OpenSSL ciphertext from DER to the fixed-layout record and back, and expects
// the very same DER. SM2 encryption draws a fresh random point, so repeating it gives new
// coordinates each time.
TEST(Sm2Cipher, RecordAndDerConvertBothWaysAndOpenSslDecrypts) {
    Pkey key = NewSm2Key();
    const Bytes secret = BytesOf("sixteen byte key");
    // Until a coordinate of C1 has a leading zero byte: the record right-aligns it.
    bool shortCoordinateSeen = false;
    // A coordinate starts with a zero byte about once in 256, and each round has two of them, so a
    // hit is expected after roughly 128 rounds. Missing it in all 2000 rounds has a chance of well
    // under one in a million.
    for (int round = 0; round < 2000 && !shortCoordinateSeen; ++round) {
        const Bytes der = Sm2Encrypt(key.get(), secret);
        SM2CipherObj* object = nullptr;
        ASSERT_EQ(SM2CipherObj_new(der.data(), der.size(), &object), 0u);
        unsigned char* record = nullptr;
        // The call allocates the record and the caller releases it with free, not OPENSSL_free.
        // The record is read after the object is gone, so it has to hold its own copy of the
        // bytes.
        ASSERT_EQ(i2a_SM2Cipher2ECCEncryptData(object, &record), 0u);
        SM2CipherObj_free(object);
        // The coordinates fill bytes 0 to 31 and 32 to 63, so a 31-byte value pushed to the right
        // leaves a zero at index 0 or 32. DER drops that byte, and the way back has to drop it
        // again for the bytes to match.
        shortCoordinateSeen = record[0] == 0 || record[32] == 0;
        uint32_t cipherLength = 0;
        // The ciphertext length is a 32-bit number in host byte order at offset 96. Copying it out
        // avoids reading through a cast pointer, which would depend on the alignment of the
        // record.
        std::memcpy(&cipherLength, record + 96, 4);
        EXPECT_EQ(cipherLength, secret.size());
        Bytes back;
        ASSERT_EQ(Fetch(&back,
                        [&](unsigned char* out, uint32_t* length) {
                            return static_cast<long>(a2d_SM2Cipher(record, out, length));
                        }),
                  0);
        // OpenSSL writes minimal INTEGERs too: the same bytes, which OpenSSL decrypts.
        EXPECT_EQ(back, der);
        EXPECT_EQ(Sm2Decrypt(key.get(), back), secret);
        // One byte too few must be refused, and the needed size written over the short one. The
        // call is handed back's own buffer, so this step has to follow the comparisons that use
        // its contents.
        uint32_t shortLength = static_cast<uint32_t>(back.size() - 1);
        EXPECT_EQ(a2d_SM2Cipher(record, back.data(), &shortLength), DRAV_E_BUFFER_TOO_SMALL);
        EXPECT_EQ(shortLength, back.size());
        free(record);
    }
    // Without this check the test could pass on full-width coordinates alone and say nothing about
    // the alignment of short ones.
    EXPECT_TRUE(shortCoordinateSeen);
}

TEST(Envelope, Pkcs7ForRsaOpensWithOpenSsl) {
    uint32_t emptyLength = 0;
    // Absent data is refused even when the output pointer is null, so a size query goes through
    // the same argument checks as a real call.
    EXPECT_EQ(Code(DRAV_C_EncodeEnveloperWithCert(Keys().rsaCert.data(),
                                                  static_cast<uint32_t>(Keys().rsaCert.size()), 0,
                                                  nullptr, 0, nullptr, &emptyLength)),
              DRAV_E_INVALID_ARGUMENT);
    // The sizes cover part of a block, exactly one block and many blocks. At 16 bytes the padding
    // has to add a whole further block, because otherwise the opener could not tell padding from
    // data.
    for (size_t size : {1u, 5u, 16u, 1000u}) {
        SCOPED_TRACE(size);
        Bytes data(size);
        for (size_t i = 0; i < size; ++i) {
            // The product wraps modulo 256, for example 37 * 7 = 259 gives 3. The pattern repeats
            // only after 256 bytes, so neighbouring 16-byte blocks differ and swapped blocks would
            // show, which matters in ECB because each block is encrypted alone.
            data[i] = static_cast<unsigned char>(i * 7);
        }
        const Bytes envelope = KitEnvelope(Keys().rsaCert, data);
        ASSERT_EQ(l_isPKCS7Enveloper(envelope.data(), static_cast<uint32_t>(envelope.size())), 1);
        // OpenSSL's PKCS#7 parser reads the envelope, OpenSSL's RSA decrypts the key and its
        // SM4-ECB the content. (PKCS7_decrypt itself cannot: the format names SM4 by its
        // mode-less identifier with a NULL parameter, where OpenSSL looks for an IV.)
        const unsigned char* p = envelope.data();
        // d2i_PKCS7 moves the pointer it is given past the bytes it has read, which is why it gets
        // a copy and not the start of the envelope itself.
        PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(envelope.size()));
        ASSERT_NE(p7, nullptr);
        // The recipient entry and the content below are borrowed from p7, so they may be read only
        // until PKCS7_free. Their bytes are copied into Bytes before they are used.
        PKCS7_RECIP_INFO* ri = sk_PKCS7_RECIP_INFO_value(p7->d.enveloped->recipientinfo, 0);
        const Bytes key = RsaDecrypt(
            Keys().rsa.get(), Bytes(ri->enc_key->data, ri->enc_key->data + ri->enc_key->length));
        // SM4 takes a 16-byte key. Stopping here keeps a failed RSA decryption from going on into
        // the SM4 step with a key of another size.
        ASSERT_EQ(key.size(), 16u);
        const ASN1_OCTET_STRING* content = p7->d.enveloped->enc_data->enc_data;
        EXPECT_EQ(Sm4EcbDecrypt(key, Bytes(content->data, content->data + content->length)), data);
        // The recipient entry names the certificate by issuer and serial. Keys() passes no serial
        // to Certificate, so 7 is the helper's default, and the kit must have read it out of the
        // certificate.
        EXPECT_EQ(ASN1_INTEGER_get(ri->issuer_and_serial->serial), 7);
        PKCS7_free(p7);
    }
}

TEST(Envelope, Sm2EnvelopeOpensWithOpenSslSm2AndSm4) {
    // The text is 48 bytes, exactly three SM4 blocks, so here too the padding takes a block of its
    // own.
    const Bytes data = BytesOf("data for an SM2 recipient, longer than one block");
    const Bytes envelope = KitEnvelope(Keys().sm2Cert, data);
    // The SM2 form has an outer identifier of its own, so the PKCS#7 test must answer 0 for it
    // although the overall structure is similar.
    EXPECT_EQ(l_isPKCS7Enveloper(envelope.data(), static_cast<uint32_t>(envelope.size())), 0);
    Sm2EnvelopeParts parts;
    ASSERT_TRUE(ParseSm2Envelope(envelope, &parts));
    EXPECT_EQ(parts.id, "1.2.156.10197.6.1.4.2.3");
    EXPECT_EQ(parts.keyAlgorithm, "1.2.156.10197.1.301.3");
    EXPECT_EQ(parts.contentAlgorithm, "1.2.156.10197.1.104");
    const Bytes key = Sm2Decrypt(Keys().sm2.get(), parts.encryptedKey);
    ASSERT_EQ(key.size(), 16u);
    EXPECT_EQ(Sm4EcbDecrypt(key, parts.content), data);

    // The kit's own splitter hands out the same parts; the older builder writes the same form.
    Bytes encryptedKey(parts.encryptedKey.size());
    Bytes content(parts.content.size());
    // The buffers have exactly the size of the parts, and the splitter must accept that. The extra
    // 128 bytes that the builders report in a size query are not asked for here.
    uint32_t keyLength = static_cast<uint32_t>(encryptedKey.size());
    uint32_t contentLength = static_cast<uint32_t>(content.size());
    ASSERT_EQ(l_decodeSM2Enveloper(envelope.data(), static_cast<uint32_t>(envelope.size()),
                                   encryptedKey.data(), &keyLength, content.data(), &contentLength,
                                   nullptr),
              0);
    EXPECT_EQ(encryptedKey, parts.encryptedKey);
    EXPECT_EQ(content, parts.content);
    Bytes older(envelope.size());
    uint32_t olderLength = static_cast<uint32_t>(older.size());
    // Kind 2 goes with an SM2 certificate, and 1025 is the algorithm number whose output the
    // SymmetricCipher test matches with OpenSSL's SM4-ECB. The output buffer is exactly as long as
    // the expected envelope.
    ASSERT_EQ(l_encodeSM2EnveloperWithCert(Keys().sm2Cert.data(),
                                           static_cast<uint32_t>(Keys().sm2Cert.size()), 2,
                                           encryptedKey.data(), keyLength, 1025, content.data(),
                                           contentLength, older.data(), &olderLength),
              0);
    older.resize(olderLength);
    // Rebuilding from the split parts gives the original bytes, so an envelope depends on nothing
    // but the certificate, the wrapped key, the ciphertext and the algorithm numbers.
    EXPECT_EQ(older, envelope);
}

TEST(Envelope, BuilderOutputRuleReportsLengthPlus128) {
    // Filler will do for the wrapped key and the ciphertext, since the builders only place the
    // bytes and decrypt nothing. 256 bytes is the size an RSA-2048 ciphertext has.
    const Bytes key(256, 1);
    const Bytes cipher(32, 2);
    const Bytes& cert = Keys().rsaCert;
    auto encode = [&](unsigned char* out, uint32_t* length, uint32_t kind) {
        return l_encodePKCS7EnveloperWithCert(cert.data(), static_cast<uint32_t>(cert.size()), kind,
                                              key.data(), 256, 1025, cipher.data(), 32, out,
                                              length);
    };
    uint32_t query = 0;
    // With a null output the call reports the envelope's length plus a reserve of 128 bytes. The
    // real call then stores the exact length, so the two numbers differ by that reserve.
    ASSERT_EQ(encode(nullptr, &query, 1), 0);
    Bytes out(query);
    uint32_t length = query;
    ASSERT_EQ(encode(out.data(), &length, 1), 0);
    EXPECT_EQ(length + 128, query);
    // The limit for a real call is the exact length, not the reported one. For an envelope of L
    // bytes, a buffer of L - 1 is refused and the length comes back as L + 128.
    uint32_t shortLength = length - 1;
    EXPECT_EQ(Code(encode(out.data(), &shortLength, 1)), DRAV_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(shortLength, query);
    // Kinds 1 and 2 are the RSA and SM2 ones, and 3 is neither. The buffer is large enough, so its
    // size cannot be the reason for the refusal. The split below reads out and length again, so a
    // refused call has to leave both as they were.
    EXPECT_EQ(Code(encode(out.data(), &length, 3)), DRAV_E_NOT_SUPPORTED);
    // Without its last byte the certificate's outer length points past the end of the input. The
    // answer is the envelope error, not the one for a bad argument.
    const Bytes notCert(cert.begin(), cert.end() - 1);
    uint32_t refusedLength = query;
    EXPECT_EQ(Code(l_encodePKCS7EnveloperWithCert(
                  notCert.data(), static_cast<uint32_t>(notCert.size()), 1, key.data(), 256, 1025,
                  cipher.data(), 32, out.data(), &refusedLength)),
              DRAV_E_ENVELOPE);
    // Splitting: a short key buffer is refused before anything is copied.
    uint32_t keyLength = 10;
    uint32_t contentLength = 0;
    Bytes small(10, 0xEE);
    // The content is only asked for its size here, through a null pointer, while the key gets a
    // real buffer of 10 bytes. Each output is judged separately, and one that is too short fails
    // the whole call.
    EXPECT_EQ(Code(l_decodePKCS7Enveloper(out.data(), length, small.data(), &keyLength, nullptr,
                                          &contentLength)),
              DRAV_E_BUFFER_TOO_SMALL);
    // The splitter reports the exact size of the key, with no reserve on top. The untouched 0xEE
    // bytes show that not even a first part of the key was copied.
    EXPECT_EQ(keyLength, 256u);
    EXPECT_EQ(small, Bytes(10, 0xEE));
}

// The builders write the envelope's head themselves and the content behind it: the bytes must be
// what OpenSSL's encoder writes for the structure it reads back, at every length form (short,
// one to four length octets) of every enclosing element.
TEST(Envelope, BuildersWriteOpenSslsOwnDer) {
    std::vector<uint32_t> lengths;
    // The whole chain of conditions picks the step. It is 1 up to 16, then 9 as far as 106, 1
    // again up to 140, 9 through 230 to 239, and 1 from there to 279. The dense stretches surround
    // 128 and 256, where a DER length takes one more octet.
    for (uint32_t n = 0; n < 280; n += n < 16 || (n > 100 && n < 140) || n > 230 ? 1 : 9) {
        lengths.push_back(n);
    }
    // Enclosing elements are longer than the content, so they pass 65535 while the content is
    // still below it. Starting 460 bytes early, at 65076, lets the outer lengths cross that border
    // one after another before the content does at the end.
    for (uint32_t n = 65536 - 460; n < 65536 + 8; n += 4) {
        lengths.push_back(n);
    }
    // 1048576 is 0x100000, which takes three length octets behind the 0x83. It has to stay the
    // last and largest entry, because lengths.back() sets the size of the buffer from which the
    // shorter contents are taken.
    lengths.push_back(1u << 20);
    Bytes cipher(lengths.back());
    for (size_t i = 0; i < cipher.size(); ++i) {
        cipher[i] = static_cast<unsigned char>(i * 31 + 7);
    }
    const Bytes key(256, 0xA5);
    // The kind has to match the certificate's key, so the two are chosen together. Both builders
    // run with both kinds, which also puts an SM2 recipient into the PKCS#7 form.
    for (uint32_t kind : {1u, 2u}) {
        const Bytes& cert = kind == 1 ? Keys().rsaCert : Keys().sm2Cert;
        for (uint32_t n : lengths) {
            SCOPED_TRACE(::testing::Message() << "kind " << kind << ", content " << n);
            // The list deduces a single function pointer type, so both builders must keep the same
            // signature. The pointer is compared further down to pick the parser that belongs to
            // the builder.
            for (auto encode : {l_encodePKCS7EnveloperWithCert, l_encodeSM2EnveloperWithCert_ex}) {
                // 2048 bytes leave room for all that surrounds the content: the 256-byte key, the
                // issuer name, the serial, the identifiers and the headers.
                Bytes der(n + 2048);
                uint32_t length = static_cast<uint32_t>(der.size());
                ASSERT_EQ(encode(cert.data(), static_cast<uint32_t>(cert.size()), kind, key.data(),
                                 256, 1025, cipher.data(), n, der.data(), &length),
                          0);
                der.resize(length);
                const unsigned char* p = der.data();
                unsigned char* again = nullptr;
                // The value -1 stands for an envelope that could not be parsed. The length check
                // then fails and returns before memcmp can read through the null pointer.
                int againLength = -1;
                if (encode == l_encodePKCS7EnveloperWithCert) {
                    PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(der.size()));
                    // Given a pointer to null, the encoder allocates the buffer itself, and it
                    // must be released with OPENSSL_free. The free calls for both structures
                    // accept null, so a failed parse needs no branch of its own.
                    againLength = p7 != nullptr ? i2d_PKCS7(p7, &again) : -1;
                    PKCS7_free(p7);
                } else {
                    SM2_Envelope* sm2 =
                        d2i_SM2_Envelope(nullptr, &p, static_cast<long>(der.size()));
                    againLength = sm2 != nullptr ? i2d_SM2_Envelope(sm2, &again) : -1;
                    SM2_Envelope_free(sm2);
                }
                // The parser must have used all the bytes. Trailing ones would otherwise go
                // unnoticed, because the encoder writes back only what was parsed.
                ASSERT_EQ(p, der.data() + der.size());
                ASSERT_EQ(againLength, static_cast<int>(der.size()));
                // The result is kept so that the buffer can be freed before the assertion, which
                // leaves the function when it fails. The equal lengths checked above keep the
                // comparison inside both buffers.
                const bool same = std::memcmp(again, der.data(), der.size()) == 0;
                OPENSSL_free(again);
                ASSERT_TRUE(same);
                // The content is the last element in both forms, so it must fill the final n
                // bytes. For n = 0 nothing is compared, and the round trip above is the whole
                // check.
                ASSERT_EQ(std::memcmp(cipher.data(), der.data() + der.size() - n, n), 0);
            }
        }
    }
}

TEST(Envelope, MakerKeepsTheOutputRule) {
    const Bytes data(1000, 0x3C);
    const Bytes& cert = Keys().rsaCert;
    auto make = [&](unsigned char* out, uint32_t* length) {
        // An RSA recipient keeps the length the same from call to call, since the wrapped key is
        // 256 bytes for any session key. An SM2 ciphertext in DER can differ by a byte or more,
        // which would upset the exact sums below.
        return DRAV_C_EncodeEnveloperWithCert(cert.data(), static_cast<uint32_t>(cert.size()), 0,
                                              data.data(), 1000, out, length);
    };
    uint32_t query = 0;
    ASSERT_EQ(make(nullptr, &query), 0);
    Bytes out(query, 0xEE);
    // The query contains the reserve of 128, so query - 129 is one byte less than the envelope
    // needs and query - 128 is just enough.
    uint32_t shortLength = query - 129;
    EXPECT_EQ(Code(make(out.data(), &shortLength)), DRAV_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(shortLength, query);
    // The buffer is compared over its full length, so the refusal must come before the first byte
    // is written.
    EXPECT_EQ(out, Bytes(query, 0xEE));
    uint32_t length = query - 128;
    ASSERT_EQ(make(out.data(), &length), 0);
    EXPECT_EQ(length, query - 128);
    out.resize(length);
    // Opening the result proves that the call into the tightest permitted buffer wrote a whole
    // envelope and not only a plausible length.
    const unsigned char* p = out.data();
    PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(out.size()));
    ASSERT_NE(p7, nullptr);
    PKCS7_RECIP_INFO* ri = sk_PKCS7_RECIP_INFO_value(p7->d.enveloped->recipientinfo, 0);
    const Bytes key = RsaDecrypt(Keys().rsa.get(),
                                 Bytes(ri->enc_key->data, ri->enc_key->data + ri->enc_key->length));
    const ASN1_OCTET_STRING* content = p7->d.enveloped->enc_data->enc_data;
    EXPECT_EQ(Sm4EcbDecrypt(key, Bytes(content->data, content->data + content->length)), data);
    PKCS7_free(p7);
}

// A kit PKCS#7 envelope with one byte changed at offset, or cut, or extended.
struct Malformed {
    const char* name;
    Bytes bytes;
    // A code of 0, here or in the next field, means that the bytes are valid for that form, so its
    // opener is left out for the case.
    uint32_t pkcs7Code;
    uint32_t sm2Code;
    int isPkcs7 = 0;  // l_isPKCS7Enveloper: whether the bytes are a PKCS#7 envelope at all
};

// Takes count bytes out at the given offset and puts the new ones there. A count of 0 at the end
// appends, and {0x31} at 0 with a count of 1 overwrites the leading 0x30. The offset plus count
// must lie within the input, which is a copy, so the caller's envelope stays whole.
Bytes Replace(Bytes bytes, size_t at, const Bytes& with, size_t count) {
    bytes.erase(bytes.begin() + static_cast<long>(at),
                bytes.begin() + static_cast<long>(at + count));
    bytes.insert(bytes.begin() + static_cast<long>(at), with.begin(), with.end());
    return bytes;
}

// The envelope parsed by OpenSSL, changed and encoded again.
template <typename Change>
Bytes Reencoded(const Bytes& envelope, Change change) {
    const unsigned char* p = envelope.data();
    PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(envelope.size()));
    // The change works on the parsed structure in place. What it takes out it must free itself,
    // and what it puts in is freed together with p7. The input has to be an envelope that OpenSSL
    // can parse.
    change(p7);
    unsigned char* der = nullptr;
    // A failed encoding returns zero or less, which becomes an empty result instead of a negative
    // range.
    const int n = i2d_PKCS7(p7, &der);
    Bytes out(der, der + (n > 0 ? n : 0));
    OPENSSL_free(der);
    PKCS7_free(p7);
    return out;
}

TEST(Envelope, OpenersRefuseMalformedInputWithKitCodes) {
    const Bytes data = BytesOf("0123456789");
    const Bytes pkcs7 = KitEnvelope(Keys().rsaCert, data);
    const Bytes sm2 = KitEnvelope(Keys().sm2Cert, data);
    const Bytes cbc = Reencoded(pkcs7, [](PKCS7* p7) {
        // Only the algorithm identifier is replaced, and V_ASN1_UNDEF leaves its parameter out.
        // The bytes are still a well-formed PKCS#7 envelope, so the form test says 1 while the
        // opener refuses the cipher.
        X509_ALGOR_set0(p7->d.enveloped->enc_data->algorithm, OBJ_nid2obj(NID_sm4_cbc),
                        V_ASN1_UNDEF, nullptr);
    });
    const Bytes noRecipient = Reencoded(pkcs7, [](PKCS7* p7) {
        // Popping hands the entry over to the caller, so it is freed here. What remains is an
        // envelope with an empty recipient set, again valid in form but with no key to take out.
        PKCS7_RECIP_INFO_free(sk_PKCS7_RECIP_INFO_pop(p7->d.enveloped->recipientinfo));
    });
    PKCS7* data7 = PKCS7_new();
    // The type data makes a well-formed PKCS#7 structure that is not an envelope, so the refusal
    // has to come from the content type and not from broken DER.
    PKCS7_set_type(data7, NID_pkcs7_data);
    unsigned char* der = nullptr;
    const int derLength = i2d_PKCS7(data7, &der);
    const Bytes otherType(der, der + derLength);
    OPENSSL_free(der);
    PKCS7_free(data7);
    const std::vector<Malformed> cases = {
        {"empty", {}, DRAV_E_ENVELOPE, DRAV_E_SM2_ENCODING},
        {"truncated", Bytes(pkcs7.begin(), pkcs7.end() - 1), DRAV_E_ENVELOPE, DRAV_E_SM2_ENCODING},
        {"trailing byte", Replace(pkcs7, pkcs7.size(), {0x00}, 0), DRAV_E_ENVELOPE,
         DRAV_E_SM2_ENCODING},
        {"not a sequence", Replace(pkcs7, 0, {0x31}, 1), DRAV_E_ENVELOPE, DRAV_E_SM2_ENCODING},
        {"content type data", otherType, DRAV_E_ENVELOPE, DRAV_E_SM2_ENCODING},
        {"cbc content cipher", cbc, DRAV_E_ENVELOPE, DRAV_E_SM2_ENCODING, 1},
        {"no recipient", noRecipient, DRAV_E_ENVELOPE, DRAV_E_SM2_ENCODING, 1},
        {"sm2 form given to the pkcs7 opener", sm2, DRAV_E_ENVELOPE, 0},
        {"pkcs7 form given to the sm2 opener", pkcs7, 0, DRAV_E_SM2_ENCODING},
        {"sm2 truncated", Bytes(sm2.begin(), sm2.end() - 3), DRAV_E_ENVELOPE, DRAV_E_SM2_ENCODING},
    };
    for (const Malformed& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t keyLength = 0;
        uint32_t contentLength = 0;
        const uint32_t n = static_cast<uint32_t>(c.bytes.size());
        if (c.pkcs7Code != 0) {
            // Null outputs make these size queries, so malformed input must be found before any
            // size is reported. The empty case passes a length of 0 and still gets the codec's own
            // error, not the one for a bad argument.
            EXPECT_EQ(Code(l_decodePKCS7Enveloper(c.bytes.data(), n, nullptr, &keyLength, nullptr,
                                                  &contentLength)),
                      c.pkcs7Code);
            EXPECT_EQ(l_isPKCS7Enveloper(c.bytes.data(), n), c.isPkcs7);
        }
        if (c.sm2Code != 0) {
            EXPECT_EQ(Code(l_decodeSM2Enveloper(c.bytes.data(), n, nullptr, &keyLength, nullptr,
                                                &contentLength, nullptr)),
                      c.sm2Code);
        }
        // The in-place opener's parts answer as the splitters do.
        DravEnvelopeParts parts;
        if (c.pkcs7Code != 0) {
            EXPECT_EQ(Code(drav_c_env_parts(DravEnvelopeForm::Pkcs7, c.bytes.data(), n, &parts)),
                      c.pkcs7Code);
        }
        if (c.sm2Code != 0) {
            EXPECT_EQ(Code(drav_c_env_parts(DravEnvelopeForm::Sm2, c.bytes.data(), n, &parts)),
                      c.sm2Code);
        }
    }
}

// The envelope with its outer SEQUENCE in BER's indefinite length: a form the parsers take but
// the in-place walk does not.
Bytes IndefiniteOuter(const Bytes& der) {
    // ASN1_get_object moves p past the outer header and gives the length of what follows. Only
    // that header is rewritten, and the elements inside keep their definite lengths. As an
    // example, 30 03 06 01 2A becomes 30 80 06 01 2A 00 00.
    const unsigned char* p = der.data();
    long length = 0;
    int tag = 0;
    int xclass = 0;
    ASN1_get_object(&p, &length, &tag, &xclass, static_cast<long>(der.size()));
    // 30 80, the content, then the end-of-contents octets 00 00.
    Bytes ber(static_cast<size_t>(length) + 4, 0x00);
    // Two octets of header and two at the end make up the extra four. The vector starts out as
    // zeros, so the end-of-contents octets are already there and only the first two have to be
    // set.
    ber[0] = 0x30;
    ber[1] = 0x80;
    std::copy(p, p + length, ber.begin() + 2);
    return ber;
}

// The parts an opener decrypts: the splitter's key and content, the content left where it lies
// in a DER envelope (the kit's and OpenSSL's), and copied out of one in BER; for contents whose
// removal shortens the enclosing lengths' own encodings, or not.
TEST(Envelope, OpenerPartsAreTheSplittersContentInPlaceForDer) {
    // With padding the contents become 16, 208 and 70016 bytes. Their lengths are written as 10,
    // as 81 D0 and as 83 01 11 80, so the header of the content takes a different number of octets
    // in each round.
    for (const size_t size : {10, 200, 70000}) {
        SCOPED_TRACE(size);
        const Bytes data(size, 0x5A);
        const struct {
            const char* name;
            DravEnvelopeForm form;
            Bytes envelope;
            bool inPlace;
        } cases[] = {
            {"kit pkcs7", DravEnvelopeForm::Pkcs7, KitEnvelope(Keys().rsaCert, data), true},
            {"kit sm2", DravEnvelopeForm::Sm2, KitEnvelope(Keys().sm2Cert, data), true},
            {"openssl pkcs7", DravEnvelopeForm::Pkcs7, OpenSslPkcs7Envelope(Keys().rsaCert, data),
             true},
            {"pkcs7 in ber", DravEnvelopeForm::Pkcs7,
             IndefiniteOuter(KitEnvelope(Keys().rsaCert, data)), false},
            {"sm2 in ber", DravEnvelopeForm::Sm2,
             IndefiniteOuter(KitEnvelope(Keys().sm2Cert, data)), false},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const Bytes& e = c.envelope;
            const uint32_t n = static_cast<uint32_t>(e.size());
            const bool pkcs7 = c.form == DravEnvelopeForm::Pkcs7;
            Bytes key(1024);
            // The content is a part of the envelope, so a buffer of the envelope's size is large
            // enough in each case. The 1024 bytes for the key are well above the 256 of an
            // RSA-2048 ciphertext.
            Bytes content(e.size());
            uint32_t keyLength = static_cast<uint32_t>(key.size());
            uint32_t contentLength = n;
            // The splitter's copies are the reference against which the opener's parts are
            // compared below.
            ASSERT_EQ(pkcs7 ? l_decodePKCS7Enveloper(e.data(), n, key.data(), &keyLength,
                                                     content.data(), &contentLength)
                            : l_decodeSM2Enveloper(e.data(), n, key.data(), &keyLength,
                                                   content.data(), &contentLength, nullptr),
                      0);
            key.resize(keyLength);
            content.resize(contentLength);
            DravEnvelopeParts parts;
            ASSERT_EQ(drav_c_env_parts(c.form, e.data(), n, &parts), 0);
            EXPECT_EQ(parts.key, key);
            ASSERT_EQ(parts.contentLength, content.size());
            EXPECT_EQ(Bytes(parts.content, parts.content + parts.contentLength), content);
            // For DER the content pointer leads into the envelope, so the envelope must outlive
            // the parts. For BER it must lie outside, and copied is then filled. Checking both
            // tells a true in-place result from a copy with the same bytes.
            EXPECT_EQ(parts.content >= e.data() && parts.content < e.data() + e.size(), c.inPlace);
            EXPECT_EQ(parts.copied.empty(), c.inPlace);
            // The form test goes by the parser and not by the in-place walk, so the indefinite
            // length does not change its answer.
            EXPECT_EQ(l_isPKCS7Enveloper(e.data(), n), pkcs7 ? 1 : 0);
        }
    }
}

TEST(Envelope, SignedAndEnvelopedDataSplitsLikeEnvelopedData) {
    const Bytes enveloped = KitEnvelope(Keys().rsaCert, BytesOf("both forms"));
    // The same recipient and content moved into a signedAndEnvelopedData by OpenSSL.
    const Bytes signedAndEnveloped = Reencoded(enveloped, [](PKCS7* p7) {
        PKCS7* other = PKCS7_new();
        PKCS7_set_type(other, NID_pkcs7_signedAndEnveloped);
        // Swapping moves the recipients and the content without copying them and gives the old
        // structure the new one's empty members. Each part keeps exactly one owner, so nothing is
        // freed twice.
        std::swap(other->d.signed_and_enveloped->recipientinfo, p7->d.enveloped->recipientinfo);
        std::swap(other->d.signed_and_enveloped->enc_data, p7->d.enveloped->enc_data);
        // The lambda has only a copy of the pointer, and Reencoded goes on to encode and free that
        // same object. Exchanging the contents of the two structures puts the new type behind it
        // and leaves the old shell to be freed here.
        std::swap(*other, *p7);
        PKCS7_free(other);
    });
    // Runs either splitter with room for 512 bytes each, enough for the 256-byte key and the short
    // content, and cuts the outputs to the reported lengths.
    auto parts = [](const Bytes& der, auto split, Bytes* key, Bytes* content) {
        key->assign(512, 0);
        content->assign(512, 0);
        uint32_t keyLength = 512;
        uint32_t contentLength = 512;
        const long rc = split(der.data(), static_cast<uint32_t>(der.size()), key->data(),
                              &keyLength, content->data(), &contentLength);
        key->resize(keyLength);
        content->resize(contentLength);
        return rc;
    };
    Bytes key;
    Bytes content;
    Bytes otherKey;
    Bytes otherContent;
    ASSERT_EQ(parts(enveloped, l_decodePKCS7Enveloper, &key, &content), 0);
    ASSERT_EQ(parts(signedAndEnveloped, l_decodePKCS7SignedAndEnveloper, &otherKey, &otherContent),
              0);
    EXPECT_EQ(otherKey, key);
    EXPECT_EQ(otherContent, content);
    // Each splitter accepts only its own content type, even though the recipients and the content
    // inside are the same.
    EXPECT_EQ(Code(parts(signedAndEnveloped, l_decodePKCS7Enveloper, &key, &content)),
              DRAV_E_ENVELOPE);
    EXPECT_EQ(Code(parts(enveloped, l_decodePKCS7SignedAndEnveloper, &key, &content)),
              DRAV_E_ENVELOPE);
}

TEST(Envelope, EnvelopeObjectExchangesTheIdentifierOnly) {
    const Bytes pkcs7 = KitEnvelope(Keys().rsaCert, BytesOf("abc"));
    SM2EnveloperObj* object = nullptr;
    // The flag goes with the form of the input: 1 for PKCS#7 bytes here, 0 for SM2 bytes on the
    // way back. The recipient is an RSA one, so the exchange does not depend on the kind of key
    // inside.
    ASSERT_EQ(SM2EnveloperObj_new(pkcs7.data(), pkcs7.size(), 1, &object), 0u);
    Bytes sm2;
    ASSERT_EQ(Fetch(&sm2,
                    [&](unsigned char* out, uint32_t* length) {
                        return static_cast<long>(a2d_SM2EnveloperObj(object, out, length));
                    }),
              0);
    SM2EnveloperObj_free(object);
    Sm2EnvelopeParts parts;
    ASSERT_TRUE(ParseSm2Envelope(sm2, &parts));
    // The SM2 identifier takes ten octets of content and the PKCS#7 one nine. The exchange
    // therefore changes the outer length as well, and cannot be done by overwriting bytes where
    // they lie.
    EXPECT_EQ(parts.id, "1.2.156.10197.6.1.4.2.3");
    ASSERT_EQ(SM2EnveloperObj_new(sm2.data(), sm2.size(), 0, &object), 0u);
    Bytes back;
    ASSERT_EQ(Fetch(&back,
                    [&](unsigned char* out, uint32_t* length) {
                        return static_cast<long>(a2d_SM2EnveloperObj(object, out, length));
                    }),
              0);
    SM2EnveloperObj_free(object);
    // Going there and back restores every byte, so the rest of the envelope passes through both
    // exchanges without loss.
    EXPECT_EQ(back, pkcs7);

    // Not a SEQUENCE, a long-form length where the short one fits, trailing bytes, no OID.
    const std::vector<Bytes> bad = {{0x04, 0x03, 0x06, 0x01, 0x00},
                                    {0x30, 0x81, 0x03, 0x06, 0x01, 0x2A},
                                    {0x30, 0x03, 0x06, 0x01, 0x2A, 0x00},
                                    {0x30, 0x03, 0x02, 0x01, 0x00},
                                    {0x30, 0x05, 0x06, 0x01, 0x2A}};
    // The last entry announces five bytes of content where only three follow.
    for (const Bytes& der : bad) {
        SCOPED_TRACE(::testing::PrintToString(der));
        // At the start object still holds a pointer that was freed above, so the call has to
        // overwrite it even when it fails. What it leaves there must be accepted by the export,
        // which repeats the error, and by the free call.
        ASSERT_EQ(SM2EnveloperObj_new(der.data(), der.size(), 1, &object), DRAV_E_SM2_ENCODING);
        uint32_t length = 0;
        EXPECT_EQ(a2d_SM2EnveloperObj(object, nullptr, &length), DRAV_E_SM2_ENCODING);
        SM2EnveloperObj_free(object);
    }
}

TEST(Sm2Cipher, MalformedCiphertextsAreRefused) {
    Pkey key = NewSm2Key();
    const Bytes der = Sm2Encrypt(key.get(), BytesOf("k"));
    Bytes octet = der;
    // Only the tag changes, from SEQUENCE to OCTET STRING, so the length and the contents cannot
    // be what is refused.
    octet[0] = 0x04;
    const std::vector<Bytes> bad = {
        octet, Bytes(der.begin(), der.end() - 1), Replace(der, der.size(), {0x00}, 0), {}};
    for (const Bytes& input : bad) {
        SCOPED_TRACE(input.size());
        SM2CipherObj* object = nullptr;
        EXPECT_EQ(SM2CipherObj_new(input.data(), input.size(), &object), DRAV_E_SM2_ENCODING);
        // Cleaning up after a failed parse must succeed too, so callers can free the object
        // without looking at the result first.
        EXPECT_EQ(SM2CipherObj_free(object), 0u);
    }
}

TEST(VendorEnvelope, MadeInSoftwareOpensWithOpenSslAndTheKit) {
    Pkey rsa = NewRsaKey(2048);
    const std::string pkcs8 = EncryptedPkcs8(rsa.get(), "secret");
    const std::string pem = PublicPem(rsa.get());
    const Bytes cert = Certificate(rsa.get(), rsa.get());
    const Bytes data = BytesOf("vendor envelope content");
    // The recipient may be a DER certificate or a PEM public key, and both go through the same two
    // arguments. The kit has to tell them apart by their contents.
    for (const Bytes& recipient : {cert, BytesOf(pem)}) {
        for (uint32_t algorithm : {DRAV_SYM_QRTN, DRAV_SYM_SM4_ECB}) {
            SCOPED_TRACE(algorithm);
            Bytes envelope;
            ASSERT_EQ(Fetch(&envelope,
                            [&](unsigned char* out, uint32_t* length) {
                                return DRAV_C_EncodeRsaVeltoEnveloper(
                                    recipient.data(), static_cast<uint32_t>(recipient.size()),
                                    algorithm, data.data(), static_cast<uint32_t>(data.size()), out,
                                    length);
                            }),
                      0);
            // This form has no ASN.1 around it. The first 256 bytes are the RSA block with the
            // wrapped key, and the ciphertext fills the rest.
            const Bytes key =
                RsaDecrypt(rsa.get(), Bytes(envelope.begin(), envelope.begin() + 256));
            ASSERT_EQ(key.size(), 16u);
            // The content is checked with OpenSSL for SM4 only. For the other algorithm the peer
            // confirms the key, and the content is checked by the kit's own opener below.
            if (algorithm == DRAV_SYM_SM4_ECB) {
                EXPECT_EQ(Sm4EcbDecrypt(key, Bytes(envelope.begin() + 256, envelope.end())), data);
            }
            Bytes plain;
            ASSERT_EQ(Fetch(&plain,
                            [&](unsigned char* out, uint32_t* length) {
                                return DRAV_C_DecodeRsaVeltoEnveloper(
                                    reinterpret_cast<const unsigned char*>(pkcs8.data()),
                                    static_cast<uint32_t>(pkcs8.size()), "secret", algorithm,
                                    envelope.data(), static_cast<uint32_t>(envelope.size()), out,
                                    length);
                            }),
                      0);
            EXPECT_EQ(plain, data);
            uint32_t length = 64;
            Bytes out(64);
            // A wrong password leaves the private key unreadable, and the kit reports this as a
            // failed public-key operation.
            EXPECT_EQ(Code(DRAV_C_DecodeRsaVeltoEnveloper(
                          reinterpret_cast<const unsigned char*>(pkcs8.data()),
                          static_cast<uint32_t>(pkcs8.size()), "wrong", algorithm, envelope.data(),
                          static_cast<uint32_t>(envelope.size()), out.data(), &length)),
                      DRAV_E_PUBLIC_KEY_OP);
            // With a length of 256 the input is the key block alone. There is no ciphertext behind
            // it, so the length is refused as an argument.
            EXPECT_EQ(Code(DRAV_C_DecodeRsaVeltoEnveloper(
                          reinterpret_cast<const unsigned char*>(pkcs8.data()),
                          static_cast<uint32_t>(pkcs8.size()), "secret", algorithm, envelope.data(),
                          256, out.data(), &length)),
                      DRAV_E_INVALID_ARGUMENT);
        }
    }
    // A recipient key of another size cannot fill the 256-byte key block.
    Pkey small = NewRsaKey(1024);
    const Bytes smallCert = Certificate(small.get(), small.get());
    uint32_t length = 0;
    // A 1024-bit key gives a block of 128 bytes. The refusal comes with a null output as well, so
    // the caller learns of it at the size query.
    EXPECT_EQ(Code(DRAV_C_EncodeRsaVeltoEnveloper(smallCert.data(),
                                                  static_cast<uint32_t>(smallCert.size()), 6,
                                                  data.data(), 4, nullptr, &length)),
              DRAV_E_PUBLIC_KEY_OP);
}

TEST(SymmetricCipher, SoftwareAlgorithmsAgainstOpenSsl) {
    const Bytes key = BytesOf("0123456789abcdef");
    const Bytes data = BytesOf("12345");
    Bytes cipher;
    ASSERT_EQ(Fetch(&cipher,
                    [&](unsigned char* out, uint32_t* length) {
                        return DRAV_C_DoSymEncryptWithAlgID(1025, data.data(), 5, key.data(), 16,
                                                            out, length);
                    }),
              0);
    EXPECT_EQ(cipher, Sm4EcbEncrypt(key, data));
    for (uint32_t algorithm : {DRAV_SYM_QRTN, DRAV_SYM_SM4_ECB}) {
        SCOPED_TRACE(algorithm);
        Bytes encrypted;
        ASSERT_EQ(Fetch(&encrypted,
                        [&](unsigned char* out, uint32_t* length) {
                            // The software algorithms need no token, so the device call takes a
                            // null handle for them. Its output is opened by the call without a
                            // device, which shows that both use the same form.
                            return DRAV_C_DoSymEncryptWithCryptoDevice(
                                nullptr, algorithm, data.data(), 5, key.data(), 16, out, length);
                        }),
                  0);
        Bytes plain;
        ASSERT_EQ(Fetch(&plain,
                        [&](unsigned char* out, uint32_t* length) {
                            return DRAV_C_DoSymDecryptWithAlgID(
                                algorithm, encrypted.data(),
                                static_cast<uint32_t>(encrypted.size()), key.data(), 16, out,
                                length);
                        }),
                  0);
        EXPECT_EQ(plain, data);
    }
    uint32_t length = 64;
    Bytes out(64);
    // The algorithm 0x101 is not done in software, and with a null handle there is no token to
    // pass it to.
    EXPECT_EQ(Code(DRAV_C_DoSymEncryptWithCryptoDevice(nullptr, 0x101, data.data(), 5, key.data(),
                                                       16, out.data(), &length)),
              DRAV_E_NOT_SUPPORTED);
    // The key is cut to 8 bytes here, which is refused before anything is encrypted.
    EXPECT_EQ(
        Code(DRAV_C_DoSymEncryptWithAlgID(6, data.data(), 5, key.data(), 8, out.data(), &length)),
        DRAV_E_INVALID_ARGUMENT);
    // A wrong key leaves a padding that does not check, and nothing in the output.
    const Bytes other = BytesOf("fedcba9876543210");
    // Earlier calls may have written to this buffer, so it is filled anew before the check that a
    // failed decryption leaves it untouched.
    std::fill(out.begin(), out.end(), 0xEE);
    length = 64;
    // A random wrong key gives valid-looking padding about once in 256 times. The key and the data
    // are fixed here, so the outcome is the same on each run, but another pair would have to be
    // tried before it is used.
    EXPECT_EQ(Code(DRAV_C_DoSymDecryptWithAlgID(1025, cipher.data(), 16, other.data(), 16,
                                                out.data(), &length)),
              DRAV_E_PADDING);
    EXPECT_EQ(out, Bytes(64, 0xEE));
    length = 4;
    EXPECT_EQ(Code(DRAV_C_DoSymEncryptWithAlgID(1025, data.data(), 5, key.data(), 16, out.data(),
                                                &length)),
              DRAV_E_BUFFER_TOO_SMALL);
    // Five bytes are padded to one block of 16, and the refusal reports exactly that. The reserve
    // of 128 belongs to the envelope builders only.
    EXPECT_EQ(length, 16u);
}

TEST(RsaEncrypt, WithCertificateDecryptsWithOpenSsl) {
    const Bytes data = BytesOf("rsa with a certificate");
    Bytes cipher;
    ASSERT_EQ(Fetch(&cipher,
                    [&](unsigned char* out, uint32_t* length) {
                        return DRAV_C_DoRsaAsmEncrypteWithCert(
                            Keys().rsaCert.data(), static_cast<uint32_t>(Keys().rsaCert.size()),
                            data.data(), static_cast<uint32_t>(data.size()), out, length);
                    }),
              0);
    // An RSA ciphertext is as long as the modulus, 256 bytes for 2048 bits, however short the data
    // is.
    EXPECT_EQ(cipher.size(), 256u);
    EXPECT_EQ(RsaDecrypt(Keys().rsa.get(), cipher), data);
    uint32_t length = 0;
    // A certificate with an SM2 key cannot be used for RSA. This call answers with a plain -1 and
    // not with one of the DRAV_E_ codes.
    EXPECT_EQ(DRAV_C_DoRsaAsmEncrypteWithCert(Keys().sm2Cert.data(),
                                              static_cast<uint32_t>(Keys().sm2Cert.size()),
                                              data.data(), 4, nullptr, &length),
              -1);
}

}  // namespace
