#include "KvSimProvision.h"

#include <sstream>

#include "KvSimCardCrypto.h"
#include "KvSimKeys.h"
#include "KvSimTestCa.h"

namespace KvSim {

namespace {

constexpr size_t kPinMax = 16;
constexpr uint8_t kTries = 10;
constexpr uint32_t kUserRights = 0x10;

void SetPin(BlkSimPinTag& pin, const std::string& text) {
    pin.key = PinKey(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    pin.maxTries = kTries;
    pin.remaining = kTries;
    pin.isDefault = false;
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
        (key == "userpin" ? p->userPin : p->adminPin) = value;
        return !value.empty() && value.size() <= kPinMax;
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
    *known = false;
    return false;
}

bool Provision(BlkSimCardTag& card, const BlkSimProvisionTag& p, const std::string& caPrefix,
               std::string* reply) {
    for (const BlkSimAppTag& a : card.apps) {
        if (a.name == p.app) {
            *reply = "an application " + p.app + " exists";
            return false;
        }
    }
    if (ContainerCount(card) + p.keys.size() > kSimCardContainers) {
        *reply = "the card holds at most " + std::to_string(kSimCardContainers) + " containers";
        return false;
    }
    BlkSimAppTag app;
    app.name = p.app;
    app.id = card.nextAppId++;
    SetPin(app.user, UserPinOr(p, kSimDefaultUserPin));
    SetPin(app.admin, p.adminPin);
    app.createRights = kUserRights;
    CKvSimTestCa ca(caPrefix, p.app);
    for (size_t i = 0; i < p.keys.size(); ++i) {
        const bool sm2 = p.keys[i] == "sm2";
        BlkSimContainerTag c;
        c.name = p.keys[i] + "-" + std::to_string(i + 1);
        c.id = app.nextContainerId++;
        for (uint8_t side : {kSideSigning, kSideExchange}) {
            c.keys[side] =
                MakeKeyPair(sm2 ? kAlgSm2 : kAlgRsa, p.keys[i] == "rsa1024" ? 1024 : 2048);
            SimPkey pub = PublicKeyOf(c.keys[side]);
            const std::string cn =
                p.app + " " + c.name + (side == kSideSigning ? " sign" : " exchange");
            if (!ca.Issue(pub.get(), cn, side == kSideSigning, &c.certs[side], reply)) {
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
