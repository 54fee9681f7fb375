/*
 * Runs driver builders against a simulated token and compares the commands in the token's log with
 * byte patterns. Open comes first: it plugs in token 1-2, keeps its slot in slot_ and takes the
 * lock that TearDown releases. PrepareApp, where needed, then creates and opens an application,
 * verifies the user PIN and creates a container, leaving the ids in app_ and cnt_. RunRows does
 * the comparing: for each row it clears the log, makes the call and matches each logged command.
 * The small byte helpers build inputs and patterns.
 */
#include "DriverSimFixture.h"

#include <cstring>
#include <sstream>

#include "KvSimApdus.h"
#include "driver/device/KvApduApp.h"
#include "driver/device/KvApduDevice.h"
#include "driver/device/KvApduPin.h"
#include "driver/file/KvApduFile.h"

namespace KvDrvSim {

std::string Hex(const Bytes& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Writes bytes the way Matches reads them, separated by spaces: {0x80, 0x0A} becomes "80 0A".
std::string Pat(const Bytes& bytes) {
    std::string out;
    for (uint8_t b : bytes) {
        out += (out.empty() ? "" : " ") + Hex({b});
    }
    return out;
}

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Only the low 16 bits survive: 0x12345 becomes 23 45.
Bytes Be16(uint32_t v) {
    return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

Bytes Be32(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

namespace {

std::string Upper(std::string s) {
    for (char& c : s) {
        // The cast matters because toupper is undefined for negative char values.
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    }
    return s;
}

// Whether a logged command (hex text, "**" for masked bytes) fits a pattern.
bool Matches(const std::string& logged, const std::string& pattern, std::string* why) {
    std::istringstream tokens(pattern);
    std::string token;
    size_t at = 0;
    while (tokens >> token) {
        // Accepts whatever is left of the command, including nothing.
        if (token == "...") {
            return true;
        }
        if (at + 2 > logged.size()) {
            *why = "command ends before byte " + std::to_string(at / 2);
            return false;
        }
        const std::string byte = Upper(logged.substr(at, 2));
        // The wildcard works from both sides: in the pattern for a byte the test does not care
        // about, in the log for a byte the token masked.
        if (token != "**" && byte != "**" && byte != Upper(token)) {
            *why = "byte " + std::to_string(at / 2) + " is " + byte + ", expected " + token;
            return false;
        }
        at += 2;
    }
    // Without a closing "..." the pattern has to cover the whole command: "80 22" does not match a
    // logged "80220000".
    if (at != logged.size()) {
        *why = "command has " + std::to_string(logged.size() / 2) + " bytes, expected " +
               std::to_string(at / 2);
        return false;
    }
    return true;
}

}  // namespace

void CDriverSimTest::Open(const std::string& options) {
    Ctl("plug 1-2 " + options);
    const std::vector<uint32_t> slots = InitAndRefresh();
    ASSERT_EQ(slots.size(), 1u);
    slot_ = slots[0];
    ASSERT_EQ(KvDevLock(slot_, -1), 0u);
}

void CDriverSimTest::TearDown() {
    // A zero slot_ means Open never found a token, so no lock is held. The unlock has to come
    // before the base class tears down the devices.
    if (slot_ != 0) {
        EXPECT_EQ(KvDevUnlock(slot_), 0u);
    }
    CDeviceTest::TearDown();
}

std::vector<std::string> CDriverSimTest::LoggedCommands() {
    std::istringstream lines(Ctl("log 1-2"));
    std::vector<std::string> commands;
    std::string line;
    while (std::getline(lines, line)) {
        const size_t arrow = line.find(" -> ");
        // The fingerprint polls fetch answers without sending a command.
        if (arrow != std::string::npos && line.compare(0, 6, "(poll)") != 0) {
            commands.push_back(line.substr(0, arrow));
        }
    }
    return commands;
}

void CDriverSimTest::RunRows(const std::vector<BlkCommandRowTag>& rows) {
    for (const BlkCommandRowTag& row : rows) {
        SCOPED_TRACE(row.name);
        Ctl("log 1-2 clear");
        const uint32_t rc = row.call();
        // Rows that only care about the commands sent use kAnyResult.
        if (row.expected != kAnyResult) {
            EXPECT_EQ(rc, row.expected) << std::hex << rc;
        }
        const std::vector<std::string> logged = LoggedCommands();
        EXPECT_EQ(logged.size(), row.sent.size());
        // Stops at the shorter list, so a wrong number of commands still gets a byte comparison
        // for those that exist.
        for (size_t i = 0; i < logged.size() && i < row.sent.size(); ++i) {
            std::string why;
            EXPECT_TRUE(Matches(logged[i], row.sent[i], &why))
                << "command " << i << ": " << why << "\n  sent " << logged[i];
        }
        // Runs after the log has been read, so a check may send commands of its own without
        // disturbing its row.
        if (row.check) {
            row.check();
        }
    }
}

uint32_t CDriverSimTest::VerifyUser() {
    KvSim::Apdu::Challenge8 challenge;
    // The PIN block depends on a fresh challenge from the token, so this has to come right before
    // the verification. The direct variant is used to fetch it.
    uint32_t rc = KvApduGenRandomDirect(slot_, challenge.data(), 8);
    if (rc != 0) {
        return rc;
    }
    const Bytes apdu = KvSim::Apdu::Verify(static_cast<uint16_t>(app_), 1, kUserPin, challenge);
    // Only the 16-byte PIN block, which starts at byte 9 of the simulator's ready-made command, is
    // passed on; the builder adds its own header.
    return KvApduVerifyPinPlain(slot_, app_, KV_PIN_USER, apdu.data() + 9, 16);
}

void CDriverSimTest::PrepareApp() {
    BlkTokenAppRecordTag record = {};
    std::strcpy(record.name, "APP");
    ASSERT_EQ(KvTokAppRecordSetPin(record.adminPin, reinterpret_cast<const uint8_t*>(kAdminPin),
                                   std::strlen(kAdminPin)),
              0u);
    ASSERT_EQ(KvTokAppRecordSetPin(record.userPin, reinterpret_cast<const uint8_t*>(kUserPin),
                                   std::strlen(kUserPin)),
              0u);
    record.adminTries = 10;
    record.userTries = 10;
    record.createRights = 0xFF;
    ASSERT_EQ(KvApduAppCreate(slot_, &record), 0u);
    BlkTokenAppOpenTag open;
    ASSERT_EQ(KvApduAppOpen(slot_, reinterpret_cast<const uint8_t*>("APP"), 3, &open), 0u);
    // Set before VerifyUser, which reads app_ both for the block and for the command.
    app_ = open.appId;
    // The user PIN is verified before the container is created, so the creation runs with user
    // rights.
    ASSERT_EQ(VerifyUser(), 0u);
    ASSERT_EQ(KvApduCntCreate(slot_, app_, reinterpret_cast<const uint8_t*>("C1"), 2, &cnt_), 0u);
}

}  // namespace KvDrvSim
