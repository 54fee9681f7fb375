#include "KvSimTokenOps.h"

#include <algorithm>

#include "KvSimApdu.h"

namespace KvSim {

bool GetChallenge(CKvSimHidClient& client, Apdu::Challenge8* challenge) {
    const BlkSimAnswerTag a = client.Transmit(Apdu::Random(8));
    if (a.rc != 0 || a.sw != kSwOk || a.data.size() != challenge->size()) {
        return false;
    }
    std::copy(a.data.begin(), a.data.end(), challenge->begin());
    return true;
}

namespace {

template <typename Build>
BlkSimAnswerTag WithChallenge(CKvSimHidClient& client, Build build) {
    Apdu::Challenge8 challenge;
    if (!GetChallenge(client, &challenge)) {
        BlkSimAnswerTag failed;
        failed.rc = kClientMalformed;
        return failed;
    }
    return client.Transmit(build(challenge));
}

}  // namespace

BlkSimAnswerTag VerifyPin(CKvSimHidClient& client, uint16_t app, int type, const std::string& pin) {
    return WithChallenge(
        client, [&](const Apdu::Challenge8& c) { return Apdu::Verify(app, type, pin, c); });
}

BlkSimAnswerTag ChangePin(CKvSimHidClient& client, uint16_t app, int type,
                          const std::string& oldPin, const std::string& newPin) {
    return WithChallenge(client, [&](const Apdu::Challenge8& c) {
        return Apdu::Change(app, type, oldPin, newPin, c);
    });
}

BlkSimAnswerTag UnblockPin(CKvSimHidClient& client, uint16_t app, const std::string& adminPin,
                           const std::string& newUserPin) {
    return WithChallenge(client, [&](const Apdu::Challenge8& c) {
        return Apdu::Unblock(app, adminPin, newUserPin, c);
    });
}

uint16_t OpenApp(CKvSimHidClient& client, const std::string& name) {
    const BlkSimAnswerTag a = client.Transmit(Apdu::AppOpen(name));
    if (a.rc != 0 || a.sw != kSwOk || a.data.size() < 10) {
        return 0;
    }
    return static_cast<uint16_t>(a.data[8] << 8 | a.data[9]);
}

}  // namespace KvSim
