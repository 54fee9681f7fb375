/*
 * Plays one USB device with a card in it. Request answers claims, kernel driver calls and
 * configuration at once, and passes transfers through Control or Bulk to link_, which runs card
 * commands through the callbacks set in the constructor. An outcome holds either a reply or a time
 * to wait for; in the second case parked_ keeps the rest of the work, and the caller asks Resume
 * until a reply comes. Each Attach starts a session, and requests from an earlier one get
 * LIBUSB_ERROR_NO_DEVICE. Persist follows changes to the card or to the attached state, so that
 * the saved text keeps up.
 */
#include "KvSimDevice.h"

#include <libusb.h>

#include <algorithm>
#include <sstream>

#include "KvSim2Links.h"
#include "KvSimCcidLink.h"
#include "KvSimHidLink.h"
#include "KvSimMakerIds.h"
#include "KvSimRecord.h"
#include "KvSimScsiLink.h"
#include "KvSimSizedLink.h"

namespace KvSim {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kFeatureReportType = 0x03;
constexpr uint8_t kHidSetReport = 0x09;
constexpr uint8_t kHidGetReport = 0x01;
// Bit 7 of a request type is its direction: 0xA1 is 0x21 with that bit set, the same class request
// to an interface but read instead of written.
constexpr uint8_t kTypeClassInterfaceOut = 0x21;
constexpr uint8_t kTypeClassInterfaceIn = 0xA1;
constexpr uint8_t kTypeStandardDeviceIn = 0x80;
constexpr uint16_t kLangEnglishUs = 0x0409;
constexpr uint16_t kBcdDevice = 0x0100;
constexpr char kManufacturerText[] = "vtoken";
constexpr char kProductText[] = "Virtual Token";

// The packet size is 64 throughout, the most that full speed allows for bulk and interrupt
// endpoints.
BlkSimEndpointTag Endpoint(uint8_t address, uint8_t attributes, uint8_t interval) {
    return {address, attributes, 64, interval};
}

// Derives the interfaces from the configuration at each call. Bit 7 of an endpoint address marks
// IN, so 0x01 is OUT and 0x82 is IN.
std::vector<BlkSimInterfaceTag> Interfaces(const BlkSimDeviceConfigTag& c) {
    constexpr uint8_t kBulk = LIBUSB_TRANSFER_TYPE_BULK;
    constexpr uint8_t kInterrupt = LIBUSB_TRANSFER_TYPE_INTERRUPT;
    std::vector<BlkSimInterfaceTag> out;
    if (c.family == 2 && c.cls == kClassVendor) {
        // The second family's bulk interface: vendor class, bulk OUT and IN.
        out.push_back(
            {0, kClassVendor, 0, 0, {Endpoint(0x01, kBulk, 0), Endpoint(0x82, kBulk, 0)}});
    } else if (c.cls == kClassHid) {
        // Two interfaces get the endpoints 0x81 and 0x82. Only interface 0 takes reports;
        // HidReport stalls the others.
        for (uint8_t i = 0; i < c.hidInterfaces; ++i) {
            out.push_back({i, kClassHid, 0, 0, {Endpoint(0x81 + i, kInterrupt, 1)}});
        }
    } else if (c.cls == kClassCcid) {
        out.push_back(
            {0,
             kClassCcid,
             0,
             0,
             {Endpoint(0x01, kBulk, 0), Endpoint(0x82, kBulk, 0), Endpoint(0x83, kInterrupt, 16)}});
    } else {
        // Mass storage: SCSI transparent command set, bulk-only transport.
        out.push_back({0, c.cls, 0x06, 0x50, {Endpoint(0x01, kBulk, 0), Endpoint(0x82, kBulk, 0)}});
    }
    return out;
}

// HID and mass-storage interfaces start owned by their kernel drivers, as on Linux.
bool HasKernelDriver(uint8_t cls) {
    return cls == kClassHid || cls == kClassMassStorage;
}

// Writes each character as a 16-bit unit, low byte first. The length byte counts the two header
// bytes too, so "ABC" gives 8, and it overflows beyond 126 characters; a serial= option of at most
// 32 characters stays well below that.
Bytes StringDescriptor(const std::string& text) {
    Bytes d = {static_cast<uint8_t>(2 + 2 * text.size()), LIBUSB_DT_STRING};
    for (char ch : text) {
        d.push_back(static_cast<uint8_t>(ch));
        d.push_back(0);
    }
    return d;
}

// An outcome that is complete already; its time is left empty, since it is read only when there is
// no reply.
BlkSimOutcomeTag Now(int rc, const Bytes& in = {}) {
    return {MakeReply(rc, in), {}};
}

// Chooses by family, then class, then variant. For mass storage the variant only matters when it
// is 2, and for a HID token of the first family when it is 1.
std::unique_ptr<CKvSimLink> MakeLink(const BlkSimDeviceConfigTag& c, BlkSimLinkEnvTag env) {
    if (c.family == 2) {
        if (c.cls == kClassHid) {
            return std::make_unique<CKvSim2HidLink>(std::move(env));
        }
        return std::make_unique<CKvSim2BulkLink>(std::move(env));
    }
    if (c.cls == kClassCcid) {
        return std::make_unique<CKvSimCcidLink>(std::move(env));
    }
    if (c.cls == kClassMassStorage) {
        return std::make_unique<CKvSimScsiLink>(std::move(env), c.variant == 2);
    }
    if (c.variant == 1) {
        return std::make_unique<CKvSimSizedLink>(std::move(env));
    }
    return std::make_unique<CKvSimHidLink>(std::move(env));
}

// Shared by all devices of the process. It is added only where a device describes itself; saved
// states and port names keep the number without it.
uint8_t g_busOffset = 0;

}  // namespace

void SetBusOffset(uint8_t offset) {
    g_busOffset = offset;
}

uint8_t BusOffset() {
    return g_busOffset;
}

// The two exact ids are tested before the vendor, so their results do not depend on the maker's
// ids. With the maker's vid, pid 0xB00A gives 5, 0x2105 gives 2 for its high byte 0x21, and 0x2205
// gives 1.
uint8_t VariantOf(uint16_t vid, uint16_t pid) {
    // The vid fills the upper half: 0x1234ABCD is vid 0x1234 with pid 0xABCD.
    const uint32_t id = static_cast<uint32_t>(vid) << 16 | pid;
    const uint8_t high = pid >> 8;
    if (id == 0x1234ABCD) {
        return 4;
    }
    if (id == 0) {
        return 6;
    }
    if (vid != MakerIds().vid) {
        return 1;
    }
    if (pid == 0xB00A || pid == 0xB00B) {
        return 5;
    }
    const bool packets = pid == 0xB006 || high == 0x21 || high == 0x31 || high == 0x51 ||
                         high == 0x61 || high == 0xC1 || high == 0xFD;
    return packets ? 2 : 1;
}

CKvSimDevice::CKvSimDevice(BlkSimDeviceConfigTag config, std::unique_ptr<CKvSimDeviceCard> card,
                           FnPersist persist)
    : config_(std::move(config)), persist_(std::move(persist)), card_(std::move(card)) {
    // The callbacks hold this and the address of faults_, so a device must stay where it was
    // built. The link is made last, when the card that the callbacks use is in place.
    BlkSimLinkEnvTag env;
    env.faults = &faults_;
    env.execute = [this](const Bytes& apdu) { return Execute(apdu); };
    env.reset = [this] { return PowerOn(); };
    env.pending = [this] { return card_->Pending(); };
    env.poll = [this] {
        std::optional<Bytes> answer = card_->Poll();
        if (answer) {
            // Answers fetched by polling do not pass through Execute, so they are logged here.
            log_.AddPoll(*answer);
        }
        return answer;
    };
    link_ = MakeLink(config_, std::move(env));
}

// Reads back what State wrote: one line for the device, then the card's lines. Any part that
// cannot be read gives nullptr. The attached flag goes to the caller, since Attach needs a session
// and an address that the text does not hold.
std::shared_ptr<CKvSimDevice> CKvSimDevice::FromState(const std::string& text, FnPersist persist,
                                                      bool* attached) {
    std::istringstream in(text);
    std::string line;
    CKvSimRecord head;
    if (!std::getline(in, line) || !CKvSimRecord::Parse(line, &head) || head.Kind() != "device") {
        return nullptr;
    }
    BlkSimDeviceConfigTag c;
    c.port = head.Word("port");
    c.bus = static_cast<uint8_t>(head.Num("bus", 0xFF));
    c.ports = head.Hex("ports");
    c.vid = static_cast<uint16_t>(head.Num("vid", 0xFFFF));
    c.pid = static_cast<uint16_t>(head.Num("pid", 0xFFFF));
    c.cls = static_cast<uint8_t>(head.Num("class", 0xFF));
    c.hidInterfaces = static_cast<uint8_t>(head.Num("hidifs", 8));
    // Fields added later read as their defaults from older state files.
    c.variant = head.Has("variant") ? static_cast<uint8_t>(head.Num("variant", 0xFF))
                                    : VariantOf(c.vid, c.pid);
    if (head.Has("timing") && !ParseTimingWord(head.Word("timing"), &c.timing)) {
        return nullptr;
    }
    // State leaves family and config out for the first family, so a missing field means 1 here.
    c.family = head.Has("family") ? static_cast<uint8_t>(head.Num("family", 2)) : 1;
    c.configuration = head.Has("config") ? static_cast<uint8_t>(head.Num("config", 1)) : 1;
    *attached = head.Num("attached", 1) != 0;
    std::vector<std::string> cardLines;
    while (std::getline(in, line)) {
        cardLines.push_back(line);
    }
    // Asked only now, after the last field of the head has been read.
    std::unique_ptr<CKvSimDeviceCard> card =
        head.Ok() ? LoadDeviceCard(c.family, cardLines) : nullptr;
    if (card == nullptr) {
        return nullptr;
    }
    auto device = std::make_shared<CKvSimDevice>(std::move(c), std::move(card), std::move(persist));
    // The device counts as saved in this form, so a Persist that finds the same text writes
    // nothing.
    device->saved_ = text;
    return device;
}

// Each name written here must be read under the same name in FromState, or the value is lost at
// the next start.
std::string CKvSimDevice::State() const {
    CKvSimRecord head("device");
    head.PutWord("port", config_.port).PutNum("bus", config_.bus).PutHex("ports", config_.ports);
    head.PutNum("vid", config_.vid).PutNum("pid", config_.pid).PutNum("class", config_.cls);
    head.PutNum("hidifs", config_.hidInterfaces).PutNum("attached", attached_);
    head.PutNum("variant", config_.variant).PutWord("timing", TimingWord(config_.timing));
    if (config_.family != 1) {
        head.PutNum("family", config_.family).PutNum("config", config_.configuration);
    }
    return head.Line() + '\n' + card_->Save();
}

// Most commands that may change the card (a PIN proof, above all) leave it as it was: the
// file is written only when the text differs.
void CKvSimDevice::Persist() {
    std::string state = State();
    // The saved text advances only when the write succeeded, so a failed one is tried again at the
    // next call.
    if (state != saved_ && persist_(config_.port, state)) {
        saved_ = std::move(state);
    }
}

// Starts a new session with no claims, the stored configuration and the kernel drivers back in
// place. Requests parked in the old session are left alone: Resume sees that the session differs
// and finishes them.
void CKvSimDevice::Attach(uint64_t session, uint8_t address) {
    attached_ = true;
    session_ = session;
    address_ = address;
    configuration_ = config_.configuration;
    claims_.clear();
    kernelDriver_.clear();
    for (const BlkSimInterfaceTag& i : Interfaces(config_)) {
        kernelDriver_[i.number] = HasKernelDriver(i.cls);
    }
    link_->Reset();
    card_->PowerOn();
    Persist();
}

// Waiting requests stay in parked_ so that each still gets its reply; the daemon resumes them
// after the control command.
void CKvSimDevice::Detach() {
    attached_ = false;
    claims_.clear();
    link_->Reset();
    card_->PowerOn();  // what the card keeps without power is all it has when it returns
    Persist();
}

BlkSimDeviceDescTag CKvSimDevice::Desc() const {
    BlkSimDeviceDescTag d;
    d.session = session_;
    // Plug refuses a bus number whose sum with the offset would not fit in this byte.
    d.bus = static_cast<uint8_t>(config_.bus + g_busOffset);
    d.address = address_;
    d.ports = config_.ports;
    d.vid = config_.vid;
    d.pid = config_.pid;
    d.bcdDevice = kBcdDevice;
    d.speed = LIBUSB_SPEED_FULL;
    d.interfaces = Interfaces(config_);
    return d;
}

std::string CKvSimDevice::Line() const {
    char cls[16];
    std::snprintf(cls, sizeof(cls), " class=%02X", config_.cls);
    return config_.port + " " + IdWords(config_.vid, config_.pid) + cls +
           " serial=" + card_->Serial() + " attached=" + (attached_ ? "1" : "0") +
           " address=" + std::to_string(address_) + " session=" + std::to_string(session_);
}

std::string CKvSimDevice::Stats() const {
    return "commands=" + std::to_string(link_->Commands()) +
           " interleaved=" + std::to_string(link_->Interleaved()) +
           " packets-out=" + std::to_string(packets_[0]) +
           " bytes-out=" + std::to_string(bytes_[0]) +
           " packets-in=" + std::to_string(packets_[1]) + " bytes-in=" + std::to_string(bytes_[1]);
}

void CKvSimDevice::FactoryReset() {
    card_->FactoryReset();
    Persist();
}

// Attach enters every interface in kernelDriver_, with false where no driver exists, so its keys
// are the list of interfaces. Indexing the map with an unknown number would add one, hence this
// test comes first in Claim and KernelDriver.
bool CKvSimDevice::HasInterface(uint8_t number) const {
    return kernelDriver_.count(number) != 0;
}

BlkSimOutcomeTag CKvSimDevice::Request(uint64_t handle, uint64_t session, const Bytes& request) {
    CKvSimReader r(request);
    const uint8_t type = r.U8();
    // A handle opened before a replug carries the old session number and is refused, even though a
    // device is back on the port.
    if (!attached_ || session != session_) {
        return Now(LIBUSB_ERROR_NO_DEVICE);
    }
    // Transfers may have to wait and build their own outcomes; the requests below need only a
    // result code.
    if (type == kControlTransfer) {
        return Control(handle, r);
    }
    if (type == kBulkTransfer) {
        return Bulk(handle, r);
    }
    int rc = LIBUSB_ERROR_NOT_SUPPORTED;
    switch (type) {
        case kClaim:
        case kRelease: {
            const uint8_t iface = r.U8();
            const bool flag = r.U8() != 0;
            rc = type == kClaim ? Claim(handle, iface, flag) : Release(handle, iface, flag);
            break;
        }
        case kKernelActive:
        case kKernelDetach:
        case kKernelAttach:
            rc = KernelDriver(type, r.U8());
            break;
        case kClearHalt: {
            const uint8_t ep = r.U8();
            rc = LIBUSB_ERROR_NOT_FOUND;
            // No halt state is kept: the call succeeds when one of the interfaces has the
            // endpoint, and does nothing more.
            for (const BlkSimInterfaceTag& i : Interfaces(config_)) {
                for (const BlkSimEndpointTag& e : i.endpoints) {
                    rc = e.address == ep ? LIBUSB_SUCCESS : rc;
                }
            }
            break;
        }
        case kGetConfig:
            // The configuration number itself is the result, 0 or 1.
            rc = configuration_;
            break;
        case kSetConfig:
            rc = SetConfig(handle, r.I32());
            break;
        case kResetDevice:
            // Claims, kernel drivers and the session all outlive this reset.
            link_->Reset();
            rc = LIBUSB_SUCCESS;
            break;
        default:
            break;
    }
    return Now(r.Ok() ? rc : LIBUSB_ERROR_INVALID_PARAM);
}

BlkSimOutcomeTag CKvSimDevice::Resume(uint64_t handle) {
    const auto it = parked_.find(handle);
    if (it == parked_.end()) {
        return Now(LIBUSB_ERROR_IO);  // nothing waits: the caller is out of step
    }
    const BlkParkedTag& parked = it->second;
    // The daemon also resumes requests early, after each control command. If the device is still
    // in the same session, the request just gets its old time again.
    if (attached_ && session_ == parked.session && Clock::now() < parked.until) {
        return {std::nullopt, parked.until};
    }
    // Moved out and erased before it runs, because it may park the same handle anew: a delayed
    // read that then waits for its packets does so, and would otherwise overwrite the function
    // being executed.
    const FnThen then = std::move(it->second.then);
    parked_.erase(it);
    return then();
}

// The connection of a handle whose request waits may end: the request goes with it.
void CKvSimDevice::CloseHandle(uint64_t handle) {
    parked_.erase(handle);
    for (auto it = claims_.begin(); it != claims_.end();) {
        it = it->second == handle ? claims_.erase(it) : std::next(it);
    }
}

// An interface that another handle claimed, or that a kernel driver holds, is busy.
int CKvSimDevice::Claim(uint64_t handle, uint8_t iface, bool detach) {
    if (!HasInterface(iface)) {
        return LIBUSB_ERROR_NOT_FOUND;
    }
    if (detach) {
        kernelDriver_[iface] = false;
    }
    const auto it = claims_.find(iface);
    // A second claim by the same handle succeeds and changes nothing.
    if (kernelDriver_[iface] || (it != claims_.end() && it->second != handle)) {
        return LIBUSB_ERROR_BUSY;
    }
    claims_[iface] = handle;
    return LIBUSB_SUCCESS;
}

// Only the handle that holds the claim can release it. With attach set, the kernel driver returns
// if the class has one; all interfaces of a device share one class, so the configured class
// decides.
int CKvSimDevice::Release(uint64_t handle, uint8_t iface, bool attach) {
    const auto it = claims_.find(iface);
    if (it == claims_.end() || it->second != handle) {
        return LIBUSB_ERROR_NOT_FOUND;
    }
    claims_.erase(it);
    if (attach) {
        kernelDriver_[iface] = HasKernelDriver(config_.cls);
    }
    return LIBUSB_SUCCESS;
}

// Asking whether a driver is active gives 1 or 0 as the result. Detaching needs an active driver,
// and attaching needs a class that has one and an interface that is neither claimed nor driven
// already.
int CKvSimDevice::KernelDriver(uint8_t type, uint8_t iface) {
    if (!HasInterface(iface)) {
        return LIBUSB_ERROR_NOT_FOUND;
    }
    bool& active = kernelDriver_[iface];
    if (type == kKernelActive) {
        return active ? 1 : 0;
    }
    if (type == kKernelDetach) {
        if (!active) {
            return LIBUSB_ERROR_NOT_FOUND;
        }
        active = false;
        return LIBUSB_SUCCESS;
    }
    if (!HasKernelDriver(config_.cls)) {
        return LIBUSB_ERROR_NOT_FOUND;
    }
    if (active || claims_.count(iface) != 0) {
        return LIBUSB_ERROR_BUSY;
    }
    active = true;
    return LIBUSB_SUCCESS;
}

// Both 0 and -1 unconfigure the device. Another handle's claim blocks the change, the caller's own
// does not. The new value lasts until the next Attach, which restores the stored one.
int CKvSimDevice::SetConfig(uint64_t handle, int32_t value) {
    if (value != 1 && value != 0 && value != -1) {
        return LIBUSB_ERROR_NOT_FOUND;
    }
    for (const auto& claim : claims_) {
        if (claim.second != handle) {
            return LIBUSB_ERROR_BUSY;
        }
    }
    configuration_ = value == 1 ? 1 : 0;
    return LIBUSB_SUCCESS;
}

BlkSimOutcomeTag CKvSimDevice::Control(uint64_t handle, CKvSimReader& r) {
    const uint8_t type = r.U8();
    const uint8_t request = r.U8();
    const uint16_t value = r.U16();
    const uint16_t index = r.U16();
    const uint16_t length = r.U16();
    const uint32_t timeout = r.U32();
    const Bytes out = r.Blob();
    if (!r.Ok()) {
        return Now(LIBUSB_ERROR_INVALID_PARAM);
    }
    if (type == kTypeStandardDeviceIn && request == LIBUSB_REQUEST_GET_DESCRIPTOR) {
        Bytes in;
        const int rc = Descriptor(value, &in);
        // A host may ask for only the start: of the 18 bytes of the device descriptor, a length of
        // 8 returns the first 8, and the result is 8.
        in.resize(std::min<size_t>(in.size(), length));
        return Now(rc < 0 ? rc : static_cast<int>(in.size()), in);
    }
    if (type == kTypeClassInterfaceOut || type == kTypeClassInterfaceIn) {
        return HidReport(handle, type, request, value, static_cast<uint8_t>(index), length, timeout,
                         out);
    }
    return Now(LIBUSB_ERROR_PIPE);  // the device stalls requests it does not know
}

// Serves the device descriptor and strings 0 to 3. Any other kind, a configuration descriptor
// included, is stalled.
int CKvSimDevice::Descriptor(uint16_t value, Bytes* in) {
    const uint8_t type = value >> 8;
    const uint8_t index = value & 0xFF;
    if (type == LIBUSB_DT_DEVICE) {
        // Numbers of two bytes go low byte first, so a vid of 0x1234 is sent as 34 12. The 1, 2
        // and 3 near the end are the string indexes of manufacturer, product and serial, which
        // must match the order of the texts below.
        const BlkSimDeviceDescTag d = Desc();
        *in = {LIBUSB_DT_DEVICE_SIZE,
               LIBUSB_DT_DEVICE,
               0x00,
               0x02,
               0,
               0,
               0,
               64,
               static_cast<uint8_t>(d.vid),
               static_cast<uint8_t>(d.vid >> 8),
               static_cast<uint8_t>(d.pid),
               static_cast<uint8_t>(d.pid >> 8),
               static_cast<uint8_t>(kBcdDevice),
               static_cast<uint8_t>(kBcdDevice >> 8),
               1,
               2,
               3,
               1};
        return LIBUSB_SUCCESS;
    }
    if (type != LIBUSB_DT_STRING || index > 3) {
        return LIBUSB_ERROR_PIPE;
    }
    // Index 0 is no text: it is answered with the list of languages, which holds US English alone.
    const std::string texts[] = {"", kManufacturerText, kProductText, card_->Serial()};
    *in = index == 0 ? Bytes{4, LIBUSB_DT_STRING, kLangEnglishUs & 0xFF, kLangEnglishUs >> 8}
                     : StringDescriptor(texts[index]);
    return LIBUSB_SUCCESS;
}

// True when nothing stands in the handle's way: no active kernel driver and no other handle's
// claim. An interface that nobody has claimed passes as well.
bool CKvSimDevice::Claimed(uint64_t handle, uint8_t iface) {
    const auto claim = claims_.find(iface);
    return !kernelDriver_[iface] && (claim == claims_.end() || claim->second == handle);
}

// Feature reports of the token's HID interface (the first one).
BlkSimOutcomeTag CKvSimDevice::HidReport(uint64_t handle, uint8_t type, uint8_t request,
                                         uint16_t value, uint8_t iface, uint16_t length,
                                         uint32_t timeout, const Bytes& out) {
    // The low byte of the value is the report's id and the high byte its type, so 0x0305 means
    // feature report 5.
    const uint8_t id = value & 0xFF;
    if (config_.cls != kClassHid || iface != 0 || value >> 8 != kFeatureReportType) {
        return Now(LIBUSB_ERROR_PIPE);
    }
    if (!Claimed(handle, iface)) {
        return Now(LIBUSB_ERROR_BUSY);
    }
    if (type == kTypeClassInterfaceOut && request == kHidSetReport) {
        return TransferOut(handle, link_->SetReport(handle, id, out), out.size());
    }
    if (type != kTypeClassInterfaceIn || request != kHidGetReport) {
        return Now(LIBUSB_ERROR_PIPE);
    }
    // The read may run later, after this call has returned, so it captures its arguments by value.
    return TransferIn(handle, timeout, length, [this, handle, id, length](Bytes* in) {
        return link_->GetReport(handle, id, length, in);
    });
}

// Bulk transfers of the CCID and mass-storage interfaces (interface 0: OUT 0x01, IN 0x82).
BlkSimOutcomeTag CKvSimDevice::Bulk(uint64_t handle, CKvSimReader& r) {
    const uint8_t endpoint = r.U8();
    const uint32_t length = r.U32();
    const uint32_t timeout = r.U32();
    const Bytes out = r.Blob();
    if (!r.Ok()) {
        return Now(LIBUSB_ERROR_INVALID_PARAM);
    }
    if (config_.cls == kClassHid || (endpoint != 0x01 && endpoint != 0x82)) {
        return Now(LIBUSB_ERROR_PIPE);  // interrupt endpoints carry nothing here
    }
    if (!Claimed(handle, 0)) {
        return Now(LIBUSB_ERROR_BUSY);
    }
    if (endpoint == 0x01) {
        // The link takes the data at once; under the timing model only the reply is held back.
        return TransferOut(handle, link_->BulkOut(handle, out), out.size());
    }
    return TransferIn(handle, timeout, length, [this, handle, length](Bytes* in) {
        return link_->BulkIn(handle, length, in);
    });
}

// Waits out the link's delay before reading. A delay of 3000 ms with a timeout of 1000 ms waits
// 1000 ms and ends in LIBUSB_ERROR_TIMEOUT without calling the read. A timeout of 0 means no
// limit, and a delay equal to the timeout counts as timed out.
BlkSimOutcomeTag CKvSimDevice::TransferIn(uint64_t handle, uint32_t timeout, size_t length,
                                          FnRead read) {
    const uint32_t delay = link_->TakeReadDelay();
    if (delay == 0) {
        return ReadNow(handle, length, read);
    }
    const bool timesOut = timeout != 0 && delay >= timeout;
    const uint64_t session = session_;
    return Park(handle, timesOut ? timeout : delay,
                [this, handle, session, timesOut, length, read = std::move(read)] {
                    // The wait may have ended because the device was unplugged, or it may be back
                    // in a new session; the read must not touch the link then.
                    if (!attached_ || session_ != session) {
                        return Now(LIBUSB_ERROR_NO_DEVICE);
                    }
                    return timesOut ? Now(LIBUSB_ERROR_TIMEOUT) : ReadNow(handle, length, read);
                });
}

BlkSimOutcomeTag CKvSimDevice::ReadNow(uint64_t handle, size_t length, const FnRead& read) {
    Bytes in;
    const int rc = read(&in);
    // Never hands over more than was asked for. Bytes that came along with an error are passed on
    // with it.
    in.resize(std::min(in.size(), length));
    if (rc < 0) {
        return Now(rc, in);
    }
    const size_t n = in.size();
    return Transferred(handle, true, n, MakeReply(static_cast<int>(n), in));
}

// A failed transfer is answered at once and adds nothing to the counters.
BlkSimOutcomeTag CKvSimDevice::TransferOut(uint64_t handle, int rc, size_t bytes) {
    return rc < 0 ? Now(rc) : Transferred(handle, false, bytes, MakeReply(rc));
}

BlkSimOutcomeTag CKvSimDevice::Transferred(uint64_t handle, bool in, size_t bytes, Bytes reply) {
    const uint32_t packets = PacketsOf(bytes);
    // Index 0 counts what goes out to the device and index 1 what comes in, as Stats prints them.
    packets_[in ? 1 : 0] += packets;
    bytes_[in ? 1 : 0] += bytes;
    if (!TimingOn(config_.timing)) {
        return {std::move(reply), {}};
    }
    // Three packets at 2 ms each hold the reply back for 6 ms.
    return Park(handle, packets * config_.timing.packetMs,
                [reply = std::move(reply)]() -> BlkSimOutcomeTag {
                    return {reply, {}};
                });
}

// An unplug ends the wait early (see Resume).
BlkSimOutcomeTag CKvSimDevice::Park(uint64_t handle, uint32_t ms, FnThen then) {
    if (ms == 0) {
        return then();
    }
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(ms);
    // There is one place per handle, and a second request would replace the first; the daemon
    // prevents that by reading no further message of a parked client. The session lets Resume
    // notice a replug.
    parked_[handle] = {session_, until, std::move(then)};
    return {std::nullopt, until};
}

// Runs one card command for the link and returns the answer with the time the work takes. Faults
// set by the control tool may replace the answer, change how it is split, or lengthen it.
BlkSimAnswerTimeTag CKvSimDevice::Execute(const Bytes& apdu) {
    BlkSimAnswerTimeTag out;
    Bytes& answer = out.answer;
    // The forced status word is the whole answer. The card never sees the command, so its state
    // does not change.
    if (const auto sw = faults_.Take(EnSimFault::kSw)) {
        PutBe16(answer, static_cast<uint16_t>(*sw));
    } else {
        BlkSimPiecesTag pieces;
        pieces.chain = faults_.Take(EnSimFault::kChain).value_or(0);
        pieces.a6 = faults_.Take(EnSimFault::kA6).value_or(0);
        BlkSimExecInfoTag info;
        answer = card_->Execute(apdu, pieces, &info);
        out.deferred = info.deferred;
        if (info.changed) {
            // Added before the working time is summed below, so that a command that changed the
            // card pays for the write.
            info.work.push_back(EnSimWork::kFlashWrite);
            Persist();
        }
        if (TimingOn(config_.timing)) {
            out.workMs = WorkMs(config_.timing, info.work);
        }
    }
    if (const auto extra = faults_.Take(EnSimFault::kOversize)) {
        // The filler goes in front of the last two bytes, so the status word stays at the end: 90
        // 00 with three extra bytes becomes EE EE EE 90 00.
        answer.insert(answer.end() - 2, *extra, 0xEE);
    }
    // Logged after the faults, so the log shows the answer as the link gets it. The card says
    // which bytes of the command, and whether the answer, are secret.
    log_.Add(apdu, card_->SecretBytes(apdu), answer, card_->SecretAnswer(apdu));
    return out;
}

bool CKvSimDevice::UserEvent(const std::string& what, std::string* error) {
    BlkSimExecInfoTag info;
    if (!card_->UserEvent(what, &info, error)) {
        return false;
    }
    if (info.changed) {
        Persist();
    }
    return true;
}

// The link's way to restart the card, logged as an answer without a command. Attach and Detach
// call the card directly, so their restarts do not appear in the log.
Bytes CKvSimDevice::PowerOn() {
    const Bytes atr = card_->PowerOn();
    log_.Add({}, {}, atr, false);
    return atr;
}

}  // namespace KvSim
