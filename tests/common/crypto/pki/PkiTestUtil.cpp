#include "PkiTestUtil.h"

#include <cstdlib>
#include <ctime>

#include "KvBer.h"
#include "KvDer.h"

Bytes Tlv(uint32_t tag, const Bytes& content) {
    Bytes out(KvBerEncodeTag(tag, nullptr) +
              KvBerEncodeLen(static_cast<uint32_t>(content.size()), nullptr));
    const uint32_t t = KvBerEncodeTag(tag, out.data());
    KvBerEncodeLen(static_cast<uint32_t>(content.size()), out.data() + t);
    return out + content;
}

std::vector<Bytes> Elements(const Bytes& run) {
    std::vector<Bytes> out;
    size_t at = 0;
    while (at < run.size()) {
        uint32_t content = 0;
        uint32_t header = 0;
        if (KvDerGetTagAndLen(run.data() + at, static_cast<int32_t>(run.size() - at), nullptr,
                              &content, &header) != 0) {
            return {};
        }
        out.emplace_back(run.begin() + at, run.begin() + at + header + content);
        at += header + content;
    }
    return out;
}

Bytes Content(const Bytes& element) {
    uint32_t header = 0;
    if (KvDerGetTagAndLen(element.data(), static_cast<int32_t>(element.size()), nullptr, nullptr,
                          &header) != 0) {
        return {};
    }
    return Bytes(element.begin() + header, element.end());
}

Bytes Join(const std::vector<Bytes>& parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out = out + p;
    }
    return out;
}

void UseTestTimeZone() {
    setenv("TZ", "CST-8", 1);
    tzset();
}
