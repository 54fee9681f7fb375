/*
 * Checks how the library turns object identifiers into its own algorithm ids and back, and the
 * global list that pairs names with OIDs. Lookups that start from an OID take a DER tree node, so
 * those tests build one from dotted text with OidNode, query it and free it. Lookups in the other
 * direction write dotted text into a caller's buffer. Most tests loop over a table of rows and
 * then try single inputs that must be refused. The list test also writes the list out as source
 * text to a file and reads it back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "EncTestUtil.h"
#include "crypto/asym/KvAsymKey.h"
#include "crypto/encoding/KvAlgOid.h"
#include "platform/encoding/KvDer.h"
#include "crypto/hash/KvHash.h"
#include "platform/base/KvResult.h"
#include "crypto/symm/KvSymm.h"

namespace {

// The caller owns the node and frees it with KvDerTreeFree. A conversion failure is recorded but
// does not stop the test, so the pointer is then whatever the call left in it, null if it wrote
// nothing.
BlkBerTreeTag* OidNode(const char* text) {
    BlkBerTreeTag* node = nullptr;
    EXPECT_EQ(KV_OK, KvDerTreeNewOid(text, &node)) << text;
    return node;
}

// The first output is a key or cipher id and the second a hash id, with 0 for the part an OID does
// not name. So 1.2.840.113549.1.1.11 gives RSA with SHA-256, while 2.16.840.1.101.3.4.2.1 gives 0
// with SHA-256.
TEST(OidTables, OidToAlgorithms) {
    const struct {
        const char* oid;
        uint32_t first;
        uint32_t second;
    } cases[] = {
        {"1.2.840.113549.1.1.1", KV_ASYM_RSA, 0},
        {"1.2.840.113549.1.1.11", KV_ASYM_RSA, KV_HASH_SHA256},
        {"1.3.14.3.2.29", KV_ASYM_RSA, KV_HASH_SHA1},
        {"1.2.840.113549.2.5", KV_ASYM_RSA, KV_HASH_MD5},  // MD5 alone still says RSA
        {"1.2.156.10197.1.504", KV_ASYM_RSA, KV_HASH_SM3},
        {"1.2.156.10197.1.301.1", KV_ASYM_SM2, 0},
        {"1.2.156.10197.1.501", KV_ASYM_SM2, KV_HASH_SM3},
        {"1.2.840.10045.2.1", KV_ASYM_EC, 0},
        {"1.2.840.10045.4.3.4", KV_ASYM_EC, KV_HASH_SHA512},
        {"1.3.132.0.35", KV_ASYM_SECP521R1, 0},
        {"1.3.132.0.10", KV_ASYM_SECP256K1, 0},
        {"2.16.840.1.101.3.4.2.1", 0, KV_HASH_SHA256},
        {"1.2.156.10197.1.401", 0, KV_HASH_SM3},
        {"1.3.6.1.4.1.4929.1.7", KV_SYMM_3DES_3KEY, 0},
        {"1.2.156.10197.1.301.3", KV_SYMM_SM4, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.oid);
        BlkBerTreeTag* node = OidNode(c.oid);
        // Starting at -1 shows that an expected 0 was really written by the lookup.
        int32_t first = -1, second = -1;
        ASSERT_EQ(KV_OK, KvDerOid2KvAlgId(node, &first, &second));
        EXPECT_EQ(c.first, static_cast<uint32_t>(first));
        EXPECT_EQ(c.second, static_cast<uint32_t>(second));
        KvDerTreeFree(&node);
    }
    int32_t first = 0, second = 0;
    // The OID of RSASSA-PSS is well formed and sits beside the RSA rows above, yet it has no
    // mapping and is refused.
    BlkBerTreeTag* node = OidNode("1.2.840.113549.1.1.10");
    EXPECT_EQ(KV_ERR_INVALID_DATA, KvDerOid2KvAlgId(node, &first, &second));
    KvDerTreeFree(&node);
    // A node of another type is refused as well, although the bytes 2A 03 would read as 1.2.3
    // under an OID tag.
    ASSERT_EQ(KV_OK, KvDerTreeNewOctString(Hex("2A 03").data(), 2, &node));
    EXPECT_EQ(KV_ERR_INVALID_DATA, KvDerOid2KvAlgId(node, &first, &second));
    KvDerTreeFree(&node);
}

// This lookup splits an OID into hash, cipher and mode. In these rows mode 0 goes with ECB and 1
// with CBC: AES-256 ending in .41 gives 0 and in .42 gives 1. Plain cipher OIDs report hash 0.
TEST(OidTables, PasswordBasedEncryption) {
    const struct {
        const char* oid;
        uint32_t hash;
        uint32_t cipher;
        uint32_t mode;
    } cases[] = {
        {"1.2.840.113549.1.12.1.3", KV_HASH_SHA1, KV_SYMM_3DES_3KEY, 1},
        {"1.2.840.113549.1.12.1.6", KV_HASH_SHA1, KV_SYMM_RC2_40, 1},
        {"1.2.840.113549.1.5.3", KV_HASH_MD5, KV_SYMM_DES, 1},
        {"2.16.840.1.101.3.4.1.41", 0, KV_SYMM_AES256, 0},
        {"2.16.840.1.101.3.4.1.42", 0, KV_SYMM_AES256, 1},
        {"1.3.14.3.2.6", 0, KV_SYMM_DES, 0},
        {"1.2.840.113549.3.7", 0, KV_SYMM_3DES_3KEY, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.oid);
        BlkBerTreeTag* node = OidNode(c.oid);
        int32_t hash = -1, cipher = -1;
        // 7 is not a mode in the table, so an output left unwritten fails the comparison.
        uint32_t mode = 7;
        ASSERT_EQ(KV_OK, KvDerOid2PBEKvAlgId(node, &hash, &cipher, &mode));
        EXPECT_EQ(c.hash, static_cast<uint32_t>(hash));
        EXPECT_EQ(c.cipher, static_cast<uint32_t>(cipher));
        EXPECT_EQ(c.mode, mode);
        KvDerTreeFree(&node);
    }
    BlkBerTreeTag* node = OidNode("2.16.840.1.101.3.4.1.3");
    int32_t hash = 0, cipher = 0;
    uint32_t mode = 0;
    EXPECT_EQ(KV_ERR_INVALID_DATA, KvDerOid2PBEKvAlgId(node, &hash, &cipher, &mode));
    EXPECT_EQ(1u, mode);  // set before the lookup
    KvDerTreeFree(&node);
}

// A hash of 0 asks for the key's own OID and a key of 0 for the hash's own. An RSA or SM2 key with
// a hash it has no OID for is an invalid parameter, while a lone unknown hash is not found. The
// mapping does not always invert: EC with SM3 gives 1.2.156.10197.1.401, which reads back as key 0
// with SM3.
TEST(OidTables, AlgorithmsToOid) {
    const struct {
        int32_t asym;
        uint32_t hash;
        uint32_t rc;
        const char* oid;
    } cases[] = {
        {KV_ASYM_RSA, 0, KV_OK, "1.2.840.113549.1.1.1"},
        {KV_ASYM_RSA, KV_HASH_SHA384, KV_OK, "1.2.840.113549.1.1.12"},
        {KV_ASYM_RSA, KV_HASH_SM3, KV_OK, "1.2.156.10197.1.504"},
        {KV_ASYM_RSA, KV_HASH_RIPEMD160, KV_ERR_INVALID_PARAM, ""},
        {KV_ASYM_SM2, 0, KV_OK, "1.2.156.10197.1.301.1"},
        {KV_ASYM_SM2, KV_HASH_SM3, KV_OK, "1.2.156.10197.1.501"},
        {KV_ASYM_SM2, KV_HASH_SHA256, KV_ERR_INVALID_PARAM, ""},
        {KV_ASYM_SECP256R1, 0, KV_OK, "1.2.840.10045.4.3"},
        {KV_ASYM_SECP384R1, KV_HASH_SHA1, KV_OK, "1.2.840.10045.4.1"},
        {KV_ASYM_SECP521R1, KV_HASH_SHA512, KV_OK, "1.2.840.10045.4.3.4"},
        {0, KV_HASH_SHA256, KV_OK, "2.16.840.1.101.3.4.2.1"},
        {KV_ASYM_EC, KV_HASH_SM3, KV_OK, "1.2.156.10197.1.401"},
        {0, KV_HASH_MD5, KV_OK, "1.2.840.113549.2.5"},
        {0, KV_HASH_SHA3_256, KV_OK, "2.16.840.1.101.3.4.2.8"},
        {0, KV_HASH_RIPEMD160, KV_ERR_NOT_FOUND, ""},
        {0, 0, KV_ERR_NOT_FOUND, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.asym) + "/" + std::to_string(c.hash));
        char text[64] = "x";
        ASSERT_EQ(c.rc, KvAlgId2StrOid(c.asym, c.hash, text, sizeof text));
        // Rows that expect an error carry an empty OID only to fill the column; it is not
        // compared.
        if (c.rc == KV_OK) {
            EXPECT_STREQ(c.oid, text);
        }
    }
    // The RSA OID has 20 characters and needs 21 bytes with its terminator. On this failure the
    // buffer must still end up as an empty string, so a caller that prints it reads no stray
    // bytes.
    char small[10];
    EXPECT_EQ(KV_ERR_BUFFER_TOO_SMALL, KvAlgId2StrOid(KV_ASYM_RSA, 0, small, sizeof small));
    EXPECT_STREQ("", small);
}

TEST(OidTables, NamedCurves) {
    const struct {
        uint32_t curve;
        const char* oid;
    } cases[] = {
        {0x101, "1.2.840.10045.3.1.1"}, {0x102, "1.3.132.0.33"}, {0x103, "1.2.840.10045.3.1.7"},
        {0x104, "1.3.132.0.34"},        {0x105, "1.3.132.0.35"}, {0x111, "1.3.132.0.31"},
        {0x112, "1.3.132.0.32"},        {0x113, "1.3.132.0.10"},
    };
    for (const auto& c : cases) {
        // The call gets no buffer size. The longest OIDs here, such as 1.2.840.10045.3.1.7, have
        // 19 characters, so 20 bytes hold them with the terminator exactly.
        char text[20];
        ASSERT_EQ(KV_OK, KvEccAlgId2StrOid(c.curve, text));
        EXPECT_STREQ(c.oid, text);
    }
    char text[20];
    // 0x106 falls in the gap between the two runs of curve ids, and the small values lie below
    // both.
    for (uint32_t bad : {0u, 2u, 3u, 0x106u, 0x1FFu}) {
        EXPECT_EQ(KV_ERR_INVALID_PARAM, KvEccAlgId2StrOid(bad, text)) << bad;
    }
}

TEST(OidTables, AlgorithmListAndItsSourceText) {
    size_t rows = 0;
    // A row with an empty name ends the list, so the count comes from walking it.
    for (const BlkAlgOidTag* row = g_pblkAlgOid; row->name[0] != '\0'; ++row, ++rows) {
        SCOPED_TRACE(row->name);
        uint8_t der[KV_DER_OID_ELEMENT_MAX];
        uint32_t len = 0;
        ASSERT_EQ(KV_OK, KvDerOidStr2Hex(row->oid, der, &len));
        // This has to stop the test on failure: the subtraction two lines below is unsigned and
        // would wrap if len exceeded the field.
        ASSERT_LE(len, sizeof row->der);
        EXPECT_EQ(Bytes(der, der + len), Bytes(row->der, row->der + len));
        // The rest of the 32-byte field must be zero padding.
        EXPECT_EQ(Bytes(sizeof row->der - len, 0), Bytes(row->der + len, row->der + 32));
    }
    // Adding or removing a list row means changing this count and the line count below together.
    EXPECT_EQ(150u, rows);

    OpensslDir dir;
    const std::string path = dir.Path("algs.inc");
    ASSERT_EQ(KV_OK, KvBuildAlgOidList(path.c_str()));
    // Binary mode keeps the carriage returns that the checks below look for.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    const std::string first = all.substr(0, all.find('\n') + 1);
    // Both text columns are 48 wide: {"RSA", takes 7 characters plus 41 spaces, and the quoted OID
    // with its comma takes 17 plus 31.
    const std::string want = std::string("{\"RSA\",") + std::string(41, ' ') +
                             "\"1.2.840.113549\"," + std::string(31, ' ') +
                             "\"\\x06\\x06\\x2A\\x86\\x48\\x86\\xF7\\x0D\"},\r\n";
    EXPECT_EQ(want, first);
    size_t lines = 0;
    for (size_t p = all.find("\r\n"); p != std::string::npos; p = all.find("\r\n", p + 2)) {
        ++lines;
    }
    EXPECT_EQ(150u, lines);
    EXPECT_EQ(KV_ERR_OPEN_FAILED, KvBuildAlgOidList("/nonexistent-dir/x"));
}

TEST(DerElement, Hex2Code) {
    // Each byte becomes four characters, so two bytes return 8; the terminator is written but not
    // counted.
    char text[16];
    EXPECT_EQ(8u, KvHex2Code(Hex("0A FF").data(), 2, text));
    EXPECT_STREQ("\\x0A\\xFF", text);
}

}  // namespace
