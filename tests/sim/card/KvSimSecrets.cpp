// What the logs leave out of commands and answers (see SecretBytes in KvSimCard.h).

#include <algorithm>

#include "KvSimCard.h"

namespace KvSim {

namespace {

constexpr uint8_t kTagImport = 0xEF;
constexpr uint8_t kTagPrivateOp = 0xED;
constexpr uint8_t kFormRsaPair = 0x01;
constexpr uint8_t kFormSm2Pair = 0x81;

bool Tagged(const BlkSimApduTag& apdu, uint8_t tag) {
    return apdu.cla == 0x80 && apdu.ins == 0x33 && apdu.p1 == 0 && apdu.p2 == 0 &&
           !apdu.data.empty() && apdu.data[0] == tag;
}

void MarkFrom(std::vector<bool>& secret, size_t from) {
    std::fill(secret.begin() + static_cast<long>(std::min(from, secret.size())), secret.end(),
              true);
}

}  // namespace

void MarkKeySecrets(const BlkSimApduTag& apdu, std::vector<bool>& secret) {
    const Bytes& d = apdu.data;
    // EF, plain: tag, length(2), app, cnt, form(u32): a pair's blob follows.
    if (Tagged(apdu, kTagImport) && d.size() > 11 && d[7] == 0 && d[8] == 0 && d[9] == 0 &&
        (d[10] == kFormRsaPair || d[10] == kFormSm2Pair)) {
        MarkFrom(secret, apdu.dataOffset + 11);
    }
    const bool plainAuthKey = apdu.cla == 0x80 && apdu.ins == 0x12 && apdu.p2 == 0xFF;
    const bool envelope = apdu.cla == 0x00 && apdu.ins == 0xC2;
    if ((plainAuthKey || envelope) && !d.empty()) {
        MarkFrom(secret, apdu.dataOffset);
    }
}

bool SecretAnswer(const Bytes& raw) {
    BlkSimApduTag apdu;
    if (!ParseApdu(raw, &apdu) && !ParseLengthInP2(raw, &apdu)) {
        return false;
    }
    return Tagged(apdu, kTagPrivateOp) || (apdu.cla == 0x80 && apdu.ins == 0x57) ||
           (apdu.cla == 0x00 && apdu.ins == 0xC2);
}

}  // namespace KvSim
