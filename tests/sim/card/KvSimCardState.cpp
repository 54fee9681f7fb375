#include "KvSimCardState.h"

#include "KvSimCardCrypto.h"
#include "KvSimRecord.h"

namespace KvSim {

namespace {

constexpr char kDefaultLabel[] = "vtoken";
// The device key of a fresh card is the key of this PIN (a setting of the control tool).
constexpr char kDefaultDevicePin[] = "1234567812345678";
constexpr uint8_t kDeviceKeyTries = 10;

CKvSimRecord PinRecord(const std::string& role, const BlkSimPinTag& pin) {
    CKvSimRecord r("pin");
    r.PutWord("role", role).PutSecret("key", Bytes(pin.key.begin(), pin.key.end()));
    r.PutNum("max", pin.maxTries).PutNum("left", pin.remaining).PutNum("default", pin.isDefault);
    return r;
}

void ReadPin(CKvSimRecord& r, BlkSimPinTag* pin) {
    // Older state files keep the key as it is, newer ones enciphered.
    const Bytes bare = r.Hex("key");
    Bytes key = bare.size() == pin->key.size() ? bare : r.Secret("key");
    key.resize(pin->key.size(), 0);
    std::copy(key.begin(), key.end(), pin->key.begin());
    pin->maxTries = static_cast<uint8_t>(r.Num("max", 15));
    pin->remaining = static_cast<uint8_t>(r.Num("left", pin->maxTries));
    pin->isDefault = r.Num("default", 1) != 0;
}

}  // namespace

BlkSimCardTag NewCard(const std::string& serial) {
    BlkSimCardTag card;
    card.label = kDefaultLabel;
    card.serial = serial;
    card.deviceKey.key =
        PinKey(reinterpret_cast<const uint8_t*>(kDefaultDevicePin), sizeof(kDefaultDevicePin) - 1);
    card.deviceKey.maxTries = kDeviceKeyTries;
    card.deviceKey.remaining = kDeviceKeyTries;
    // The device-authentication key is the same 16 bytes, used as they are.
    std::copy(kDefaultDevicePin, kDefaultDevicePin + 16, card.devAuthKey.key.begin());
    card.devAuthKey.maxTries = kDeviceKeyTries;
    card.devAuthKey.remaining = kDeviceKeyTries;
    return card;
}

uint32_t UsedSpace(const BlkSimCardTag& card) {
    size_t used = 0;
    for (const BlkSimAppTag& app : card.apps) {
        for (const BlkSimFileTag& f : app.files) {
            used += f.data.size();
        }
        for (const BlkSimContainerTag& c : app.containers) {
            used += c.certs[0].size() + c.certs[1].size();
            for (const auto& side : c.objects) {
                for (const auto& o : side) {
                    used += o.second.size();
                }
            }
        }
    }
    return static_cast<uint32_t>(used);
}

size_t ContainerCount(const BlkSimCardTag& card) {
    size_t count = 0;
    for (const BlkSimAppTag& app : card.apps) {
        count += app.containers.size();
    }
    return count;
}

std::string SaveCard(const BlkSimCardTag& card) {
    std::string out;
    const auto add = [&out](const CKvSimRecord& r) { out += r.Line() + '\n'; };
    CKvSimRecord head("card");
    head.PutText("label", card.label).PutText("serial", card.serial);
    head.PutHex("version", card.version, sizeof(card.version)).PutNum("space", card.totalSpace);
    head.PutNum("longopen", card.longOpenAnswer).PutNum("nextapp", card.nextAppId);
    head.PutNum("authsmall", card.authSmallKey).PutNum("finger", card.fingerprint);
    head.PutNum("button", card.button).PutNum("fingerverdict", card.fingerVerdict);
    head.PutNum("ssf33sm4", card.ssf33AsSm4);
    head.PutHex("e0", card.e0);
    add(head);
    if (!card.authRsa.empty()) {
        add(CKvSimRecord("authkeys").PutSecret("rsa", card.authRsa).PutSecret("sm2", card.authSm2));
    }
    add(PinRecord("device", card.deviceKey));
    add(PinRecord("devauth", card.devAuthKey));
    for (const BlkSimAppTag& app : card.apps) {
        CKvSimRecord a("app");
        a.PutText("name", app.name).PutNum("id", app.id).PutNum("rights", app.createRights);
        a.PutHex("defaults", app.defaults, sizeof(app.defaults)).PutNum("extra", app.extraValue);
        a.PutNum("nextcnt", app.nextContainerId);
        add(a);
        add(PinRecord("admin", app.admin));
        add(PinRecord("user", app.user));
        for (uint8_t type = 0; type < 2; ++type) {
            const BlkSimFingersTag& f = app.fingers[type];
            add(PinRecord(type == 1 ? "fpuser" : "fpadmin", f.tries));
            CKvSimRecord fr("fingers");
            fr.PutNum("type", type).PutSecret("credential", f.credential);
            Bytes list;
            for (const auto& a : f.aliases) {
                list.push_back(a.first);
                list.insert(list.end(), a.second.begin(), a.second.end());
            }
            add(fr.PutHex("list", list));
        }
        for (const BlkSimFileTag& f : app.files) {
            CKvSimRecord r("file");
            r.PutText("name", f.name).PutNum("read", f.readRights).PutNum("write", f.writeRights);
            add(r.PutHex("data", f.data));
        }
        for (const BlkSimContainerTag& c : app.containers) {
            CKvSimRecord r("cnt");
            r.PutText("name", c.name).PutNum("id", c.id);
            add(r.PutHex("cert0", c.certs[0]).PutHex("cert1", c.certs[1]));
            for (uint8_t side = 0; side < 2; ++side) {
                const BlkSimKeyPairTag& k = c.keys[side];
                if (k.alg != kAlgNone) {
                    CKvSimRecord key("key");
                    key.PutNum("side", side).PutNum("alg", k.alg).PutSecret("priv", k.priv);
                    add(key.PutHex("pub", k.pub));
                }
                for (const auto& o : c.objects[side]) {
                    CKvSimRecord obj("obj");
                    obj.PutNum("side", side).PutNum("kind", o.first);
                    add(obj.PutSecret("data", o.second));
                }
            }
        }
    }
    return out;
}

namespace {

// A record of the last application: its fingerprints, files, containers and what the last
// container holds. False for another kind.
bool LoadAppPart(CKvSimRecord& r, BlkSimAppTag& app) {
    const std::string& kind = r.Kind();
    if (kind == "fingers") {
        BlkSimFingersTag& f = app.fingers[r.Num("type", 1)];
        f.credential = r.Secret("credential");
        const Bytes list = r.Hex("list");
        for (size_t at = 0; at + 17 <= list.size(); at += 17) {
            f.aliases[list[at]] = Bytes(list.begin() + static_cast<long>(at + 1),
                                        list.begin() + static_cast<long>(at + 17));
        }
    } else if (kind == "file") {
        BlkSimFileTag f;
        f.name = r.Text("name");
        f.readRights = static_cast<uint32_t>(r.Num("read", UINT32_MAX));
        f.writeRights = static_cast<uint32_t>(r.Num("write", UINT32_MAX));
        f.data = r.Hex("data");
        app.files.push_back(std::move(f));
    } else if ((kind == "key" || kind == "obj") && !app.containers.empty()) {
        BlkSimContainerTag& c = app.containers.back();
        const size_t side = r.Num("side", 1);
        if (kind == "key") {
            c.keys[side].alg = static_cast<uint8_t>(r.Num("alg", kAlgSm2));
            c.keys[side].priv = r.Secret("priv");
            c.keys[side].pub = r.Hex("pub");
        } else {
            c.objects[side][static_cast<uint8_t>(r.Num("kind", 0xFF))] = r.Secret("data");
        }
    } else if (kind == "cnt") {
        BlkSimContainerTag c;
        c.name = r.Text("name");
        c.id = static_cast<uint16_t>(r.Num("id", UINT16_MAX));
        c.certs[0] = r.Hex("cert0");
        c.certs[1] = r.Hex("cert1");
        app.containers.push_back(std::move(c));
    } else {
        return false;
    }
    return true;
}

}  // namespace

bool LoadCard(const std::vector<std::string>& lines, BlkSimCardTag* card) {
    *card = BlkSimCardTag{};
    card->devAuthKey = NewCard("").devAuthKey;  // older state files have none
    bool sawCard = false;
    for (const std::string& line : lines) {
        CKvSimRecord r;
        if (!CKvSimRecord::Parse(line, &r)) {
            return false;
        }
        BlkSimAppTag* app = card->apps.empty() ? nullptr : &card->apps.back();
        const std::string& kind = r.Kind();
        if (kind == "card") {
            sawCard = true;
            card->label = r.Text("label");
            card->serial = r.Text("serial");
            const Bytes v = r.Hex("version", sizeof(card->version));
            std::copy(v.begin(), v.end(), card->version);
            card->totalSpace = static_cast<uint32_t>(r.Num("space", UINT32_MAX));
            card->longOpenAnswer = r.Num("longopen", 1) != 0;
            card->nextAppId = static_cast<uint16_t>(r.Num("nextapp", UINT16_MAX));
            // Fields added later read as their defaults from older state files.
            card->authSmallKey = r.Has("authsmall") && r.Num("authsmall", 1) != 0;
            card->fingerprint = r.Has("finger") && r.Num("finger", 1) != 0;
            card->button = r.Has("button") && r.Num("button", 1) != 0;
            card->ssf33AsSm4 = r.Has("ssf33sm4") && r.Num("ssf33sm4", 1) != 0;
            card->fingerVerdict = r.Has("fingerverdict") && r.Num("fingerverdict", 1) != 0;
            card->e0 = r.Has("e0") ? r.Hex("e0") : Bytes();
        } else if (kind == "authkeys") {
            card->authRsa = r.Secret("rsa");
            card->authSm2 = r.Secret("sm2");
        } else if (kind == "pin") {
            const std::string role = r.Word("role");
            BlkSimPinTag* pin = role == "device"    ? &card->deviceKey
                                : role == "devauth" ? &card->devAuthKey
                                : app == nullptr    ? nullptr
                                : role == "admin"   ? &app->admin
                                : role == "user"    ? &app->user
                                : role == "fpadmin" ? &app->fingers[0].tries
                                : role == "fpuser"  ? &app->fingers[1].tries
                                                    : nullptr;
            if (pin == nullptr) {
                return false;
            }
            ReadPin(r, pin);
        } else if (kind == "app") {
            BlkSimAppTag a;
            a.name = r.Text("name");
            a.id = static_cast<uint16_t>(r.Num("id", UINT16_MAX));
            a.createRights = static_cast<uint32_t>(r.Num("rights", UINT32_MAX));
            const Bytes d = r.Hex("defaults", sizeof(a.defaults));
            std::copy(d.begin(), d.end(), a.defaults);
            a.extraValue = static_cast<uint32_t>(r.Num("extra", UINT32_MAX));
            a.nextContainerId = static_cast<uint16_t>(r.Num("nextcnt", UINT16_MAX));
            card->apps.push_back(std::move(a));
        } else if (app == nullptr || !LoadAppPart(r, *app)) {
            return false;
        }
        if (!r.Ok()) {
            return false;
        }
    }
    return sawCard;
}

}  // namespace KvSim
