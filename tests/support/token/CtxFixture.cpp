#include "CtxFixture.h"

#include <unistd.h>

#include <cctype>
#include <random>
#include <sstream>

#include "KvSimApdus.h"
#include "driver/apdu/KvApdu.h"
#include "driver/ctx/app/KvTokAppEntries.h"
#include "driver/device/KvApduDevice.h"

// The edition's transport and serial text stand in for the edition hooks this build leaves
// empty: the plain path, and the serial as the token reports it.
uint32_t KvTokTransmit(uint32_t device, const uint8_t* command, uint32_t length, uint8_t* answer,
                       uint32_t* answerLen) {
    return KvTokTransmitDirect(device, command, length, answer, answerLen);
}

uint32_t KvTokCacheSerialText(uint32_t device, char* text33, uint32_t* length) {
    BlkTokenDevInfoTag info;
    const uint32_t rc = KvTokCopyDevInfo(device, reinterpret_cast<uint8_t*>(&info));
    if (rc != 0) {
        return rc;
    }
    *length = static_cast<uint32_t>(strnlen(info.serial, 32));
    memcpy(text33, info.serial, *length);
    return 0;
}

namespace KvCtxTest {

void CCtxTest::SetUp() {
    CDeviceTest::SetUp();
    std::random_device rd;
    std::ostringstream serial;
    serial << "CTX" << std::hex << rd() << rd();
    serial_ = serial.str();
    Ctl(std::string("plug ") + kPort + " serial=" + serial_);
}

std::vector<std::string> CCtxTest::TakeLog() {
    std::istringstream text(Ctl(std::string("log ") + kPort));
    Ctl(std::string("log ") + kPort + " clear");
    std::vector<std::string> apdus;
    std::string line;
    while (std::getline(text, line)) {
        if (line.size() >= 4) {
            std::string head = line.substr(0, 2) + " " + line.substr(2, 2);
            for (char& c : head) {
                c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
            }
            apdus.push_back(head);
        }
    }
    return apdus;
}

uint32_t Attach(const KvDevConfig& config) {
    const uint32_t slot = KvDevTest::InitOneSlot(config);
    if (slot == 0 || Locked(slot, [&] { return KvTokCtxOpen(slot); }) != 0) {
        return 0;
    }
    return slot;
}

BlkTokenCtxTag* Ctx(uint32_t slot) {
    BlkTokenCtxTag* ctx = nullptr;
    return KvTokGetCtx(slot, &ctx) == 0 ? ctx : nullptr;
}

namespace {

template <typename Build>
uint32_t WithChallenge(uint32_t slot, Build build) {
    return Locked(slot, [&] {
        uint8_t answer[KV_APDU_BUFFER];
        uint32_t length = sizeof(answer);
        const KvSim::Bytes random = KvSim::Apdu::Random(8);
        uint32_t rc = KvDevTransmit(slot, 0, random.data(), static_cast<uint32_t>(random.size()),
                                    answer, &length);
        if (rc != 0 || length != 8) {
            return rc != 0 ? rc : KV_ERR_INVALID_DATA;
        }
        KvSim::Apdu::Challenge8 challenge;
        std::copy(answer, answer + 8, challenge.begin());
        const KvSim::Bytes command = build(challenge);
        length = sizeof(answer);
        return KvDevTransmit(slot, 0, command.data(), static_cast<uint32_t>(command.size()), answer,
                             &length);
    });
}

}  // namespace

uint32_t VerifyUserPin(uint32_t slot, uint16_t appId, const std::string& pin) {
    return WithChallenge(slot, [&](const KvSim::Apdu::Challenge8& c) {
        return KvSim::Apdu::Verify(appId, 1, pin, c);
    });
}

uint32_t ChangeUserPin(uint32_t slot, uint16_t appId, const std::string& oldPin,
                       const std::string& newPin) {
    return WithChallenge(slot, [&](const KvSim::Apdu::Challenge8& c) {
        return KvSim::Apdu::Change(appId, 1, oldPin, newPin, c);
    });
}

uint32_t CreateApp(uint32_t slot, const std::string& name, uint32_t* session) {
    uint32_t appId = 0;
    uint32_t rc = Locked(slot, [&] {
        uint32_t r = KvTokAppCreate(slot, name.c_str(), reinterpret_cast<const uint8_t*>(kAdminPin),
                                    static_cast<uint32_t>(strlen(kAdminPin)), 10,
                                    reinterpret_cast<const uint8_t*>(kUserPin),
                                    static_cast<uint32_t>(strlen(kUserPin)), 10, 0xFF, session);
        return r != 0 ? r : KvTokAppGetId(slot, *session, &appId);
    });
    return rc != 0 ? rc : VerifyUserPin(slot, static_cast<uint16_t>(appId), kUserPin);
}

CGate::CGate() {
    if (pipe(fds_) != 0) {
        ADD_FAILURE() << "pipe";
    }
}

CGate::~CGate() {
    for (int fd : fds_) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

void CGate::Open(const std::string& word) {
    const std::string line = word + "\n";
    const ssize_t n = write(fds_[1], line.data(), line.size());
    (void)n;
}

bool CGate::Wait(std::string* word, int timeoutMs) {
    // One byte at a time: what follows the line is the next Wait's, perhaps in another process.
    const kvtest::CWait wait("the gate's opening", timeoutMs);
    std::string line;
    for (char c = 0; kvtest::WaitReadable(fds_[0], wait) && read(fds_[0], &c, 1) == 1;) {
        if (c == '\n') {
            if (word != nullptr) {
                *word = line;
            }
            return wait.Done();
        }
        line += c;
    }
    return false;
}

}  // namespace KvCtxTest
