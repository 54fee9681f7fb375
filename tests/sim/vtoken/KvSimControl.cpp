/*
 * Turns one line of text from the control tool into an action on the bus or on one device, and an
 * answer in text. RunControl splits the line and handles commands that name no port, then passes
 * plug to Plug and what is left to DeviceCommand, which finds the device by the second word.
 * Provisioning and setting tries differ between the two token families, so these branch by the
 * card's family. Commands that write into a card's content directly must call Persist themselves,
 * since the device does not see such changes.
 */
#include "KvSimControl.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "KvSim2Control.h"
#include "KvSimCardCrypto.h"
#include "KvSimControlWords.h"
#include "KvSimMakerIds.h"
#include "KvSimProvision.h"
#include "KvSimRecord.h"

namespace KvSim {

namespace {

// RunControl puts the default timing costs after this text, so its last line has to end in a
// newline.
const char kHelp[] =
    "plug PORT [vid=HEX] [pid=HEX] [class=HEX] [serial=TEXT] [version=A.B.C.D] [space=N]\n"
    "          [hidifs=N] [longopen=0|1] [variant=N] [authkey=1024|2048] [ssf33=refuse|sm4]\n"
    "          [fingerprint=0|1] [fingermiss=status|answer] [button=0|1]\n"
    "          [timing=on|off|daemon] [packetms=N] [cost=KIND:MS]...\n"
    "          [app=NAME [userpin=PIN] [adminpin=PIN] [keys=rsa|rsa1024|sm2,...]]\n"
    "          [profile=kit [userpin=PIN] [adminpin=PIN]]\n"
    "                                create (with options) or plug in again\n"
    "plug PORT family=2 [transport=bulk|hid] [vid=HEX] [pid=HEX] [serial=N] [version=A.B]\n"
    "          [space=N] [issued=0|1] [devkey=HEX] [dirkey=HEX] [pinkey=HEX] [config=0|1]\n"
    "          [timing=on|off|daemon] [packetms=N] [cost=KIND:MS]...\n"
    "          [app=NAME [userpin=PIN] [adminpin=PIN] [keys=rsa|rsa1024|sm2[,...]]]\n"
    "                                a token of the second family\n"
    "provision PORT app=NAME [userpin=PIN] [adminpin=PIN] [keys=...]   a user's token\n"
    "provision PORT profile=kit [userpin=PIN] [adminpin=PIN]           the client kit's areas\n"
    "timing on|off                   the daemon-wide timing model\n"
    "unplug PORT | replug PORT | remove PORT | list\n"
    "reset PORT                      factory state of the card (serial kept)\n"
    "tries PORT user|admin APP N     tries left of an application's PIN\n"
    "tries PORT device N             tries left of the device key\n"
    "fault PORT KIND [VALUE] [count=N] | fault PORT clear | fault PORT\n"
    "      KIND: busy N, resend, error CODE, sw XXXX, malformed badid|badlen|badseq|badhdr|\n"
    "      short, oversize N, delay MS, chain N, a6 N, piece N\n"
    "expire PORT                     drops the secure-channel sessions\n"
    "finger PORT ok|fail|timeout     a touch of the fingerprint sensor\n"
    "button PORT press|refuse        the device's button\n"
    "log PORT [clear] | stats PORT | shutdown\n";

constexpr size_t kSerialMax = 32;
// Interface i gets the endpoint address 0x81 + i, so four interfaces take 0x81 to 0x84.
constexpr uint8_t kMaxHidInterfaces = 4;

// Gives a new card a serial when the plug command has no serial= option; such an option overwrites
// it in the card.
std::string RandomSerial() {
    uint8_t bytes[7];
    RandomBytes(bytes, sizeof(bytes));
    return "VT" + ToHex(bytes, sizeof(bytes));
}

// Takes exactly four decimal parts of 0 to 255. "1.2.3" ends with n at 3 and is refused, and
// "1.2.3.4.5" is refused at its fifth part.
bool ParseVersion(const std::string& value, uint8_t version[4]) {
    std::istringstream in(value);
    std::string part;
    size_t n = 0;
    unsigned long v = 0;
    while (std::getline(in, part, '.')) {
        // The test of n comes first: a fifth part must not reach the write below, which would go
        // past the array.
        if (n == 4 || !Number(part, 10, 255, &v)) {
            return false;
        }
        version[n++] = static_cast<uint8_t>(v);
    }
    return n == 4;
}

// Applies one KEY=VALUE word of plug to the device's configuration or its card. Several branches
// store the value before they judge it, so after false both targets may hold a refused value; Plug
// gives up at the first false and never uses them.
bool ParseOption(const std::string& key, const std::string& value, BlkSimDeviceConfigTag* c,
                 BlkSimCardTag* card) {
    unsigned long v = 0;
    if (key == "vid" || key == "pid") {
        if (!Number(value, 16, 0xFFFF, &v)) {
            return false;
        }
        (key == "vid" ? c->vid : c->pid) = static_cast<uint16_t>(v);
        return true;
    }
    if (key == "class") {
        c->cls = static_cast<uint8_t>(Number(value, 16, 0xFF, &v) ? v : 0);
        return c->cls == kClassHid || c->cls == kClassCcid || c->cls == kClassMassStorage;
    }
    if (key == "hidifs") {
        // Zero stands for text that is no number or is above the limit, so the test below refuses
        // it together with a plain 0.
        c->hidInterfaces = static_cast<uint8_t>(Number(value, 10, kMaxHidInterfaces, &v) ? v : 0);
        return c->hidInterfaces > 0;
    }
    if (key == "serial") {
        card->serial = value;
        return !value.empty() && value.size() <= kSerialMax;
    }
    if (key == "space") {
        if (!Number(value, 10, 0xFFFFFFFF, &v)) {
            return false;
        }
        card->totalSpace = static_cast<uint32_t>(v);
        return true;
    }
    if (key == "variant") {
        // Takes 1 to 6, with 0 marking a bad value. VariantOf never chooses 3, so that variant has
        // to be asked for here.
        c->variant = static_cast<uint8_t>(Number(value, 10, 6, &v) ? v : 0);
        return c->variant > 0;
    }
    bool timing = false;
    // The last argument tells whether the key was a timing option at all. A bad value of such a
    // key is then refused here and not tried as one of the keys below.
    const bool timingOk = ParseTimingOption(key, value, &c->timing, &timing);
    if (timing) {
        return timingOk;
    }
    if (key == "fingerprint" || key == "button") {
        (key == "button" ? card->button : card->fingerprint) = value == "1";
        return value == "0" || value == "1";
    }
    if (key == "fingermiss") {
        card->fingerVerdict = value == "answer";
        return value == "status" || value == "answer";
    }
    if (key == "authkey") {
        card->authSmallKey = value == "1024";
        return value == "1024" || value == "2048";
    }
    if (key == "ssf33") {
        card->ssf33AsSm4 = value == "sm4";
        return value == "sm4" || value == "refuse";
    }
    if (key == "longopen") {
        card->longOpenAnswer = value == "1";
        return value == "0" || value == "1";
    }
    // A key that no branch knew ends here as false, which Plug reports as a bad option.
    return key == "version" && ParseVersion(value, card->version);
}

// Works on the first family's card content, which it dereferences without a test; DeviceCommand
// sends cards of the second family elsewhere.
bool ProvisionCommand(CKvSimBus& bus, CKvSimDevice& device, const std::vector<std::string>& w,
                      std::string* reply) {
    BlkSimProvisionTag p;
    if (!ProvisionWords(w, &p, reply)) {
        return false;
    }
    if (!Provision(*device.Card().FirstContent(), p, bus.StateDir() + "/" + w[1], reply)) {
        return false;
    }
    device.Persist();
    return true;
}

// Plugs a known device in again when only the port is given, and otherwise creates one. All words
// are parsed and the card is provisioned before bus.Create, so a refused option leaves the bus as
// it was.
bool Plug(CKvSimBus& bus, const std::vector<std::string>& w, std::string* reply) {
    BlkSimDeviceConfigTag config;
    config.port = w[1];
    // The bus number plus the offset is reported in one byte. With an offset of 100 the highest
    // bus accepted is 155.
    if (!ParsePortName(w[1], &config.bus, &config.ports) || config.bus > 255 - BusOffset()) {
        *reply = "bad port '" + w[1] + "' (bus-port.port..., e.g. 1-2.3; bus at most " +
                 std::to_string(255 - BusOffset()) + ")";
        return false;
    }
    // A port with no device yet goes on below and gets one made wholly of defaults.
    if (w.size() == 2 && bus.Find(w[1]) != nullptr) {
        return bus.Plug(w[1], reply);
    }
    // Looked for before the loop, as ParseOption has no family key and the second family takes
    // other options.
    if (std::find(w.begin(), w.end(), "family=2") != w.end()) {
        return Plug2(bus, config, w, reply);
    }
    config.vid = MakerIds().vid;
    config.pid = MakerIds().pidToken;
    BlkSimCardTag card = NewCard(RandomSerial());
    bool hidifsGiven = false;
    bool variantGiven = false;
    BlkSimProvisionTag provision;
    for (size_t i = 2; i < w.size(); ++i) {
        const size_t eq = w[i].find('=');
        // Without a '=' this is the whole word, which the test of eq further down refuses.
        const std::string key = w[i].substr(0, eq);
        bool known = false;
        const bool provisionOk = eq != std::string::npos &&
                                 ParseProvisionOption(key, w[i].substr(eq + 1), &provision, &known);
        if (known) {
            if (!provisionOk) {
                *reply = "bad option '" + w[i] + "'";
                return false;
            }
            continue;
        }
        if (eq == std::string::npos || !ParseOption(key, w[i].substr(eq + 1), &config, &card)) {
            *reply = "bad option '" + w[i] + "'";
            return false;
        }
        // Noted for after the loop: the defaults of both options depend on the final vid and pid,
        // which may come later in the line.
        hidifsGiven = hidifsGiven || key == "hidifs";
        variantGiven = variantGiven || key == "variant";
    }
    if (!variantGiven) {
        // With the maker's vid and pid=B006, for instance, this gives variant 2.
        config.variant = VariantOf(config.vid, config.pid);
    }
    if (!hidifsGiven && config.pid == MakerIds().pidComposite) {
        config.hidInterfaces = 2;
    }
    std::string provisioned;
    // Must come before the card is moved into the bus below; from then on this local is empty.
    if (ProvisionWanted(provision) &&
        !Provision(card, provision, bus.StateDir() + "/" + w[1], &provisioned)) {
        *reply = provisioned;
        return false;
    }
    // When either step fails its reason stays in the reply. On success the reply is replaced by
    // what provisioning had to say, which is nothing if none was asked for.
    if (!bus.Create(config, MakeFirstCard(std::move(card)), reply) || !bus.Plug(w[1], reply)) {
        return false;
    }
    *reply = provisioned;
    return true;
}

// Sets the tries left of one PIN or of the device key, leaving the maximum alone. TriesWords has
// checked the number of words, so w[3] exists in both forms.
bool Tries(CKvSimDevice& device, const std::vector<std::string>& w, std::string* reply) {
    bool deviceKey = false;
    unsigned long n = 0;
    if (!TriesWords(w, &deviceKey, &n, reply)) {
        return false;
    }
    BlkSimCardTag& card = *device.Card().FirstContent();
    BlkSimPinTag* pin = deviceKey ? &card.deviceKey : nullptr;
    for (BlkSimAppTag& app : card.apps) {
        // In "tries PORT device 3" the word w[3] is the count, so it must not be compared with
        // application names.
        if (!deviceKey && app.name == w[3]) {
            pin = w[2] == "user" ? &app.user : &app.admin;
        }
    }
    // TriesWords allows up to 15, but each PIN has its own maximum: where that is 10, a count of
    // 12 is refused here. The null test has to stay first.
    if (pin == nullptr || n > pin->maxTries) {
        *reply = pin == nullptr ? "no application " + w[3] : "more than the maximum tries";
        return false;
    }
    pin->remaining = static_cast<uint8_t>(n);
    device.Persist();
    return true;
}

// Without further words it describes the faults set, with "clear" it removes them, and otherwise
// it adds one.
bool Fault(CKvSimDevice& device, const std::vector<std::string>& w, std::string* reply) {
    if (w.size() == 2) {
        *reply = device.Faults().Describe();
        return true;
    }
    if (w.size() == 3 && w[2] == "clear") {
        device.Faults().Clear();
        return true;
    }
    // The command and the port are left out: "fault 1-2 busy 3 count=2" passes on "busy", "3" and
    // "count=2".
    return device.Faults().Add(std::vector<std::string>(w.begin() + 2, w.end()), reply);
}

bool Log(CKvSimDevice& device, const std::vector<std::string>& w, std::string* reply) {
    if (w.size() == 3 && w[2] == "clear") {
        device.ClearLog();
        return true;
    }
    *reply = device.LogText();
    return w.size() == 2;
}

// Commands on one existing device.
bool DeviceCommand(CKvSimBus& bus, const std::vector<std::string>& w, std::string* reply) {
    // Holding a shared pointer keeps the device alive until the command is done, whatever the bus
    // does with it.
    const std::shared_ptr<CKvSimDevice> device = bus.Find(w[1]);
    if (device == nullptr) {
        *reply = "no device at " + w[1];
        return false;
    }
    const std::string& cmd = w[0];
    if (cmd == "replug") {
        // A failed unplug ends the command with its own reason in the reply, and plug is not
        // tried.
        return bus.Unplug(w[1], reply) && bus.Plug(w[1], reply);
    }
    if (cmd == "reset" && w.size() == 2) {
        device->FactoryReset();
        return true;
    }
    if ((cmd == "finger" || cmd == "button") && w.size() == 3) {
        const bool known = cmd == "finger" ? w[2] == "ok" || w[2] == "fail" || w[2] == "timeout"
                                           : w[2] == "press" || w[2] == "refuse";
        if (!known) {
            *reply = "usage: finger PORT ok|fail|timeout | button PORT press|refuse";
            return false;
        }
        // The device gets the event as one text, such as "finger ok" or "button press".
        return device->UserEvent(cmd + " " + w[2], reply);
    }
    // The commands above go through calls that both families share. Provisioning and tries reach
    // into the card's content, which differs, so they need to know the family.
    const bool second = device->Card().Family() == 2;
    if (cmd == "provision") {
        return second ? Provision2Command(bus, *device, w, reply)
                      : ProvisionCommand(bus, *device, w, reply);
    }
    if (cmd == "expire" && w.size() == 2) {
        device->ExpireSessions();
        return true;
    }
    if (cmd == "stats" && w.size() == 2) {
        *reply = device->Stats();
        return true;
    }
    if (cmd == "tries") {
        return second ? Tries2(*device, w, reply) : Tries(*device, w, reply);
    }
    if (cmd == "fault") {
        return Fault(*device, w, reply);
    }
    if (cmd == "log") {
        return Log(*device, w, reply);
    }
    *reply = "bad command; try help";
    return false;
}

}  // namespace

// Runs one command line. The reply is cleared first, so a command with nothing to say answers with
// empty text; an empty line gets the help text too, but counts as failed.
bool RunControl(CKvSimBus& bus, const std::string& line, std::string* reply, bool* shutdown) {
    const std::vector<std::string> w = Words(line);
    reply->clear();
    if (w.empty() || w[0] == "help") {
        *reply = std::string(kHelp) + "timing costs in ms (cost=KIND:MS): " + DefaultCosts() + "\n";
        return !w.empty();
    }
    if (w[0] == "list" && w.size() == 1) {
        *reply = bus.List();
        return true;
    }
    if (w[0] == "timing" && w.size() == 2 && (w[1] == "on" || w[1] == "off")) {
        SetDaemonTiming(w[1] == "on");
        return true;
    }
    if (w[0] == "shutdown" && w.size() == 1) {
        *shutdown = true;
        return true;
    }
    // Everything from here on reads w[1], so a single word must stop here.
    if (w.size() < 2) {
        *reply = "bad command; try help";
        return false;
    }
    if (w[0] == "plug") {
        return Plug(bus, w, reply);
    }
    // Unplug or remove with extra words falls through to DeviceCommand, which knows neither and
    // refuses the line.
    if (w[0] == "unplug" && w.size() == 2) {
        return bus.Unplug(w[1], reply);
    }
    if (w[0] == "remove" && w.size() == 2) {
        return bus.Remove(w[1], reply);
    }
    return DeviceCommand(bus, w, reply);
}

}  // namespace KvSim
