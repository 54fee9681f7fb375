/*
 * Turns the located parts of a certificate into values: key-usage bits, serial bytes, DN text and
 * dates. Readers that take raw DER mostly go through WithTree, which parses the bytes into a
 * temporary tree, runs a node-level reader and frees the tree; the serial number needs only its
 * header read. Dates pass from the encoded UTC form through fourteen plain digits to local time.
 */
#include <cstdio>
#include <cstring>

#include "crypto/pki/KvCert.h"
#include "platform/encoding/KvDer.h"
#include "platform/base/KvMem.h"
#include "platform/os/KvTime.h"

namespace {

constexpr uint16_t kBoolean = 0x01;
// Content bytes only, without tag and length. The first byte packs two arcs: 2 * 40 + 5 = 85 =
// 0x55.
constexpr uint8_t kKeyUsageOid[] = {0x55, 0x1D, 0x0F};  // 2.5.29.15
constexpr uint32_t kDigits = KV_CERT_TIME_TEXT_SIZE - 1;

// Parses input that must be exactly one DER element and runs a reader on it.
template <typename Reader>
uint32_t WithTree(const uint8_t* der, int32_t length, Reader reader) {
    if (der == nullptr || length <= 0) {
        return KV_ERR_INVALID_PARAM;
    }
    // One exit frees the tree for success and failure alike. A reader must copy what it returns,
    // since no node outlives this call.
    BlkBerTreeTag* tree = nullptr;
    uint32_t rc = KvBerTreeDeflat(der, length, &tree);
    if (rc == KV_OK) {
        rc = reader(tree);
    }
    KvDerTreeFree(&tree);
    return rc;
}

// DER puts named bit 0 at the top of the byte, the KV_KU constants put it at the bottom. 0xC0,
// bits 0 and 1, becomes 0x03.
uint8_t BitReverse(uint8_t b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i) {
        r = static_cast<uint8_t>(r << 1 | ((b >> i) & 1));
    }
    return r;
}

// Extension: SEQUENCE { OID, [BOOLEAN critical,] OCTET STRING }. On success *value is the
// OCTET STRING.
uint32_t CheckExtension(const BlkBerTreeTag* ext, const BlkBerTreeTag** value) {
    if (ext->tag != KV_DER_SEQUENCE) {
        return KV_ERR_INVALID_DATA;
    }
    BlkBerTreeTag* items[3] = {};
    // Capacity on input, number of children on output.
    uint32_t n = 3;
    const uint32_t rc = KvBerTreeGetChildren(ext, items, &n);
    if (rc != KV_OK) {
        return rc;  // more than three elements
    }
    // The count is tested first, so items[0] and items[n - 1] exist when they are read. Only the
    // three-element form has a middle element, which must then be the BOOLEAN.
    if (n < 2 || items[0]->tag != KV_DER_OID || (n == 3 && items[1]->tag != kBoolean) ||
        items[n - 1]->tag != KV_DER_OCTET_STRING) {
        return KV_ERR_INVALID_DATA;
    }
    *value = items[n - 1];
    return KV_OK;
}

// Call only after CheckExtension has accepted ext, which guarantees that the first child exists
// and is an OID.
bool IsKeyUsage(const BlkBerTreeTag* ext) {
    const BlkBerTreeTag* oid = ext->child;
    return oid->length == sizeof kKeyUsageOid &&
           std::memcmp(oid->content, kKeyUsageOid, sizeof kKeyUsageOid) == 0;
}

// The 14 date digits of a UTCTime or GeneralizedTime content (UTC, Z only).
uint32_t DateDigits(const BlkBerTag* time, char* digits) {
    const char* c = reinterpret_cast<const char*>(time->content);
    const uint32_t n = time->length;
    if (c == nullptr || n == 0 || c[n - 1] != 'Z') {
        return KV_ERR_INVALID_DATA;
    }
    // 13 characters are YYMMDDhhmmssZ, 11 the form without seconds. The text goes in at index 2 to
    // leave room for the century, and missing seconds become 00.
    if (time->tag == KV_DER_UTC_TIME && (n == 13 || n == 11)) {
        std::memcpy(digits + 2, c, n - 1);
        if (n == 11) {
            std::memcpy(digits + 12, "00", 2);
        }
    } else if (time->tag == KV_DER_GENERALIZED_TIME && n == kDigits + 1) {
        std::memcpy(digits, c, kDigits);
    } else {
        return KV_ERR_INVALID_DATA;
    }
    if (time->tag == KV_DER_UTC_TIME) {
        // A two-digit year below 50 belongs to 20xx, the others to 19xx: 49 gives 2049, 50 gives
        // 1950. The tens digit is enough to decide.
        const bool before50 = digits[2] < '5';
        std::memcpy(digits, before50 ? "20" : "19", 2);
    }
    // Runs last so that it covers both forms; Number relies on there being nothing but digits.
    for (uint32_t i = 0; i < kDigits; ++i) {
        if (digits[i] < '0' || digits[i] > '9') {
            return KV_ERR_INVALID_DATA;
        }
    }
    return KV_OK;
}

// At most four digits are passed, so the largest value, 9999, fits 16 bits.
uint16_t Number(const char* digits, uint32_t count) {
    uint16_t v = 0;
    for (uint32_t i = 0; i < count; ++i) {
        v = static_cast<uint16_t>(v * 10 + (digits[i] - '0'));
    }
    return v;
}

// The local time of the UTC digits in place; they stay UTC when there is no local form.
void ToLocal(char* digits) {
    BlkSysTimeTag t{};
    t.year = Number(digits, 4);
    t.month = Number(digits + 4, 2);
    t.day = Number(digits + 6, 2);
    t.hour = Number(digits + 8, 2);
    t.minute = Number(digits + 10, 2);
    t.second = Number(digits + 12, 2);
    if (KvSysTimeToLocal(&t) != KV_OK) {
        return;
    }
    char local[32];
    const int n = std::snprintf(local, sizeof local, "%04u%02u%02u%02u%02u%02u", unsigned{t.year},
                                unsigned{t.month}, unsigned{t.day}, unsigned{t.hour},
                                unsigned{t.minute}, unsigned{t.second});
    // The widths in the format are minimums: a year past 9999 would give 15 characters. The text
    // is then dropped and the UTC digits stay.
    if (n == static_cast<int>(kDigits)) {
        std::memcpy(digits, local, kDigits);
    }
}

}  // namespace

uint32_t KvDerTreeGetKeyUsage(const BlkBerTreeTag* extensions, int32_t* usage) {
    if (extensions == nullptr || usage == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    if (extensions->tag != KV_DER_CONTEXT_3) {
        return KV_ERR_INVALID_DATA;
    }
    const BlkBerTreeTag* list = extensions->child;
    // An empty [3] element counts as having no keyUsage, and *usage keeps its value.
    if (list == nullptr) {
        return KV_OK;
    }
    if (list->tag != KV_DER_SEQUENCE || list->child == nullptr) {
        return KV_ERR_INVALID_DATA;
    }
    // Extensions are checked for their form up to and including the first keyUsage, which ends the
    // search; one malformed entry before it fails the call.
    for (const BlkBerTreeTag* ext = list->child; ext != nullptr; ext = ext->next) {
        const BlkBerTreeTag* value = nullptr;
        uint32_t rc = CheckExtension(ext, &value);
        if (rc != KV_OK) {
            return rc;
        }
        if (!IsKeyUsage(ext)) {
            continue;
        }
        if (value->length == 0) {
            return KV_ERR_INVALID_DATA;
        }
        // Nine named bits need two bytes. The second stays zero when the extension holds only one,
        // so it adds nothing to the sum. Bytes A0 00 give 0x05, digitalSignature and
        // keyEncipherment; 00 80 gives 0x100, decipherOnly.
        uint8_t bits[2] = {};
        uint32_t n = sizeof bits;
        rc = KvDerGetBitString2(value->content, static_cast<int32_t>(value->length), bits, &n);
        if (rc == KV_OK) {
            *usage = BitReverse(bits[0]) + 256 * BitReverse(bits[1]);
        }
        return rc;
    }
    return KV_OK;
}

uint32_t X509ParseTime(const BlkBerTag* time, char* out, uint32_t* outLength) {
    if (time == nullptr || outLength == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    char digits[kDigits];
    const uint32_t rc = DateDigits(time, digits);
    if (rc != KV_OK) {
        return rc;
    }
    ToLocal(digits);
    // The digits carry no terminator, so their count is passed along.
    return KvGetReturnString(digits, kDigits, out, outLength);
}

uint32_t KvCertParseKeyUsage(const uint8_t* extensions, int32_t length, uint32_t* usage) {
    if (usage == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    return WithTree(extensions, length, [usage](const BlkBerTreeTag* tree) {
        // The caller's preset goes in and comes back unchanged if there is no keyUsage extension.
        int32_t bits = static_cast<int32_t>(*usage);
        const uint32_t rc = KvDerTreeGetKeyUsage(tree, &bits);
        if (rc == KV_OK) {
            *usage = static_cast<uint32_t>(bits);
        }
        return rc;
    });
}

uint32_t KvCertParseSn(const uint8_t* serial, int32_t length, uint8_t* out, uint32_t* outLength) {
    if (serial == nullptr || length <= 0 || outLength == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    uint16_t tag = 0;
    uint32_t contentLen = 0;
    uint32_t header = 0;
    const uint32_t rc = KvDerGetTagAndLen(serial, length, &tag, &contentLen, &header);
    if (rc != KV_OK) {
        return rc;
    }
    // The INTEGER must fill the input exactly. The content is returned as encoded, including a
    // leading zero byte: 02 02 00 80 with length 4 gives 00 80.
    if (tag != KV_DER_INTEGER || contentLen == 0 ||
        header + contentLen != static_cast<uint32_t>(length)) {
        return KV_ERR_INVALID_DATA;
    }
    return KvGetReturnData(serial + header, contentLen, out, outLength);
}

uint32_t KvCertParseDn(const uint8_t* name, int32_t length, char* out, uint32_t* outLength) {
    if (outLength == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    return WithTree(name, length, [out, outLength](const BlkBerTreeTag* tree) {
        return KvDerTreeGetDnFromSubject(tree, out, outLength);
    });
}

uint32_t KvCertParseValidity(const uint8_t* validity, int32_t length, char* notBefore,
                             uint32_t* notBeforeLen, char* notAfter, uint32_t* notAfterLen) {
    return WithTree(validity, length, [&](const BlkBerTreeTag* tree) {
        const BlkBerTreeTag* first = tree->child;
        if (tree->tag != KV_DER_SEQUENCE || first == nullptr || first->next == nullptr) {
            return KV_ERR_INVALID_DATA;
        }
        // Both dates are read even when the first output is short, so that one call reports
        // every size needed.
        uint32_t result = KV_OK;
        const struct {
            const BlkBerTreeTag* node;
            char* out;
            uint32_t* length;
        } dates[] = {{first, notBefore, notBeforeLen}, {first->next, notAfter, notAfterLen}};
        for (const auto& d : dates) {
            // A null length pointer means that this date is not wanted; it is not even checked for
            // validity.
            if (d.length == nullptr) {
                continue;
            }
            const uint32_t rc = X509ParseTime(d.node, d.out, d.length);
            // A short buffer is remembered while the loop goes on; another error ends the call at
            // once, even if the first date was already written.
            if (rc == KV_ERR_BUFFER_TOO_SMALL) {
                result = rc;
            } else if (rc != KV_OK) {
                return rc;
            }
        }
        return result;
    });
}
