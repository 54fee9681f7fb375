#include "KvSim2Provision.h"

#include <algorithm>

#include "KvSim2Crypto.h"
#include "KvSim2Layout.h"
#include "KvSimPkCrypto.h"
#include "KvSimTestCa.h"

namespace KvSim {

namespace {

using namespace Layout2;

// What the second family's driver gives a new application. A namespace of their own: the first
// family's provisioning, compiled in the same unit, names its own values alike.
namespace AppDefaults {
constexpr uint8_t kTries = 10;
constexpr uint32_t kUserRights = 0x10;
constexpr size_t kPinMin = 2;
constexpr size_t kPinMax = 16;
constexpr const char* kDefaultUserPin = "123456";
}  // namespace AppDefaults

// Records of the application's key files as its creation writes them.
BlkSim2KeyTag KeyRecord(uint8_t type, uint8_t id, Bytes use, Bytes value) {
    BlkSim2KeyTag k;
    k.type = type;
    k.id = id;
    k.use = std::move(use);
    k.tries.max = AppDefaults::kTries;
    k.value = std::move(value);
    return k;
}

void AddPinsAndSoKeys(BlkSim2CardTag& card, BlkSim2FileTag& app, const BlkSimProvisionTag& p) {
    Bytes pinValue = UserPinValue2(UserPinOr(p, AppDefaults::kDefaultUserPin), card.pinKey);
    pinValue.insert(pinValue.end(), {0xFF, 0xFF});
    const Bytes soKey = SoKey2(p.adminPin);
    BlkSim2FileTag* pins = AddChild(card, app, kPinKeyFile, kKind2Keys, kKeyFileSize, 0);
    InstallKey(app, *pins, KeyRecord(kKey2Pin, 0, {0x1A, 0x01, 0x0F, 0x0F}, pinValue));
    InstallKey(app, *pins, KeyRecord(0x01, 1, {0, 0, 0, 0}, soKey));
    BlkSim2FileTag* so = AddChild(card, app, kSoKeyFile, kKind2Keys, kKeyFileSize, 0);
    InstallKey(app, *so, KeyRecord(0x01, 2, {0, 0, 0, 0}, soKey));
    InstallKey(app, *so, KeyRecord(0x00, 3, {0, 0, 0, 0}, soKey));
}

// One side's key files (public, private) filled with a new key pair; the pair's public key.
SimPkey FillPair(BlkSim2CardTag& card, BlkSim2FileTag& cnt, const uint16_t* files, size_t side,
                 bool sm2, size_t bits) {
    const uint8_t code = sm2 || bits == 2048 ? 1 : 0;
    BlkSim2FileTag* pub =
        AddChild(card, cnt, files[2 * side], sm2 ? kKind2Sm2Public : kKind2RsaPublic, 0, code);
    BlkSim2FileTag* priv = AddChild(card, cnt, files[2 * side + 1],
                                    sm2 ? kKind2Sm2Private : kKind2RsaPrivate, 0, code);
    if (sm2) {
        const SimPkey key = Sm2Generate();
        pub->parts = {{kPartSm2, Sm2PublicXY(key.get())}};
        priv->parts = {{kPartSm2, Sm2PrivateScalar(key.get())}};
        return Sm2Public(pub->parts[kPartSm2]);
    }
    for (auto& part : GenerateRsaParts2(bits)) {
        const bool isPublic = part.first == kPartE || part.first == kPartN;
        (isPublic ? pub : priv)->parts[part.first] = std::move(part.second);
    }
    return RsaPublic(pub->parts[kPartN], pub->parts[kPartE]);
}

// Container n of kind ("rsa", "rsa1024", "sm2"): its DF, both key pairs, both certificates;
// its record in the container table.
bool AddContainer(BlkSim2CardTag& card, BlkSim2FileTag& app, const std::string& appName,
                  const std::string& kind, size_t n, CKvSimTestCa& ca, Bytes& table,
                  std::string* reply) {
    const bool sm2 = kind == "sm2";
    const size_t bits = kind == "rsa1024" ? 1024 : 2048;
    const std::string name = kind + "-" + std::to_string(n);
    BlkSim2FileTag* cnt =
        AddChild(card, app, ContainerDfId(app.id, n), kKind2Df, kContainerDfSize, 0);
    const uint16_t certEfs[2] = {kExchangeCertEf, kSigningCertEf};
    for (size_t side : {1, 0}) {  // the signing pair first, as a host makes them
        AddChild(card, *cnt, certEfs[side], kKind2Binary, kCertEfSize, 0);
        const SimPkey pub =
            FillPair(card, *cnt, sm2 ? kSm2KeyFiles : kRsaKeyFiles, side, sm2, bits);
        Bytes der;
        if (pub == nullptr ||
            !ca.Issue(pub.get(), appName + " " + name + (side == 1 ? " sign" : " exchange"),
                      side == 1, &der, reply)) {
            return false;
        }
        WriteHeaded(*ChildOf(*cnt, certEfs[side]), der);
    }
    uint8_t* record = table.data() + 6 + kContainerRecord * (n - 1);
    record[0] = sm2 ? kKeySm2 : bits == 1024 ? kKeyRsa1024 : kKeyRsa2048;
    std::fill(record + 1, record + 5, 1);  // both certificates and both key pairs
    std::copy(name.begin(), name.end(), record + 5);
    return true;
}

bool Check(BlkSim2CardTag& card, const BlkSimProvisionTag& p, BlkSim2FileTag** record,
           std::string* reply) {
    if (p.kit) {
        *reply = "profile=kit is a token of the first family";
        return false;
    }
    *record = ChildOf(card.mf, kRecordEf);
    if (*record == nullptr || (*record)->kind != kKind2Binary ||
        (*record)->data.size() < 2 + kDeviceRecord ||
        ((*record)->data[0] << 8 | (*record)->data[1]) != kDeviceRecord) {
        *reply = "the card has no device record (plugged with issued=0?)";
        return false;
    }
    const size_t userPinSize = UserPinOr(p, AppDefaults::kDefaultUserPin).size();
    if (p.app.size() > kAppNameMax || p.keys.size() > kMaxContainers ||
        userPinSize < AppDefaults::kPinMin || p.adminPin.size() < AppDefaults::kPinMin ||
        userPinSize > AppDefaults::kPinMax || p.adminPin.size() > AppDefaults::kPinMax) {
        *reply =
            "a second-family application takes a name of up to 31 characters, PINs of 2 "
            "to 16 and at most 2 containers";
        return false;
    }
    if (Layout2::AppIndex(card, p.app) >= 0) {
        *reply = "an application " + p.app + " exists";
        return false;
    }
    return true;
}

}  // namespace

bool Provision2(BlkSim2CardTag& card, const BlkSimProvisionTag& p, const std::string& caPrefix,
                std::string* reply) {
    BlkSim2FileTag* recordEf = nullptr;
    if (!Check(card, p, &recordEf, reply)) {
        return false;
    }
    Bytes record(recordEf->data.begin() + 2, recordEf->data.begin() + 2 + kDeviceRecord);
    size_t index = 0;
    while (index < kMaxApps && record[32 + kAppEntry * index] != 0) {
        ++index;
    }
    if (index == kMaxApps) {
        *reply = "the device record has no free application entry";
        return false;
    }
    // Work on a copy, so that a failure leaves the card as it was.
    BlkSim2CardTag work = card;
    BlkSim2FileTag& mf = work.mf;
    const uint16_t appId = AppDfId(index);
    mf.children.remove_if([appId](const BlkSim2FileTag& f) { return f.id == appId; });
    BlkSim2FileTag* app = AddChild(work, mf, appId, kKind2Df, kAppDfSize, 0);
    Bytes table(kContainerTable, 0);
    table[0] = table[1] = table[2] = table[3] = AppDefaults::kTries;
    AddChild(work, *app, kRecordEf, kKind2Binary, kContainerTableSize, 0);
    WriteHeaded(*AddChild(work, *app, kFileTableEf, kKind2Binary, kFileTableSize, 0),
                Bytes(kFileTable, 0));
    AddPinsAndSoKeys(work, *app, p);
    CKvSimTestCa ca(caPrefix, p.app);
    for (size_t i = 0; i < p.keys.size(); ++i) {
        if (!AddContainer(work, *app, p.app, p.keys[i], i + 1, ca, table, reply)) {
            return false;
        }
    }
    WriteHeaded(*ChildOf(*app, kRecordEf), table);
    uint8_t* entry = record.data() + 32 + kAppEntry * index;
    entry[0] = 1;
    for (size_t b = 0; b < 4; ++b) {
        entry[4 + b] = static_cast<uint8_t>(AppDefaults::kUserRights >> (8 * b));
    }
    std::copy(p.app.begin(), p.app.end(), entry + 8);
    WriteHeaded(*ChildOf(mf, kRecordEf), record);
    card = std::move(work);
    *reply = ca.Written();
    return true;
}

}  // namespace KvSim
