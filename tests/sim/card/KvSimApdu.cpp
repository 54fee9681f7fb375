#include "KvSimApdu.h"

namespace KvSim {

bool ParseApdu(const Bytes& raw, BlkSimApduTag* out) {
    const size_t n = raw.size();
    if (n < 4) {
        return false;
    }
    *out = BlkSimApduTag{};
    out->cla = raw[0];
    out->ins = raw[1];
    out->p1 = raw[2];
    out->p2 = raw[3];
    out->raw = raw;
    size_t start = 0;
    size_t lc = 0;
    size_t leBytes = 0;
    if (n == 4) {
        return true;
    }
    if (n == 5) {
        out->hasLe = true;
        out->le = raw[4];
        return true;
    }
    if (raw[4] == 0 && n >= 7) {
        // Extended: 00 then a two-byte Lc, or a two-byte Le alone.
        const size_t field = static_cast<size_t>(raw[5]) << 8 | raw[6];
        if (n == 7) {
            out->hasLe = true;
            out->le = static_cast<uint32_t>(field);
            return true;
        }
        start = 7;
        lc = field;
        leBytes = n - 7 - lc == 2 ? 2 : 0;
    } else {
        start = 5;
        lc = raw[4];
        leBytes = n - 5 - lc == 1 ? 1 : 0;
    }
    if (lc == 0 || n < start + lc || n != start + lc + leBytes) {
        return false;
    }
    out->dataOffset = start;
    out->data.assign(raw.begin() + static_cast<long>(start),
                     raw.begin() + static_cast<long>(start + lc));
    if (leBytes != 0) {
        out->hasLe = true;
        out->le = leBytes == 1 ? raw[n - 1] : static_cast<uint32_t>(raw[n - 2] << 8 | raw[n - 1]);
    }
    return true;
}

bool ParseLengthInP2(const Bytes& raw, BlkSimApduTag* out) {
    if (raw.size() < 6 || raw[0] != 0x80 || raw[1] != 0x33 || raw[2] != 0 ||
        raw.size() != 5 + (static_cast<size_t>(raw[3]) << 8 | raw[4])) {
        return false;
    }
    *out = BlkSimApduTag{};
    out->cla = raw[0];
    out->ins = raw[1];
    out->raw = raw;
    out->dataOffset = 5;
    out->data.assign(raw.begin() + 5, raw.end());
    return true;
}

void PutBe16(Bytes& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

void PutBe32(Bytes& out, uint32_t v) {
    PutBe16(out, static_cast<uint16_t>(v >> 16));
    PutBe16(out, static_cast<uint16_t>(v));
}

Bytes MultiString(const std::vector<std::string>& names) {
    Bytes out;
    for (const std::string& name : names) {
        out.insert(out.end(), name.begin(), name.end());
        out.push_back(0);
    }
    out.push_back(0);
    return out;
}

std::string FieldText(const uint8_t* field, size_t width) {
    size_t n = 0;
    while (n < width && field[n] != 0) {
        ++n;
    }
    return std::string(reinterpret_cast<const char*>(field), n);
}

}  // namespace KvSim
