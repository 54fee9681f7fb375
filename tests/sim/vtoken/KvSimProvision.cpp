#include "KvSimProvision.h"

#include <sstream>
#include <utility>

#include "KvSimCard.h"
#include "KvSimCardCrypto.h"
#include "KvSimKeys.h"
#include "KvSimTestCa.h"

namespace KvSim {

namespace {

// The PINs the token library sends (its edition's range for both PINs): a token provisioned with
// another could never be logged in to through it.
constexpr size_t kPinMin = 8;
constexpr size_t kPinMax = 20;
// The characters of the keySN that the seal area's PIN keeps.
constexpr size_t kSealPinChars = 16;
constexpr uint8_t kTries = 10;
constexpr uint32_t kUserRights = 0x10;
constexpr size_t kRsaBits = 2048;

void SetPin(BlkSimPinTag& pin, const std::string& text) {
    pin.key = PinKey(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    pin.maxTries = kTries;
    pin.remaining = kTries;
    pin.isDefault = false;
}

// A new application of the card with the options' PINs; false when the name is taken.
bool NewApp(BlkSimCardTag& card, const std::string& name, const BlkSimProvisionTag& p,
            BlkSimAppTag* app, std::string* reply) {
    for (const BlkSimAppTag& a : card.apps) {
        if (a.name == name) {
            *reply = "an application " + name + " exists";
            return false;
        }
    }
    app->name = name;
    app->id = card.nextAppId++;
    SetPin(app->user, UserPinOr(p, kSimDefaultUserPin));
    SetPin(app->admin, p.adminPin);
    app->createRights = kUserRights;
    return true;
}

BlkSimContainerTag NewContainer(BlkSimAppTag& app, const std::string& name) {
    BlkSimContainerTag c;
    c.name = name;
    c.id = app.nextContainerId++;
    return c;
}

// A key pair on one side of the container with its certificate on the same side.
bool AddPair(BlkSimContainerTag& c, uint8_t side, uint8_t alg, size_t bits, bool signingCert,
             const std::string& cn, CKvSimTestCa& ca, std::string* reply) {
    c.keys[side] = MakeKeyPair(alg, bits);
    SimPkey pub = PublicKeyOf(c.keys[side]);
    return ca.Issue(pub.get(), cn, signingCert, &c.certs[side], reply);
}

// The file "CertChain": the CA of the algorithm in a DER PKCS#7 bundle, which everyone reads.
bool AddCertChain(BlkSimAppTag& app, bool sm2, CKvSimTestCa& ca, std::string* reply) {
    BlkSimFileTag file;
    file.name = "CertChain";
    file.readRights = kRightsAnyone;
    file.writeRights = kRightsUser;
    if (!ca.Bundle(sm2, &file.data, reply)) {
        return false;
    }
    app.files.push_back(std::move(file));
    return true;
}

bool ProvisionKit(BlkSimCardTag& card, const BlkSimProvisionTag& p, const std::string& caPrefix,
                  std::string* reply) {
    if (!p.app.empty() || !p.keys.empty()) {
        *reply = "profile=kit makes its own applications: no app= or keys= with it";
        return false;
    }
    CKvSimTestCa ca(caPrefix, "kit");
    BlkSimAppTag rsa, ecc, stamp, licence;
    if (!NewApp(card, "VeltoRsa", p, &rsa, reply) || !NewApp(card, "VeltoEcc", p, &ecc, reply) ||
        !NewApp(card, "VeltoStamp", p, &stamp, reply) ||
        !NewApp(card, "VeltoLicence", p, &licence, reply)) {
        return false;
    }
    BlkSimContainerTag rsa1 = NewContainer(rsa, "RSA1");
    BlkSimContainerTag rsa2 = NewContainer(rsa, "RSA2");
    BlkSimContainerTag sm2 = NewContainer(ecc, "ECC");
    if (!AddPair(rsa1, kSideExchange, kAlgRsa, kRsaBits, true, "kit RSA sign", ca, reply) ||
        !AddPair(rsa2, kSideExchange, kAlgRsa, kRsaBits, false, "kit RSA exchange", ca, reply) ||
        !AddPair(sm2, kSideSigning, kAlgSm2, 256, true, "kit SM2 sign", ca, reply) ||
        !AddPair(sm2, kSideExchange, kAlgSm2, 256, false, "kit SM2 exchange", ca, reply) ||
        !AddCertChain(rsa, false, ca, reply) || !AddCertChain(ecc, true, ca, reply)) {
        return false;
    }
    // The kit's seal commands prove the seal area's PIN with the token's keySN, of which the
    // token keeps 16 characters: the keySN the quick start's configuration (vid "VT") gives.
    SetPin(stamp.user, ("VT_" + card.serial).substr(0, kSealPinChars));
    rsa.containers.push_back(std::move(rsa1));
    rsa.containers.push_back(std::move(rsa2));
    ecc.containers.push_back(std::move(sm2));
    for (BlkSimAppTag* app : {&rsa, &ecc, &stamp, &licence}) {
        card.apps.push_back(std::move(*app));
    }
    *reply = ca.Written();
    return true;
}

}  // namespace

bool ParseProvisionOption(const std::string& key, const std::string& value, BlkSimProvisionTag* p,
                          bool* known) {
    *known = true;
    if (key == "app") {
        p->app = value;
        return !value.empty() && value.size() <= 32;
    }
    if (key == "userpin" || key == "adminpin") {
        // Each family holds its PINs to its own library's range when it provisions.
        (key == "userpin" ? p->userPin : p->adminPin) = value;
        return !value.empty();
    }
    if (key == "keys") {
        std::istringstream in(value);
        std::string kind;
        p->keys.clear();
        while (std::getline(in, kind, ',')) {
            if (kind != "rsa" && kind != "rsa1024" && kind != "sm2") {
                return false;
            }
            p->keys.push_back(kind);
        }
        return !p->keys.empty();
    }
    if (key == "profile") {
        p->kit = value == "kit";
        return p->kit;
    }
    *known = false;
    return false;
}

bool Provision(BlkSimCardTag& card, const BlkSimProvisionTag& p, const std::string& caPrefix,
               std::string* reply) {
    const std::pair<const char*, std::string> pins[] = {
        {"userpin", UserPinOr(p, kSimDefaultUserPin)}, {"adminpin", p.adminPin}};
    for (const auto& pin : pins) {
        if (pin.second.size() < kPinMin || pin.second.size() > kPinMax) {
            *reply = std::string(pin.first) + " refused: the token library sends PINs of " +
                     std::to_string(kPinMin) + " to " + std::to_string(kPinMax) + " characters";
            return false;
        }
    }
    if (p.kit) {
        return ProvisionKit(card, p, caPrefix, reply);
    }
    if (ContainerCount(card) + p.keys.size() > kSimCardContainers) {
        *reply = "the card holds at most " + std::to_string(kSimCardContainers) + " containers";
        return false;
    }
    BlkSimAppTag app;
    if (!NewApp(card, p.app, p, &app, reply)) {
        return false;
    }
    CKvSimTestCa ca(caPrefix, p.app);
    for (size_t i = 0; i < p.keys.size(); ++i) {
        const bool sm2 = p.keys[i] == "sm2";
        BlkSimContainerTag c = NewContainer(app, p.keys[i] + "-" + std::to_string(i + 1));
        for (uint8_t side : {kSideSigning, kSideExchange}) {
            const std::string cn =
                p.app + " " + c.name + (side == kSideSigning ? " sign" : " exchange");
            if (!AddPair(c, side, sm2 ? kAlgSm2 : kAlgRsa, p.keys[i] == "rsa1024" ? 1024 : kRsaBits,
                         side == kSideSigning, cn, ca, reply)) {
                return false;
            }
        }
        app.containers.push_back(std::move(c));
    }
    card.apps.push_back(std::move(app));
    *reply = ca.Written();
    return true;
}

}  // namespace KvSim
