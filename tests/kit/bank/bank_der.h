// DER written and read by hand for the bank-format tests: the fixture is put together from its
// elements here, independently of the kit's templates, and read back element by element.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bank_test {

using Bytes = std::vector<uint8_t>;

// One element: the tag byte, the definite length, the content.
inline Bytes Tlv(uint8_t tag, const Bytes& content) {
    Bytes out = {tag};
    const size_t n = content.size();
    if (n < 0x80) {
        out.push_back(uint8_t(n));
    } else {
        Bytes length;
        for (size_t v = n; v > 0; v >>= 8) {
            length.insert(length.begin(), uint8_t(v));
        }
        out.push_back(uint8_t(0x80 | length.size()));
        out.insert(out.end(), length.begin(), length.end());
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// The elements inside a constructed element's content; empty on malformed input.
struct Element {
    uint8_t tag = 0;
    Bytes content;
    Bytes whole;
};

inline std::vector<Element> Children(const Bytes& content) {
    std::vector<Element> out;
    size_t at = 0;
    while (at < content.size()) {
        if (content.size() - at < 2) {
            return {};
        }
        const size_t start = at;
        Element e;
        e.tag = content[at++];
        size_t n = content[at++];
        if (n & 0x80) {
            const size_t bytes = n & 0x7F;
            if (bytes == 0 || bytes > 4 || content.size() - at < bytes) {
                return {};
            }
            n = 0;
            for (size_t i = 0; i < bytes; ++i) {
                n = (n << 8) | content[at++];
            }
        }
        if (content.size() - at < n) {
            return {};
        }
        e.content.assign(content.begin() + long(at), content.begin() + long(at + n));
        at += n;
        e.whole.assign(content.begin() + long(start), content.begin() + long(at));
        out.push_back(e);
    }
    return out;
}

}  // namespace bank_test
