/*
 * Table-driven tests that pin the exact bytes and result codes of the DER layer: identifiers,
 * single elements, tree builders, BIT STRING readers and distinguished names. Text or raw content
 * goes through a flat writer or a tree builder, and the result is compared with hex literals, in
 * the OID table also with OpenSSL. The test owns the trees: a builder fills a null BlkBerTreeTag
 * pointer, FlatTree turns the tree into bytes and KvDerTreeFree releases it. Several lengths are
 * in/out values, capacity before the call and size after it, so they are set again between calls.
 */
#include <gtest/gtest.h>

#include <openssl/objects.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "EncTestUtil.h"
#include "platform/encoding/KvDer.h"
#include "platform/base/KvResult.h"

namespace {

// Builds a node, flattens it and frees it.
template <typename Build>
Bytes Take(Build build) {
    BlkBerTreeTag* t = nullptr;
    // The check has to be an EXPECT: the fatal ASSERT macros of googletest return without a value
    // and do not compile in a function that returns Bytes.
    EXPECT_EQ(KV_OK, build(&t));
    Bytes out = FlatTree(t);
    KvDerTreeFree(&t);
    return out;
}

// The caller owns the returned tree and must release it with KvDerTreeFree. A parse error is
// reported here with the input as hex, but the test goes on, so the caller has to cope with what
// comes back.
BlkBerTreeTag* ParseTree(const Bytes& der) {
    BlkBerTreeTag* t = nullptr;
    EXPECT_EQ(KV_OK, KvBerTreeDeflat(der.data(), static_cast<int32_t>(der.size()), &t))
        << ToHex(der);
    return t;
}

// OpenSSL's encoding of a dotted identifier (it takes arcs of any size).
Bytes OpenSslOid(const std::string& text) {
    // The second argument 1 restricts OpenSSL to the dotted form, so a short or long name is not
    // looked up.
    ASN1_OBJECT* obj = OBJ_txt2obj(text.c_str(), 1);
    if (obj == nullptr) {
        return {};
    }
    // i2d_ASN1_OBJECT allocates the buffer itself only if this pointer is null; that buffer must
    // go back through OPENSSL_free.
    unsigned char* der = nullptr;
    const int n = i2d_ASN1_OBJECT(obj, &der);
    // A negative n signals an error and gives an empty result here, which the OID table test
    // catches with its check that the expected bytes are not empty.
    Bytes out(der, der + (n > 0 ? n : 0));
    OPENSSL_free(der);
    ASN1_OBJECT_free(obj);
    return out;
}

// The first two arcs share one subidentifier, 40 * first + second, written in groups of 7 bits
// with the top bit set on all but the last. For 2.999.3 that is 80 + 999 = 1079 = 8 * 128 + 55,
// hence 88 37, then 03. The row with 2^64 and the 2.25 row hold arcs beyond 64 bits, so arcs
// cannot be kept in a plain integer.
TEST(DerOid, TextAndDerTable) {
    const struct {
        const char* text;
        const char* der;  // empty: take OpenSSL's encoding
    } cases[] = {
        {"1.2.840.113549", "06 06 2A 86 48 86 F7 0D"},
        {"2.16.840.1.101.3.4.2.1", "06 09 60 86 48 01 65 03 04 02 01"},
        {"1.2.156.10197.1.301", "06 08 2A 81 1C CF 55 01 82 2D"},
        {"2.5.4.3", "06 03 55 04 03"},
        {"0.0", "06 01 00"},
        {"0.39", "06 01 27"},
        {"1.39.0", "06 02 4F 00"},
        {"2.47", "06 01 7F"},
        {"2.48", "06 02 81 00"},
        {"2.999.3", "06 03 88 37 03"},
        {"1.2.127.128.16383.16384", "06 09 2A 7F 81 00 FF 7F 81 80 00"},
        {"1.2.2147483647", "06 06 2A 87 FF FF FF 7F"},
        {"1.2.4294967295", "06 06 2A 8F FF FF FF 7F"},
        {"1.2.18446744073709551616", "06 0B 2A 82 80 80 80 80 80 80 80 80 00"},
        {"0.9.2342.19200300.100.1.25", ""},
        {"2.25.329800735698586629295641978511506172918", ""},
        {"2.4294967296.1", ""},
        {"1.3.6.1.4.1.311.21.8.8950996.12979160.1578508.1446567.1561408.1", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Bytes want = *c.der != '\0' ? Hex(c.der) : OpenSslOid(c.text);
        ASSERT_FALSE(want.empty());
        // Literal rows are also compared with OpenSSL, so a typing error in the table shows up as
        // its own failure and not as a fault of the converter.
        if (*c.der != '\0') {
            EXPECT_EQ(OpenSslOid(c.text), want);
        }
        uint8_t out[KV_DER_OID_ELEMENT_MAX];
        uint32_t len = 0;
        ASSERT_EQ(KV_OK, KvDerOidStr2Hex(c.text, out, &len));
        EXPECT_EQ(want, Bytes(out, out + len));

        char text[KV_DER_OID_TEXT_SIZE];
        // KvDerOidHex2Str gets no input size; it has to rely on the length inside the element, so
        // it needs a complete one.
        ASSERT_EQ(KV_OK, KvDerOidHex2Str(want.data(), text, sizeof text));
        EXPECT_STREQ(c.text, text);
        BlkBerTreeTag* node = nullptr;
        ASSERT_EQ(KV_OK, KvDerTreeNewOid(c.text, &node));
        EXPECT_EQ(want, FlatTree(node));
        ASSERT_EQ(KV_OK, KvDerOid2Str(node, text, sizeof text));
        EXPECT_STREQ(c.text, text);
        KvDerTreeFree(&node);
        // The same through the element writer.
        EXPECT_EQ(want.size(), KvDerEncode(KV_DER_OID, c.text, 0, out));
        EXPECT_EQ(want, Bytes(out, out + want.size()));
    }
}

TEST(DerOid, BadTextIsRefused) {
    const char* cases[] = {
        "",
        "1",
        "1.",
        ".1.2",
        "1..2",
        "1.2.",
        "1.2a",
        "-1.2",
        "1.-2",
        " 1.2",
        "1.2 ",
        "3.1",   // no such first arc
        "1.40",  // the second arc of 0 and 1 stays below 40
        "0.400",
        // 64 characters: longer than the text limit, refused rather than cut
        "1.2.3.4.5.6.7.8.9.10.11.12.13.14.15.16.17.18.19.20.21.22.23.2444",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        uint8_t out[KV_DER_OID_ELEMENT_MAX];
        uint32_t len = 0;
        EXPECT_EQ(KV_ERR_INVALID_DATA, KvDerOidStr2Hex(text, out, &len));
        BlkBerTreeTag* node = nullptr;
        EXPECT_NE(KV_OK, KvDerTreeNewOid(text, &node));
        // A refused text must leave the pointer null, which is why the loop has nothing to free.
        EXPECT_EQ(nullptr, node);
    }
    // Guards the last row, index 14: nine one-digit arcs with dots take 18 characters, 10 to 23
    // with dots take 42, and 2444 takes 4, in sum 64. A row added before it shifts the index.
    EXPECT_EQ(64u, std::strlen(cases[14]));
}

TEST(DerOid, BadContentIsRefused) {
    const struct {
        const char* name;
        const char* content;
    } cases[] = {
        {"empty", ""},
        {"cut inside an arc", "2A 86"},
        {"leading 0x80 group", "2A 80 01"},
        {"leading 0x80 in the first subidentifier", "80 01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes content = Hex(c.content) + Hex("00");  // never an empty buffer
        char text[64] = "unchanged";
        // The length leaves out the appended 00. This matters for "2A 86", whose last byte
        // announces another group: a reader that ran one byte too far would find 86 00, take it as
        // arc 768 and accept the content.
        EXPECT_EQ(KV_ERR_INVALID_DATA,
                  KvDerOidHexValue2Str(content.data(), static_cast<int32_t>(content.size()) - 1,
                                       text, sizeof text));
    }
    // An OID node with empty content, and an element with a long-form length.
    BlkBerTreeTag* node = nullptr;
    // The generic builder accepts an OID node without content, so the refusal has to come from the
    // reader below.
    ASSERT_EQ(KV_OK, KvDerTreeNew(KV_DER_OID, nullptr, 0, &node));
    char text[64];
    EXPECT_EQ(KV_ERR_INVALID_DATA, KvDerOid2Str(node, text, sizeof text));
    KvDerTreeFree(&node);
    // 81 80 announces 128 content bytes, but the buffer ends there. As no size is passed, the
    // length form has to be refused before any content is read.
    EXPECT_EQ(KV_ERR_INVALID_DATA, KvDerOidHex2Str(Hex("06 81 80").data(), text, sizeof text));
    // The content 2A would be a valid identifier; only the OCTET STRING tag makes this element
    // wrong.
    EXPECT_EQ(KV_ERR_INVALID_DATA, KvDerOidHex2Str(Hex("04 01 2A").data(), text, sizeof text));
}

TEST(DerOid, TextThatDoesNotFitIsNotCut) {
    // Cutting 1.2.840.113549.1.1.11 after 20 characters would name rsaEncryption.
    const Bytes der = Hex("06 09 2A 86 48 86 F7 0D 01 01 0B");
    // The full text has 21 characters and needs 22 bytes with its terminator, so this buffer is
    // short by exactly one.
    char text[21];
    EXPECT_EQ(KV_ERR_BUFFER_TOO_SMALL, KvDerOidHex2Str(der.data(), text, sizeof text));
    // The failed call leaves an empty string and no partial text, so a caller that overlooks the
    // code does not get a different identifier.
    EXPECT_STREQ("", text);
    char fits[22];
    EXPECT_EQ(KV_OK, KvDerOidHex2Str(der.data(), fits, sizeof fits));
    EXPECT_STREQ("1.2.840.113549.1.1.11", fits);
}

// INTEGER content is taken as an unsigned magnitude: leading zeros go, and a 00 is put in front
// when the top bit is set, so FF becomes 00 FF and does not read as negative. A BIT STRING gets a
// leading count of unused bits, here 00. 200 bytes exceed the short form limit of 127 and need 81
// C8.
TEST(DerElement, EncodeTable) {
    const Bytes big(200, 0x33);
    const struct {
        const char* name;
        uint32_t tag;
        Bytes content;
        const char* der;  // prefix of the expected element
    } cases[] = {
        {"INTEGER with top bit", 0x02, Hex("FF"), "02 02 00 FF"},
        {"INTEGER leading zeros", 0x02, Hex("00 00 01 02"), "02 02 01 02"},
        {"INTEGER zero", 0x02, Hex("00 00"), "02 01 00"},
        {"BIT STRING", 0x03, Hex("AB"), "03 02 00 AB"},
        {"empty BIT STRING", 0x03, {}, "03 01 00"},
        {"200-byte OCTET STRING", 0x04, big, "04 81 C8 33 33"},
        {"two-byte tag", 0x9F21, Hex("01"), "9F 21 01 01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes want = Hex(c.der);
        uint8_t out[300];
        const uint32_t n = KvDerEncode(c.tag, c.content.empty() ? nullptr : c.content.data(),
                                       static_cast<int32_t>(c.content.size()), out);
        // Rows may give just the start of the element, as the 200-byte one does, so the size is
        // checked as a lower bound before the prefix is compared.
        ASSERT_GE(n, want.size());
        EXPECT_EQ(want, Bytes(out, out + want.size()));
        // With a null buffer and capacity 0, KvDerEncodeEx only returns the size needed; the next
        // check shows that a capacity one byte short gives 0.
        EXPECT_EQ(n, KvDerEncodeEx(c.tag, c.content.data(), static_cast<int32_t>(c.content.size()),
                                   nullptr, 0));
        EXPECT_EQ(0u, KvDerEncodeEx(c.tag, c.content.data(), static_cast<int32_t>(c.content.size()),
                                    out, n - 1));
        EXPECT_EQ(Bytes(out, out + n), DerRoundTrip(Bytes(out, out + n)));
    }
    uint8_t out[16];
    EXPECT_EQ(0u, KvDerEncode(0x04, nullptr, 3, out));
    // In a two-byte identifier the low five bits of the first byte must all be set. 04 lacks them;
    // 1F in the next line has them, but number 5 is below 31 and belongs in a single byte.
    EXPECT_EQ(0u, KvDerEncode(0x0405, Hex("01").data(), 1, out));  // not a two-byte identifier
    EXPECT_EQ(0u, KvDerEncode(0x1F05, Hex("01").data(), 1, out));  // low number in two bytes
    // Unlike KvDerEncodeEx, this call has no size query: a null output gives 0.
    EXPECT_EQ(0u, KvDerEncode(0x04, Hex("01").data(), 1, nullptr));
}

TEST(DerElement, FlatReaders) {
    uint16_t tag = 0;
    uint32_t len = 0, head = 0;
    // 82 01 00 means two length bytes with the value 256, so the header takes 4 bytes and the
    // element 260. The call with 0x103, which is 259, is therefore one byte short.
    const Bytes seq = Hex("30 82 01 00") + Bytes(0x100, 0);
    ASSERT_EQ(KV_OK,
              KvDerGetTagAndLen(seq.data(), static_cast<int32_t>(seq.size()), &tag, &len, &head));
    EXPECT_EQ(0x30, tag);
    EXPECT_EQ(0x100u, len);
    EXPECT_EQ(4u, head);
    EXPECT_EQ(KV_ERR_INVALID_DATA, KvDerGetTagAndLen(seq.data(), 0x103, &tag, &len, &head));
    // An input size of zero counts as a wrong argument, not as damaged data, and has its own code.
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvDerGetTagAndLen(seq.data(), 0, &tag, &len, &head));

    uint32_t lenBytes = 0;
    EXPECT_EQ(260u, KvDerGetElementLen(seq.data(), &lenBytes));
    // The count covers the whole length field, 82 01 00, but not the tag.
    EXPECT_EQ(3u, lenBytes);
    EXPECT_EQ(0u, KvDerGetElementLen(Hex("30 85 01 00 00 00 00").data(), &lenBytes));

    // Three elements of 3, 2 and 5 bytes: INTEGER 5, an empty OCTET STRING, and an INTEGER with
    // two leading zeros.
    const Bytes run = Hex("02 01 05 04 00 02 03 00 00 81");
    const uint8_t* cursor = run.data();
    uint32_t remaining = static_cast<uint32_t>(run.size());
    // A tag mismatch must not move the cursor; the next call finds the INTEGER at the same place.
    // After both skips 10 - 3 - 2 = 5 bytes remain.
    EXPECT_EQ(KV_ERR_INVALID_DATA, KvDerSkipTlv(&cursor, &remaining, 0x04));
    ASSERT_EQ(KV_OK, KvDerSkipTlv(&cursor, &remaining, 0x02));
    ASSERT_EQ(KV_OK, KvDerSkipTlv(&cursor, &remaining, 0x04));
    EXPECT_EQ(5u, remaining);

    int32_t left = static_cast<int32_t>(remaining);
    uint8_t value[4];
    uint32_t cap = 0;
    // Capacity 0 fails without consuming the element, so the same cursor can be used for a second
    // try with room.
    EXPECT_EQ(KV_ERR_BUFFER_TOO_SMALL, KvDerDecodeBigInt(&cursor, &left, value, &cap));
    cap = sizeof value;
    ASSERT_EQ(KV_OK, KvDerDecodeBigInt(&cursor, &left, value, &cap));
    EXPECT_EQ(1u, cap);
    EXPECT_EQ(0x81, value[0]);
    EXPECT_EQ(0, left);
    left = 3;
    const Bytes zero = Hex("02 01 00");
    cursor = zero.data();
    cap = sizeof value;
    ASSERT_EQ(KV_OK, KvDerDecodeBigInt(&cursor, &left, value, &cap));
    // Leading zeros are dropped down to nothing, so the value zero comes back with length 0 and
    // not as a single 00 byte.
    EXPECT_EQ(0u, cap);
}

TEST(DerBuilders, IntegersAndStrings) {
    using Build = std::function<uint32_t(BlkBerTreeTag**)>;
    const Bytes b0080 = Hex("00 00 80"), b0000 = Hex("00 00"), b7f = Hex("7F"),
                b0102 = Hex("01 02");
    // Lengths, not terminators, bound the UTF-8 text: "abc" with length 2 gives 61 62.
    // KvDerTreeNewInteger takes -1 as the 32-bit pattern FF FF FF FF and writes it as a positive
    // number with a 00 in front. Zero keeps one content byte, whether it comes from 00 00 or from
    // no input.
    const struct {
        const char* der;
        Build build;
    } cases[] = {
        {"02 02 00 80", [&](BlkBerTreeTag** t) { return KvDerTreeNewBigInt(b0080.data(), 3, t); }},
        {"02 01 00", [&](BlkBerTreeTag** t) { return KvDerTreeNewBigInt(b0000.data(), 2, t); }},
        {"02 01 00", [&](BlkBerTreeTag** t) { return KvDerTreeNewBigInt(nullptr, 0, t); }},
        {"02 01 7F", [&](BlkBerTreeTag** t) { return KvDerTreeNewBigInt(b7f.data(), 1, t); }},
        {"02 01 02", [&](BlkBerTreeTag** t) { return KvDerTreeNewInteger(2, t); }},
        {"02 05 00 FF FF FF FF", [&](BlkBerTreeTag** t) { return KvDerTreeNewInteger(-1, t); }},
        {"03 03 00 01 02",
         [&](BlkBerTreeTag** t) { return KvDerTreeNewBitString(b0102.data(), 2, t); }},
        {"04 02 01 02",
         [&](BlkBerTreeTag** t) { return KvDerTreeNewOctString(b0102.data(), 2, t); }},
        {"0C 02 61 62", [&](BlkBerTreeTag** t) { return KvDerTreeNewUtf8("abc", 2, t); }},
        {"13 02 43 4E", [&](BlkBerTreeTag** t) { return KvDerTreeNewPrintableString("CN", t); }},
        {"17 01 5A", [&](BlkBerTreeTag** t) { return KvDerTreeNewUtc("Z", t); }},
        {"18 01 5A", [&](BlkBerTreeTag** t) { return KvDerTreeNewGeneralizedTime("Z", t); }},
        {"05 00", [&](BlkBerTreeTag** t) { return KvDerTreeNewNull(t); }},
        {"31 00", [&](BlkBerTreeTag** t) { return KvDerTreeNewSet(t); }},
        {"04 00", [&](BlkBerTreeTag** t) { return KvDerTreeNew(0x04, nullptr, 5, t); }},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Hex(c.der), Take(c.build)) << c.der;
    }
    BlkBerTreeTag* t = nullptr;
    // The typed builder refuses null data with a length, whereas KvDerTreeNew in the last row of
    // the table makes an empty element of it.
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvDerTreeNewOctString(nullptr, 2, &t));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvDerTreeNewUtf8("x", -1, &t));
}

TEST(DerBuilders, AlgorithmIdentifiersAndParents) {
    BlkBerTreeTag* alg = nullptr;
    // The lambda parameter hides the outer alg, which stays null until the failing call further
    // down. A null parameter node makes the builder append NULL, 05 00.
    EXPECT_EQ(Hex("30 0D 06 09 2A 86 48 86 F7 0D 01 01 01 05 00"), Take([&](BlkBerTreeTag** alg) {
                  return KvDerTreeNewSequenceOid("1.2.840.113549.1.1.1", nullptr, alg);
              }));
    // On success the parameter becomes part of the SEQUENCE and is freed with it inside Take. The
    // variable is then stale and must be given a new node, not freed.
    BlkBerTreeTag* param = nullptr;
    ASSERT_EQ(KV_OK, KvDerTreeNewOid("1.2.156.10197.1.301", &param));
    EXPECT_EQ(Hex("30 13 06 07 2A 86 48 CE 3D 02 01 06 08 2A 81 1C CF 55 01 82 2D"),
              Take([&](BlkBerTreeTag** alg) {
                  return KvDerTreeNewSequenceOid("1.2.840.10045.2.1", param, alg);
              }));
    // A bad identifier leaves the partial SEQUENCE to the caller and the parameter with it.
    ASSERT_EQ(KV_OK, KvDerTreeNewNull(&param));
    EXPECT_EQ(KV_ERR_INVALID_DATA, KvDerTreeNewSequenceOid("9.9", param, &alg));
    EXPECT_EQ(Hex("30 00"), FlatTree(alg));
    KvDerTreeFree(&alg);
    KvDerTreeFree(&param);
    // KvDerTreeFree takes the address of the pointer so that it can reset it to null after the
    // release.
    EXPECT_EQ(nullptr, param);

    uint8_t out[64];
    uint32_t len = 0;
    ASSERT_EQ(KV_OK, KvDerEncodeAlg("1.2.840.113549.1.1.1", nullptr, 0, nullptr, &len));
    EXPECT_EQ(15u, len);
    // len is the capacity on the way in. When it is too small, the call fails and puts the needed
    // 15 bytes there, the same answer as with a null buffer.
    len = 14;
    EXPECT_EQ(KV_ERR_BUFFER_TOO_SMALL,
              KvDerEncodeAlg("1.2.840.113549.1.1.1", nullptr, 0, out, &len));
    EXPECT_EQ(15u, len);
    len = sizeof out;
    ASSERT_EQ(KV_OK,
              KvDerEncodeAlg("1.2.840.10045.2.1", Hex("06 03 2B 81 04").data(), 5, out, &len));
    EXPECT_EQ(Hex("30 0E 06 07 2A 86 48 CE 3D 02 01 06 03 2B 81 04"), Bytes(out, out + len));

    // Elements made from tags and content mixed with ready DER.
    const uint8_t top = 0x80;
    // A part with tag 0 is copied as ready DER; its size must be given, as the second byte of 05
    // 00 is a zero. The INTEGER part is encoded, so 80 grows to 00 80.
    const BlkDerPartTag parts[] = {{KV_DER_INTEGER, &top, 1}, {0, "\x05\x00", 2}};
    len = sizeof out;
    ASSERT_EQ(KV_OK, KvDerEncodeSequence(parts, 2, out, &len));
    EXPECT_EQ(Hex("30 06 02 02 00 80 05 00"), Bytes(out, out + len));
    // An OID part carries dotted text and a length of 0, as with KvDerEncode; a single arc is not
    // a valid identifier.
    const BlkDerPartTag badOid[] = {{KV_DER_OID, "1", 0}};
    EXPECT_EQ(KV_ERR_INVALID_DATA, KvDerEncodeSequence(badOid, 1, out, &len));
    EXPECT_EQ(KV_ERR_INVALID_DATA, KvDerEncodeAlg("1", nullptr, 0, out, &len));

    BlkBerTreeTag* a = nullptr;
    BlkBerTreeTag* b = nullptr;
    ASSERT_EQ(KV_OK, KvDerTreeNewInteger(1, &a));
    ASSERT_EQ(KV_OK, KvDerTreeNewInteger(2, &b));
    // An OCTET STRING tag is not constructed and cannot be a parent. The refusal leaves both nodes
    // with the test, which uses them again in the next call.
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvDerTreeNewParent2(0x04, &b, &a));
    // The last argument is both first child and result: a enters as INTEGER 1 and leaves as the
    // SEQUENCE, while b, INTEGER 2, is appended after it and set to null as its ownership has
    // moved.
    ASSERT_EQ(KV_OK, KvDerTreeNewParent2(0x30, &b, &a));
    EXPECT_EQ(nullptr, b);
    ASSERT_EQ(KV_OK, KvDerTreeNewParent(0xA0, &a));
    EXPECT_EQ(Hex("A0 08 30 06 02 01 01 02 01 02"), FlatTree(a));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvDerTreeNewParent(0x30, &a->child));  // already a child
    KvDerTreeFree(&a);
}

// The first content byte counts the unused bits at the end. With 04 the low four bits are cleared,
// so FF reads as F0. A count above 7, a count without data bytes to apply it to, and a missing
// count are refused.
TEST(DerBitString, ReadersTable) {
    const struct {
        const char* der;
        uint32_t rc;
        const char* bits;
    } cases[] = {
        {"03 02 04 F0", KV_OK, "F0"},          {"03 02 04 FF", KV_OK, "F0"},
        {"03 03 00 12 34", KV_OK, "12 34"},    {"03 01 00", KV_OK, ""},
        {"03 01 01", KV_ERR_INVALID_DATA, ""}, {"03 02 08 FF", KV_ERR_INVALID_DATA, ""},
        {"03 00", KV_ERR_INVALID_DATA, ""},    {"04 02 00 FF", KV_ERR_INVALID_DATA, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.der);
        const Bytes der = Hex(c.der);
        const Bytes want = Hex(c.bits);
        uint8_t out[4] = {};
        uint32_t len = sizeof out;
        ASSERT_EQ(c.rc,
                  KvDerGetBitString2(der.data(), static_cast<int32_t>(der.size()), out, &len));
        // The tree reader must give the same code and the same bytes as the flat reader, including
        // for the refused rows, which still parse as elements.
        BlkBerTreeTag* node = ParseTree(der);
        uint8_t out2[4] = {};
        uint32_t len2 = sizeof out2;
        EXPECT_EQ(c.rc, KvDerGetBitString(node, out2, &len2));
        KvDerTreeFree(&node);
        if (c.rc == KV_OK) {
            EXPECT_EQ(want, Bytes(out, out + len));
            EXPECT_EQ(want, Bytes(out2, out2 + len2));
        }
    }
    uint32_t len = 0;
    const Bytes der = Hex("03 03 00 12 34");
    EXPECT_EQ(KV_OK, KvDerGetBitString2(der.data(), 5, nullptr, &len));
    EXPECT_EQ(2u, len);
    uint8_t one[1];
    len = 1;
    EXPECT_EQ(KV_ERR_BUFFER_TOO_SMALL, KvDerGetBitString2(der.data(), 5, one, &len));
    EXPECT_EQ(2u, len);
}

// Attributes are joined by commas in their order, also those that share one RDN. A 2.5.4 arc
// without a short key is written as OID and its number, and BMPString content, tag 1E, is
// converted to UTF-8: 4E 2D becomes E4 B8 AD.
TEST(DerName, NameToTextTable) {
    const struct {
        const char* name;
        const char* der;
        uint32_t rc;
        const char* text;
    } cases[] = {
        {"attribute without value",
         "30 16 31 0C 30 0A 06 03 55 04 03 0C 03 61 62 63 31 06 30 04 06 02 55 04",
         KV_ERR_INVALID_DATA, ""},
        {"CN and O",
         "30 1B 31 0C 30 0A 06 03 55 04 03 0C 03 61 62 63 31 0B 30 09 06 03 55 04 0A 13 02 78 79",
         KV_OK, "CN=abc,O=xy"},
        {"unknown 2.5.4 arc", "30 0E 31 0C 30 0A 06 03 55 04 63 0C 03 76 61 6C", KV_OK,
         "OID.2.5.4.99=val"},
        {"e-mail", "30 16 31 14 30 12 06 09 2A 86 48 86 F7 0D 01 09 01 16 05 61 40 62 2E 63", KV_OK,
         "E=a@b.c"},
        {"multi-valued RDN",
         "30 1A 31 18 30 09 06 03 55 04 0B 0C 02 75 31 30 0B 06 03 55 04 2A 1E 04 4E 2D 65 87",
         KV_OK, "OU=u1,G=\xE4\xB8\xAD\xE6\x96\x87"},
        {"empty Name", "30 00", KV_ERR_INVALID_DATA, ""},
        {"RDN not a SET", "30 0C 30 0A 30 08 06 03 55 04 03 0C 01 61", KV_ERR_INVALID_DATA, ""},
        {"empty RDN", "30 02 31 00", KV_ERR_INVALID_DATA, ""},
        {"three elements", "30 11 31 0F 30 0D 06 03 55 04 03 0C 01 61 0C 01 62 05 00",
         KV_ERR_BUFFER_TOO_SMALL, ""},
        {"value not a string", "30 0D 31 0B 30 09 06 03 55 04 03 04 02 61 62", KV_ERR_INVALID_DATA,
         ""},
        {"type not an OID", "30 0D 31 0B 30 09 04 03 55 04 03 0C 02 61 62", KV_ERR_INVALID_DATA,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BlkBerTreeTag* name = ParseTree(Hex(c.der));
        ASSERT_NE(nullptr, name);
        uint32_t len = 0;
        // The size query already walks the whole name, so damaged names fail here before a buffer
        // is needed.
        ASSERT_EQ(c.rc, KvDerTreeGetDnFromSubject(name, nullptr, &len));
        if (c.rc == KV_OK) {
            const std::string want = c.text;
            // The reported size includes the terminator: "CN=abc,O=xy" has 11 characters and gives
            // 12.
            EXPECT_EQ(want.size() + 1, len);
            std::string out(len, 'x');
            uint32_t small = len - 1;
            EXPECT_EQ(KV_ERR_BUFFER_TOO_SMALL, KvDerTreeGetDnFromSubject(name, &out[0], &small));
            EXPECT_EQ(len, small);
            ASSERT_EQ(KV_OK, KvDerTreeGetDnFromSubject(name, &out[0], &len));
            // The string still holds the terminator within its size, so the comparison goes
            // through c_str().
            EXPECT_EQ(want, out.c_str());
        }
        KvDerTreeFree(&name);
    }
}

// Each pair becomes an RDN of its own in text order, with the value as UTF8String, tag 0C, even
// for a country. The key ends at the first equals sign, so "CN=a=b" keeps 61 3D 62 as its value.
// An empty value and one trailing comma are accepted.
TEST(DerName, TextToNameTable) {
    const struct {
        const char* text;
        uint32_t rc;
        const char* der;
    } cases[] = {
        {"C=CN,O=Org,CN=Alice", KV_OK,
         "30 2B 31 0B 30 09 06 03 55 04 06 0C 02 43 4E 31 0C 30 0A 06 03 55 04 0A 0C 03 4F 72 67 "
         "31 0E 30 0C 06 03 55 04 03 0C 05 41 6C 69 63 65"},
        {"OID.2.5.4.3=x", KV_OK, "30 0C 31 0A 30 08 06 03 55 04 03 0C 01 78"},
        {"commonName=x", KV_OK, "30 0C 31 0A 30 08 06 03 55 04 03 0C 01 78"},
        {"ST=a", KV_OK, "30 0C 31 0A 30 08 06 03 55 04 08 0C 01 61"},
        {"S=a", KV_OK, "30 0C 31 0A 30 08 06 03 55 04 08 0C 01 61"},
        {"e=a", KV_OK, "30 12 31 10 30 0E 06 09 2A 86 48 86 F7 0D 01 09 01 0C 01 61"},
        {"CN=a=b", KV_OK, "30 0E 31 0C 30 0A 06 03 55 04 03 0C 03 61 3D 62"},
        {"CN=", KV_OK, "30 0B 31 09 30 07 06 03 55 04 03 0C 00"},
        {"CN=a,", KV_OK, "30 0C 31 0A 30 08 06 03 55 04 03 0C 01 61"},
        {"", KV_OK, "30 00"},
        {"C=CN, O=Org", KV_ERR_INVALID_PARAM, ""},  // " O" is no known key
        {"cn=x", KV_ERR_INVALID_PARAM, ""},         // keys are case-sensitive
        {"XX=1", KV_ERR_INVALID_PARAM, ""},
        {"OID.=1", KV_ERR_INVALID_PARAM, ""},
        {"OID.9.9=1", KV_ERR_INVALID_DATA, ""},
        {"abc", KV_ERR_INVALID_DATA, ""},
        {"CN=a,b", KV_ERR_INVALID_DATA, ""},  // a comma inside a value is not representable
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        BlkBerTreeTag* name = nullptr;
        ASSERT_EQ(c.rc,
                  KvDerTreeNewSubjectSequence(c.text, static_cast<int32_t>(strlen(c.text)), &name));
        if (c.rc == KV_OK) {
            EXPECT_EQ(ToHex(Hex(c.der)), ToHex(FlatTree(name)));
        } else {
            EXPECT_EQ(nullptr, name);
        }
        // This also runs for refused rows, where name is still null, so KvDerTreeFree has to
        // accept that.
        KvDerTreeFree(&name);
    }
    BlkBerTreeTag* name = nullptr;
    // The length 8 is written out because strlen would stop at the embedded zero after 4
    // characters and the text would look valid.
    EXPECT_EQ(KV_ERR_INVALID_DATA, KvDerTreeNewSubjectSequence("CN=a\0O=b", 8, &name));
    // Only the given length is read, also from a text that is not terminated behind it.
    ASSERT_EQ(KV_OK, KvDerTreeNewSubjectSequence("CN=abcdef", 4, &name));
    EXPECT_EQ(Hex("30 0C 31 0A 30 08 06 03 55 04 03 0C 01 61"), FlatTree(name));
    KvDerTreeFree(&name);
    const std::string text = "CN=a";
    // The heap block is exactly as long as the text, so a memory checker can notice a read of even
    // one byte behind it.
    const std::unique_ptr<char[]> exact(new char[text.size()]);
    std::memcpy(exact.get(), text.data(), text.size());
    ASSERT_EQ(KV_OK,
              KvDerTreeNewSubjectSequence(exact.get(), static_cast<int32_t>(text.size()), &name));
    EXPECT_EQ(Hex("30 0C 31 0A 30 08 06 03 55 04 03 0C 01 61"), FlatTree(name));
    KvDerTreeFree(&name);
}

TEST(DerName, ParseNameSplitsInPlace) {
    // A writable array is needed, since splitting places terminators into the text; key and value
    // point into it and live only as long as it does.
    char text[] = "CN=a=b,O=c";
    char* cursor = text;
    char *key = nullptr, *value = nullptr;
    int32_t len = 0;
    ASSERT_EQ(KV_OK, ParseName(&cursor, &key, &value, &len));
    EXPECT_STREQ("CN", key);
    EXPECT_STREQ("a=b", value);
    EXPECT_EQ(3, len);
    ASSERT_EQ(KV_OK, ParseName(&cursor, &key, &value, &len));
    EXPECT_STREQ("O", key);
    EXPECT_STREQ("c", value);
    // A null cursor marks the end of the text, and a further call is refused instead of returning
    // an empty pair.
    EXPECT_EQ(nullptr, cursor);
    EXPECT_EQ(KV_ERR_INVALID_DATA, ParseName(&cursor, &key, &value, &len));
}

}  // namespace
