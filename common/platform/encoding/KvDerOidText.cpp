#include "platform/encoding/KvDerOidText.h"

#include <cstring>

#include "platform/base/KvResult.h"

namespace {

// A subidentifier as 7-bit groups, least significant first.
struct Groups {
    uint8_t g[KV_DER_OID_CONTENT_MAX];
    uint32_t count;
};

bool DecimalToGroups(const char* digits, uint32_t n, Groups* out) {
    uint8_t d[KV_DER_OID_CODE_TEXT_MAX];
    for (uint32_t i = 0; i < n; ++i) {
        d[i] = static_cast<uint8_t>(digits[i] - '0');
    }
    uint32_t first = 0;
    while (first < n && d[first] == 0) {
        ++first;
    }
    out->count = 0;
    do {
        // One long division of the decimal digits by 128.
        uint32_t rem = 0;
        for (uint32_t i = first; i < n; ++i) {
            const uint32_t cur = rem * 10 + d[i];
            d[i] = static_cast<uint8_t>(cur / 128);
            rem = cur % 128;
        }
        if (out->count == KV_DER_OID_CONTENT_MAX) {
            return false;
        }
        out->g[out->count++] = static_cast<uint8_t>(rem);
        while (first < n && d[first] == 0) {
            ++first;
        }
    } while (first < n);
    return true;
}

bool AddToGroups(Groups* groups, uint32_t value) {
    for (uint32_t i = 0; value != 0; ++i) {
        if (i == groups->count) {
            if (i == KV_DER_OID_CONTENT_MAX) {
                return false;
            }
            groups->g[groups->count++] = 0;
        }
        value += groups->g[i];
        groups->g[i] = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
    }
    return true;
}

// Bounded text output; a write that does not fit sets the overflow flag.
struct TextOut {
    char* text;
    uint32_t size;
    uint32_t pos;
    bool overflow;

    void Put(const char* s, uint32_t n) {
        if (overflow || size - pos <= n) {
            overflow = true;
            return;
        }
        std::memcpy(text + pos, s, n);
        pos += n;
    }
};

// Appends the decimal value of 7-bit groups given most significant first.
void PutGroups(TextOut* out, const uint8_t* groups, uint32_t count) {
    char digits[KV_DER_OID_CONTENT_MAX * 3];  // 7 bits take less than 3 decimal digits
    uint32_t n = 0;                           // least significant first
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t carry = groups[i] & 0x7Fu;
        for (uint32_t k = 0; k < n; ++k) {
            const uint32_t cur = static_cast<uint32_t>(digits[k]) * 128 + carry;
            digits[k] = static_cast<char>(cur % 10);
            carry = cur / 10;
        }
        while (carry != 0) {
            digits[n++] = static_cast<char>(carry % 10);
            carry /= 10;
        }
    }
    if (n == 0) {
        digits[n++] = 0;
    }
    char text[sizeof digits];
    for (uint32_t k = 0; k < n; ++k) {
        text[k] = static_cast<char>('0' + digits[n - 1 - k]);
    }
    out->Put(text, n);
}

}  // namespace

uint32_t KvOidTextToContent(const char* text, uint32_t maxText, uint8_t* out, uint32_t* length) {
    if (text == nullptr || out == nullptr || length == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    if (maxText > KV_DER_OID_CODE_TEXT_MAX) {
        maxText = KV_DER_OID_CODE_TEXT_MAX;
    }
    const uint32_t n = static_cast<uint32_t>(strnlen(text, maxText + 1));
    if (n > maxText) {
        return KV_ERR_INVALID_DATA;
    }
    uint32_t pos = 0;
    uint32_t arc = 0;
    uint32_t first = 0;
    for (uint32_t start = 0; start <= n; ++arc) {
        uint32_t end = start;
        while (end < n && text[end] >= '0' && text[end] <= '9') {
            ++end;
        }
        if (end == start || (end < n && text[end] != '.')) {
            return KV_ERR_INVALID_DATA;
        }
        Groups groups{};
        if (!DecimalToGroups(text + start, end - start, &groups)) {
            return KV_ERR_INVALID_DATA;
        }
        start = end + 1;
        if (arc == 0) {
            // The first two arcs share one subidentifier: 40 * first + second.
            if (groups.count != 1 || groups.g[0] > 2) {
                return KV_ERR_INVALID_DATA;
            }
            first = groups.g[0];
            if (end == n) {
                return KV_ERR_INVALID_DATA;  // a single arc
            }
            continue;
        }
        if (arc == 1) {
            if (first < 2 && (groups.count != 1 || groups.g[0] >= 40)) {
                return KV_ERR_INVALID_DATA;
            }
            if (!AddToGroups(&groups, 40 * first)) {
                return KV_ERR_INVALID_DATA;
            }
        }
        if (KV_DER_OID_CONTENT_MAX - pos < groups.count) {
            return KV_ERR_INVALID_DATA;
        }
        for (uint32_t i = groups.count; i-- > 0;) {
            out[pos++] = static_cast<uint8_t>(groups.g[i] | (i != 0 ? 0x80 : 0));
        }
    }
    *length = pos;
    return KV_OK;
}

uint32_t KvOidContentToText(const uint8_t* content, uint32_t length, char* text, uint32_t size) {
    if (content == nullptr || text == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    if (length == 0 || length > KV_DER_OID_CONTENT_MAX || (content[length - 1] & 0x80) != 0) {
        return KV_ERR_INVALID_DATA;
    }
    TextOut out{text, size, 0, size == 0};
    for (uint32_t start = 0; start < length;) {
        if (content[start] == 0x80) {
            return KV_ERR_INVALID_DATA;  // not the shortest form
        }
        uint32_t end = start;
        while ((content[end] & 0x80) != 0) {
            ++end;
        }
        ++end;
        if (start == 0) {
            uint8_t groups[KV_DER_OID_CONTENT_MAX];
            const uint32_t count = end;
            std::memcpy(groups, content, count);
            uint32_t firstArc = 2;
            if (count == 1 && groups[0] < 80) {
                firstArc = groups[0] / 40;
            }
            // Take 40 * first arc off the last group, borrowing from the groups before it.
            uint32_t borrow = 40 * firstArc;
            for (uint32_t i = count; borrow != 0 && i-- > 0;) {
                const uint32_t g = groups[i] & 0x7Fu;
                const uint32_t take = borrow & 0x7Fu;
                borrow >>= 7;
                if (g < take) {
                    groups[i] = static_cast<uint8_t>(g + 128 - take);
                    ++borrow;
                } else {
                    groups[i] = static_cast<uint8_t>(g - take);
                }
            }
            const char arcText[2] = {static_cast<char>('0' + firstArc), '.'};
            out.Put(arcText, 2);
            PutGroups(&out, groups, count);
        } else {
            out.Put(".", 1);
            PutGroups(&out, content + start, end - start);
        }
        start = end;
    }
    if (out.overflow) {
        if (size != 0) {
            text[0] = '\0';
        }
        return KV_ERR_BUFFER_TOO_SMALL;
    }
    text[out.pos] = '\0';
    return KV_OK;
}
