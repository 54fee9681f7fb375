// Which bytes of the second card's commands and answers the APDU log leaves out.

#include <algorithm>

#include "KvSim2Card.h"

namespace KvSim {

namespace {

constexpr size_t kKeyValue = 16;
constexpr size_t kScalar = 32;

bool IsCipherIns(uint8_t ins) {
    return ins == 0xF3 || ins == 0xF1 || ins == 0xE3 || ins == 0xE1;
}

void Mark(std::vector<bool>& secret, const BlkSimApduTag& apdu, size_t from, size_t n) {
    const size_t begin = apdu.dataOffset + std::min(from, apdu.data.size());
    const size_t end = apdu.dataOffset + std::min(from + n, apdu.data.size());
    std::fill(secret.begin() + static_cast<long>(begin), secret.begin() + static_cast<long>(end),
              true);
}

}  // namespace

std::vector<bool> SecretBytes2(const Bytes& raw) {
    std::vector<bool> secret(raw.size(), false);
    BlkSimApduTag apdu;
    if (!ParseApdu(raw, &apdu) || apdu.data.empty()) {
        return secret;
    }
    const size_t all = apdu.data.size();
    if ((apdu.cla == kSim2ClaIso && apdu.ins == 0x20) ||
        (apdu.cla == kSim2ClaVendor && apdu.ins == 0x5E)) {
        Mark(secret, apdu, 0, all);  // PIN values
    } else if (apdu.ins == 0xD4) {
        // WRITE KEY: the value after the record's head (8 bytes installing, 3 updating).
        Mark(secret, apdu, apdu.p1 == 0 ? 8 : 3, apdu.p1 == 0 ? all : kKeyValue);
    } else if (apdu.cla == kSim2ClaVendor && (apdu.ins == 0xD2 || apdu.ins == 0x36) &&
               apdu.p1 == 0xA0) {
        Mark(secret, apdu, 0, all);  // private key parts
    } else if (apdu.cla == kSim2ClaVendor && IsCipherIns(apdu.ins)) {
        Mark(secret, apdu, apdu.ins == 0xE3 || apdu.ins == 0xE1 ? 1 : 0, kKeyValue);
    } else if (apdu.cla == kSim2ClaVendor && apdu.ins == 0x42 && all >= kScalar) {
        Mark(secret, apdu, all - kScalar, kScalar);  // the own temporary scalar
    }
    return secret;
}

bool SecretAnswer2(const Bytes& raw) {
    BlkSimApduTag apdu;
    if (!ParseApdu(raw, &apdu) || apdu.cla != kSim2ClaVendor) {
        return false;
    }
    switch (apdu.ins) {
        case 0xD8:
            return apdu.p1 == 0 && apdu.p2 >= 3;  // private parts of the temporary RSA pair
        case 0x34:
            return apdu.p1 == 0 && apdu.p2 == 1;  // the temporary SM2 scalar
        case 0xF8:
        case 0x3A:
        case 0x42:
            return true;
        default:
            return IsCipherIns(apdu.ins) && apdu.p1 == 1;
    }
}

}  // namespace KvSim
