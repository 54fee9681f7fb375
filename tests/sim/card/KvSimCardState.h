#pragma once
// What a card keeps across power cycles (and the daemon keeps in its state file), and what
// it forgets when it loses power.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "KvSimWire.h"

namespace KvSim {

using Key16 = std::array<uint8_t, 16>;

// A PIN is kept only as its key (the first 16 bytes of its SHA-1 digest), never in plain.
struct BlkSimPinTag {
    Key16 key{};
    uint8_t maxTries = 0;
    uint8_t remaining = 0;
    bool isDefault = true;
};

struct BlkSimFileTag {
    std::string name;
    uint32_t readRights = 0;
    uint32_t writeRights = 0;
    Bytes data;  // fixed size, set at creation
};

enum EnSimCertSide : uint8_t { kSideExchange = 0, kSideSigning = 1 };

enum EnSimKeyAlg : uint8_t { kAlgNone = 0, kAlgRsa = 1, kAlgSm2 = 2 };

// A key pair of a container side: the private key (RSA in DER, SM2 the scalar), and the
// public key (RSA modulus then a 4-byte exponent, SM2 X then Y). An imported public key may
// come without its private half.
struct BlkSimKeyPairTag {
    uint8_t alg = kAlgNone;
    Bytes priv;
    Bytes pub;
};

struct BlkSimContainerTag {
    std::string name;
    uint16_t id = 0;
    Bytes certs[2];                       // by EnSimCertSide
    BlkSimKeyPairTag keys[2];             // by EnSimCertSide
    std::map<uint8_t, Bytes> objects[2];  // key objects by side and kind (tagged E5 to E9)
};

// Fingerprints of one type (user or administrator) in an application.
struct BlkSimFingersTag {
    BlkSimFingersTag() { tries.maxTries = tries.remaining = 5; }
    std::map<uint8_t, Bytes> aliases;  // by index: the 16-byte alias
    BlkSimPinTag tries;                // figures of the fingerprint check (key unused)
    Bytes credential;                  // 24 bytes released by a match, made at the first enrolment
};

struct BlkSimAppTag {
    std::string name;
    uint16_t id = 0;
    BlkSimPinTag admin;
    BlkSimPinTag user;
    uint32_t createRights = 0;
    uint8_t defaults[4] = {};  // device defaults of the creation record (bytes 76 to 79)
    uint32_t extraValue = 0;   // second value of the tagged creation, shown by the open answer
    std::vector<BlkSimFileTag> files;
    std::vector<BlkSimContainerTag> containers;
    uint16_t nextContainerId = 1;
    BlkSimFingersTag fingers[2];  // by type byte: 0 administrator, 1 user
};

struct BlkSimCardTag {
    std::string label;
    std::string serial;
    uint8_t version[4] = {2, 0, 1, 0};
    uint32_t totalSpace = 256 * 1024;
    bool longOpenAnswer = false;  // 80 26 answers 12 bytes instead of 10
    bool ssf33AsSm4 = false;      // SSF33 identifiers run SM4 (KvSimSymmetric.h)
    BlkSimPinTag deviceKey;
    // The device-authentication key of 80 10 (16 bytes as they are, not a PIN's key).
    BlkSimPinTag devAuthKey;
    Bytes e0;                  // the E0 item (empty: none)
    bool fingerprint = false;  // a fingerprint sensor (authentication kind 3)
    // A wrong finger is answered 9000 with the verdict 01 and the tries left (u16) instead of
    // 63Cx: the form whose tries let the host try again.
    bool fingerVerdict = false;
    bool button = false;  // key use and PIN changes wait for the device's button
    // The card's own key pairs for device authentication (made when first needed): RSA-1024
    // in DER, the SM2 scalar. The maker's built-in keys certify them at each negotiation.
    Bytes authRsa;
    Bytes authSm2;
    bool authSmallKey = false;  // mode 2 signs with the built-in RSA-1024 key (else 2048)
    std::vector<BlkSimAppTag> apps;
    uint16_t nextAppId = 1;
};

// A fresh card: no applications, the default label and the default device key.
BlkSimCardTag NewCard(const std::string& serial);
uint32_t UsedSpace(const BlkSimCardTag& card);

// The containers a card holds, over all its applications: as many as the host's token cache
// keeps (one shared record and one handle each), so that a full card lists completely.
constexpr size_t kSimCardContainers = 128;
size_t ContainerCount(const BlkSimCardTag& card);

// What the card forgets without power.
struct BlkSimAppSessionTag {
    bool userOk = false;
    bool adminOk = false;
};

// A secure-channel session: its key and the cipher of its mode.
struct BlkSimSecureSessionTag {
    Bytes key;           // 16 bytes
    const char* cipher;  // "DES-EDE-ECB" (modes 2 and 3) or "SM4-ECB" (mode 4)
    uint64_t age;        // the oldest goes first when the table is full
};

// A session key on the card and the cipher operation running with it.
struct BlkSimSessionKeyTag {
    uint16_t app = 0;
    uint16_t cnt = 0;
    Bytes key;
    enum EnOp : uint8_t { kIdle, kEncrypt, kDecrypt, kMac } op = kIdle;
    std::string cipher;  // of the running operation, OpenSSL name with its mode
    size_t block = 0;
    bool cbc = false;
    Bytes chain;  // the running CBC value
};

// The initiator's side of an SM2 key exchange between its two commands (80 82, 80 86).
struct BlkSimAgreementTag {
    uint16_t app = 0;
    uint16_t cnt = 0;
    uint32_t alg = 0;  // of the session key it makes
    Bytes r;           // the ephemeral scalar
    Bytes point;       // its point, X then Y
    Bytes id;          // own identity
};

// A digest running on the card (80 B4 to BA).
struct BlkSimDigestTag {
    std::string md;  // empty: none running
    Bytes data;      // what it has been given, after the identity value Z for SM3
};

struct BlkSimLiveTag {
    std::map<uint16_t, BlkSimAppSessionTag> open;  // open applications by id
    bool deviceAuthOk = false;
    std::map<uint32_t, BlkSimSecureSessionTag> sessions;  // by session id
    uint64_t sessionsMade = 0;
    Bytes negotiation;    // mode 2 between its two commands: the first command's data and answer
    Bytes envelopeParts;  // a 4,096-bit RSA envelope between its three commands
    uint16_t envelopeNext = 1;
    std::map<uint16_t, BlkSimSessionKeyTag> sessionKeys;  // by key id
    uint16_t nextKeyId = 1;
    BlkSimDigestTag digest;
    std::map<uint32_t, BlkSimAgreementTag> agreements;  // by handle
    uint32_t nextAgreement = 1;
    Bytes remoteKey;  // the SM2 scalar handed out for one remote unblock (empty: none)
    uint16_t remoteApp = 0;
};

// Text form of the content, one record per line (see KvSimRecord.h).
std::string SaveCard(const BlkSimCardTag& card);
bool LoadCard(const std::vector<std::string>& lines, BlkSimCardTag* card);

}  // namespace KvSim
