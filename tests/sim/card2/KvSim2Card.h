#pragma once
// The card of the second token family: one APDU in, its answer out. The commands live in
// groups (files and device, authentication and PINs, RSA, SM2, symmetric ciphers), each in its
// own file registering its handlers in the command table. Answers longer than the command's
// Le (or any answer data of a command without Le) are announced with 61xx and fetched with
// GET RESPONSE.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "KvSim2CardState.h"
#include "KvSimApdu.h"
#include "KvSimCard.h"

namespace KvSim {

// Status words of the second card (the choices are listed in tests/sim/README.md).
enum EnSim2Sw : uint16_t {
    kSw2Ok = 0x9000,
    kSw2More = 0x6100,  // | bytes waiting for GET RESPONSE
    kSw2EndOfFile = 0x6282,
    kSw2NoMatch = 0x6300,  // a directory cryptogram or a signature that does not verify
    kSw2Tries = 0x63C0,    // | tries left
    kSw2Length = 0x6700,
    kSw2FileType = 0x6981,  // the current EF is not of the kind the command works on
    kSw2Security = 0x6982,
    kSw2Blocked = 0x6983,
    kSw2Conditions = 0x6985,
    kSw2NoEf = 0x6986,
    kSw2Data = 0x6A80,
    kSw2Unsupported = 0x6A81,
    kSw2NotFound = 0x6A82,
    kSw2NoSpace = 0x6A84,
    kSw2P1P2 = 0x6A86,
    kSw2NoKey = 0x6A88,
    kSw2Exists = 0x6A89,
    kSw2Offset = 0x6B00,
    kSw2Ins = 0x6D00,
    kSw2Cla = 0x6E00,
};

// Class bytes of the card's commands.
constexpr uint8_t kSim2ClaIso = 0x00;
constexpr uint8_t kSim2ClaVendor = 0x80;
// P1 and P2 of the RSA and SM2 key commands: a temporary key, the low byte of a key file's id,
// the key of the selected file.
constexpr uint8_t kSim2KeyTemporary = 0x80;
constexpr uint8_t kSim2KeyFileBits = 0x3F;
constexpr uint8_t kSim2KeyWithSelected = 0x40;

using Challenge8 = std::array<uint8_t, 8>;

// What a command handler works on.
class CKvSim2Ctx {
public:
    CKvSim2Ctx(BlkSim2CardTag& card, BlkSim2LiveTag& live) : card(card), live(live) {}
    BlkSim2FileTag& Df();
    // The current EF (a file of the current DF or a temporary key file), or null.
    BlkSim2FileTag* Ef();
    bool IsTemp(const BlkSim2FileTag* f) const;
    // Makes a DF current: authentications of DFs that are not on its path end.
    void EnterDf(const Sim2Path& path);
    // The current DF or one above it was authenticated with its key 0 / has its user PIN
    // verified.
    bool DirAuthorized() const;
    bool UserVerified() const;
    // Key files of the container kind need the user PIN; temporary ones nothing.
    bool MayUse(const BlkSim2FileTag& keyFile) const;

    BlkSim2CardTag& card;
    BlkSim2LiveTag& live;
    std::optional<Challenge8> challenge;  // given out by the command just before, if any
    std::optional<Challenge8> issued;     // given out by this command
    bool changed = false;                 // the content changed and must be saved
    std::vector<EnSimWork> work;          // priced by the timing model
};

using FnKvSim2Command = void (*)(CKvSim2Ctx& ctx, const BlkSimApduTag& apdu,
                                 BlkSimResponseTag& rsp);

class CKvSim2Commands {
public:
    void Add(uint8_t cla, uint8_t ins, FnKvSim2Command fn) { commands_[cla << 8 | ins] = fn; }
    void Run(CKvSim2Ctx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) const;

private:
    std::map<int, FnKvSim2Command> commands_;
};

void AddFile2Commands(CKvSim2Commands& table);
void AddAuth2Commands(CKvSim2Commands& table);
void AddRsa2Commands(CKvSim2Commands& table);
void AddSm22Commands(CKvSim2Commands& table);
void AddSym2Commands(CKvSim2Commands& table);

// Helpers of the handlers.
void Fail2(BlkSimResponseTag& rsp, uint16_t sw);
// A wrong proof: one try less; 63Cx with the tries left (6983 once none are left).
void CountFailure2(BlkSim2TriesTag& tries, BlkSimResponseTag& rsp);
// The current EF when it is of one of the kinds, else null after failing the answer (6986 no
// current EF, 6981 another kind).
BlkSim2FileTag* EfOfKind(CKvSim2Ctx& ctx, uint8_t kind, uint8_t otherKind, BlkSimResponseTag& rsp);
// A key file of the current DF by the low byte of its id, of that kind; null after failing
// the answer (6A82, 6981).
BlkSim2FileTag* KeyFileByLowByte(CKvSim2Ctx& ctx, uint8_t low, uint8_t kind,
                                 BlkSimResponseTag& rsp);
// False after failing the answer with 6982 when the key file needs the user PIN.
bool MayUseKey(CKvSim2Ctx& ctx, const BlkSim2FileTag& keyFile, BlkSimResponseTag& rsp);

class CKvSim2Card {
public:
    explicit CKvSim2Card(BlkSim2CardTag content);
    // Runs one command. A chain limit (the chain fault) holds back answers longer than it.
    Bytes Execute(const Bytes& apdu, size_t chainLimit, BlkSimExecInfoTag* info);
    // Power on: everything volatile is forgotten.
    void PowerOn();
    const BlkSim2CardTag& Content() const { return content_; }
    BlkSim2CardTag& MutableContent() { return content_; }

private:
    Bytes Hold(Bytes data, uint16_t sw, size_t limit);
    Bytes GetResponse(const BlkSimApduTag& apdu);
    BlkSim2CardTag content_;
    BlkSim2LiveTag live_;
};

// The serial record of the card: the text "vtoken", NUL, the serial number (u32
// little-endian), zeros to 13 bytes.
Bytes SerialRecord2(const BlkSim2CardTag& card);
// The serial text a host derives from it: the last eight digits of the number.
std::string SerialText2(uint32_t serial);

// Marks the bytes of a command that carry a secret in plain (PIN values, key values, private
// key parts, the key of a cipher command, the temporary private key of the agreement), and
// tells whether its answer may carry one (private key parts, decryptions, agreed keys).
std::vector<bool> SecretBytes2(const Bytes& apdu);
bool SecretAnswer2(const Bytes& apdu);

}  // namespace KvSim
