/*
 * Converts between bytes and hexadecimal text, joins and repeats byte strings, and sends DER
 * through the tree parser and writer. The functions share no state, and a failed round trip shows
 * as an empty result.
 */
#include "EncTestUtil.h"

#include <cctype>

#include "KvBer.h"

Bytes Hex(const std::string& text) {
    Bytes out;
    // A value of -1 means that no first digit is waiting. For "3 0", hi becomes 3, the blank is
    // skipped, and 0 completes the byte 0x30.
    int hi = -1;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            continue;
        }
        const int v =
            std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10;
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<uint8_t>(hi << 4 | v));
            hi = -1;
        }
    }
    return out;
}

std::string ToHex(const Bytes& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

Bytes DerRoundTrip(const Bytes& der) {
    BlkBerTreeTag* tree = nullptr;
    if (KvBerTreeDeflat(der.data(), static_cast<int32_t>(der.size()), &tree) != 0) {
        return {};
    }
    uint32_t len = 0;
    Bytes out;
    // The first call, without a buffer, yields the length; the second writes into a vector of that
    // size.
    if (KvBerTreeFlat(tree, nullptr, &len) == 0) {
        out.resize(len);
        if (KvBerTreeFlat(tree, out.data(), &len) != 0) {
            out.clear();
        }
    }
    KvBerTreeFree(tree);
    return out;
}

// The left operand is taken by value, so appending changes a copy and not the caller's bytes.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes Repeat(const Bytes& unit, size_t times) {
    Bytes out;
    for (size_t i = 0; i < times; ++i) {
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}
