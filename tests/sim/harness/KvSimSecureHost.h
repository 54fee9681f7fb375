#pragma once
// The host side of the token's secure channel for the simulation's own tests, computed step
// by step from the negotiation's formulas with OpenSSL (independent of the product's
// code): modes 2 and 3 (RSA, two-key 3DES) and 4 (SM2, SM4), and protected commands.

#include <functional>
#include <string>

#include "KvSimHidClient.h"
#include "KvSimWire.h"

namespace KvSim {

using FnSimTransmit = std::function<BlkSimAnswerTag(const Bytes& apdu)>;

class CKvSimSecureHost {
public:
    explicit CKvSimSecureHost(FnSimTransmit transmit) : transmit_(std::move(transmit)) {}
    // Negotiates a session; false with the step that failed.
    bool Negotiate(int mode, std::string* failure);
    // A command under the session: the protected APDU, sent, and its answer decoded. The
    // outer status word is returned as it is when it is not 9000.
    BlkSimAnswerTag Send(const Bytes& apdu);
    // The protected form of a command, as the host builds it.
    Bytes Protect(const Bytes& apdu) const;
    const Bytes& SessionId() const { return sid_; }

private:
    bool Mode2(std::string* failure);
    bool Mode3(std::string* failure);
    bool Mode4(std::string* failure);
    size_t Block() const { return cipher_ == std::string("SM4-ECB") ? 16 : 8; }

    FnSimTransmit transmit_;
    Bytes sid_;
    Bytes key_;
    const char* cipher_ = "DES-EDE-ECB";
};

}  // namespace KvSim
