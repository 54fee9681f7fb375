/*
 * Carries out the control commands that plug in a family 2 card, provision it and set its try
 * counters. Plugging gathers the options in temporary structures, builds and provisions the card
 * from them, and only then hands it to the bus. The other two commands change the card content of
 * an existing device in place and persist it afterwards. Each returns false on failure and passes
 * its message back through reply.
 */
#include "KvSim2Control.h"

#include "KvSim2Layout.h"
#include "KvSim2Provision.h"
#include "KvSimCardCrypto.h"
#include "KvSimControlWords.h"
#include "KvSimRecord.h"

namespace KvSim {

namespace {

// Options of the card; false for a bad value, and for another key with *known false.
struct BlkSim2PlugTag {
    bool hid = false;
    // Remembers an explicit pid, so that the default for the transport does not overwrite it.
    bool pidGiven = false;
    bool issued = true;
    // 0 means that none was given, and Plug2 then draws a random one.
    uint32_t serial = 0;
    uint8_t version[2] = {1, 0};
    uint32_t space = 131072;
    Bytes devKey = kSim2DefaultDeviceKey;
    Bytes dirKey = kSim2DefaultDirKey;
    Bytes pinKey = kSim2DefaultPinKey;
};

// Wants exactly two hex digits per byte, so 32 for a 16-byte key; shorter keys are not padded.
bool HexKey(const std::string& value, size_t n, Bytes* out) {
    return value.size() == 2 * n && FromHex(value, out) && out->size() == n;
}

// Both parts are whole numbers up to 255, not a decimal fraction: "2.10" gives 2 and 10. Without a
// dot the value is refused, and version is written only when both parts are good.
bool ParseVersion2(const std::string& value, uint8_t version[2]) {
    const size_t dot = value.find('.');
    unsigned long major = 0;
    unsigned long minor = 0;
    if (dot == std::string::npos || !Number(value.substr(0, dot), 10, 255, &major) ||
        !Number(value.substr(dot + 1), 10, 255, &minor)) {
        return false;
    }
    version[0] = static_cast<uint8_t>(major);
    version[1] = static_cast<uint8_t>(minor);
    return true;
}

// Sorts an option into the bus side (c) or the card side (p). A refused value may already have
// changed them, so the caller must drop both on false.
bool ParseOption2(const std::string& key, const std::string& value, BlkSimDeviceConfigTag* c,
                  BlkSim2PlugTag* p) {
    unsigned long v = 0;
    if (key == "family") {
        return value == "2";
    }
    if (key == "transport") {
        p->hid = value == "hid";
        return value == "hid" || value == "bulk";
    }
    if (key == "vid" || key == "pid") {
        if (!Number(value, 16, 0xFFFF, &v)) {
            return false;
        }
        (key == "vid" ? c->vid : c->pid) = static_cast<uint16_t>(v);
        p->pidGiven = p->pidGiven || key == "pid";
        return true;
    }
    if (key == "serial") {
        // A bad number is mapped to 0 and refused together with "serial=0", which keeps 0 free to
        // mean "not given".
        p->serial = static_cast<uint32_t>(Number(value, 10, kSim2MaxSerial, &v) ? v : 0);
        return p->serial != 0;
    }
    if (key == "space") {
        if (!Number(value, 10, kSim2MaxSpace, &v)) {
            return false;
        }
        p->space = static_cast<uint32_t>(v);
        return true;
    }
    if (key == "issued") {
        p->issued = value == "1";
        return value == "0" || value == "1";
    }
    if (key == "config") {
        c->configuration = value == "1" ? 1 : 0;
        return value == "0" || value == "1";
    }
    if (key == "devkey") {
        return HexKey(value, 16, &p->devKey);
    }
    if (key == "dirkey" || key == "pinkey") {
        return HexKey(value, 8, key == "dirkey" ? &p->dirKey : &p->pinKey);
    }
    if (key == "version") {
        return ParseVersion2(value, p->version);
    }
    // Whatever is left may be a timing option. An unknown key leaves timing false and is refused
    // like a bad value.
    bool timing = false;
    const bool timingOk = ParseTimingOption(key, value, &c->timing, &timing);
    return timing && timingOk;
}

uint32_t RandomSerial2() {
    uint8_t bytes[4];
    RandomBytes(bytes, sizeof(bytes));
    const uint32_t v =
        static_cast<uint32_t>(bytes[0] << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3]);
    // Maps the random number to 1 up to kSim2MaxSerial; the + 1 keeps out 0.
    return v % kSim2MaxSerial + 1;
}

}  // namespace

// Expects the port name in w[1] and options from w[2] on. All options are checked before a card is
// built, and nothing reaches the bus until provisioning has succeeded.
bool Plug2(CKvSimBus& bus, BlkSimDeviceConfigTag config, const std::vector<std::string>& w,
           std::string* reply) {
    config.family = 2;
    config.vid = kSim2Vendor;
    BlkSim2PlugTag p;
    BlkSimProvisionTag provision;
    for (size_t i = 2; i < w.size(); ++i) {
        // Splits at the first '=', so a value may contain more of them.
        const size_t eq = w[i].find('=');
        const std::string key = w[i].substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : w[i].substr(eq + 1);
        bool known = false;
        const bool provisionOk = ParseProvisionOption(key, value, &provision, &known);
        // Provisioning options come first; ParseOption2 sees only keys that the provisioning
        // parser does not know.
        if (eq == std::string::npos ||
            (known ? !provisionOk : !ParseOption2(key, value, &config, &p))) {
            *reply = "bad option '" + w[i] + "'";
            return false;
        }
    }
    config.cls = p.hid ? kClassHid : kClassVendor;
    // Decided after the loop because transport may follow pid or be missing; the options can thus
    // come in any order.
    if (!p.pidGiven) {
        config.pid = p.hid ? kSim2HidProduct : kSim2BulkProduct;
    }
    BlkSim2CardTag card = NewCard2(p.serial != 0 ? p.serial : RandomSerial2(), p.issued);
    std::copy(p.version, p.version + 2, card.version);
    card.totalSpace = p.space;
    card.mf.key0 = p.devKey;
    card.dirKey = p.dirKey;
    card.pinKey = p.pinKey;
    std::string provisioned;
    // Must happen while the card is still held here, since it is moved into the device below.
    if (ProvisionWanted(provision) &&
        !Provision2(card, provision, bus.StateDir() + "/" + w[1], &provisioned)) {
        *reply = provisioned;
        return false;
    }
    if (!bus.Create(config, MakeSecondCard(std::move(card)), reply) || !bus.Plug(w[1], reply)) {
        return false;
    }
    *reply = provisioned;
    return true;
}

bool Provision2Command(CKvSimBus& bus, CKvSimDevice& device, const std::vector<std::string>& w,
                       std::string* reply) {
    BlkSimProvisionTag p;
    if (!ProvisionWords(w, &p, reply)) {
        return false;
    }
    if (!Provision2(*device.Card().SecondContent(), p, bus.StateDir() + "/" + w[1], reply)) {
        return false;
    }
    // Reached only on success, so a failed provisioning is not written out by this command.
    device.Persist();
    return true;
}

// tries PORT user|admin APP N: the user PIN's or the SO keys' counter of the application;
// tries PORT device N: the device key's.
bool Tries2(CKvSimDevice& device, const std::vector<std::string>& w, std::string* reply) {
    bool deviceKey = false;
    unsigned long n = 0;
    if (!TriesWords(w, &deviceKey, &n, reply)) {
        return false;
    }
    BlkSim2CardTag& card = *device.Card().SecondContent();
    BlkSim2TriesTag* tries = deviceKey ? &card.mf.key0Tries : nullptr;
    // The device form has no application word, its w[3] being the number, so the lookup is
    // skipped. Index -1 then leaves app and pins null.
    const int index = deviceKey ? -1 : Layout2::AppIndex(card, w[3]);
    BlkSim2FileTag* app = index >= 0 ? ChildOf(card.mf, Layout2::AppDfId(index)) : nullptr;
    BlkSim2FileTag* pins = app != nullptr ? ChildOf(*app, Layout2::kPinKeyFile) : nullptr;
    // The admin counter sits in the application's directory itself, the user's with the PIN entry
    // in its key file. If that file held several PIN entries, the last would be taken.
    if (app != nullptr && w[2] == "admin") {
        tries = &app->so;
    }
    if (pins != nullptr && w[2] == "user") {
        for (BlkSim2KeyTag& k : pins->keys) {
            tries = k.type == kKey2Pin ? &k.tries : tries;
        }
    }
    // The counter may be lowered to 0 or raised up to its maximum, but not beyond: with a maximum
    // of 6, 7 is refused.
    if (tries == nullptr || n > tries->max) {
        *reply = tries == nullptr ? "no application " + w[3] : "more than the maximum tries";
        return false;
    }
    tries->left = static_cast<uint8_t>(n);
    device.Persist();
    return true;
}

}  // namespace KvSim
