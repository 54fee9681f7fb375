#pragma once
// The card of the first token family: one APDU in, its answer out. The commands live in
// groups (device, applications, PINs, files, containers), each in its own file and each
// registering its handlers in the command table; the tagged 80 33 commands are registered by
// tag the same way.

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "KvSimApdu.h"
#include "KvSimCardState.h"

namespace KvSim {

using Challenge = std::array<uint8_t, 8>;

// Work of the card that takes a real token noticeable time (the timing model prices each).
enum class EnSimWork : uint8_t {
    kRsa1024,  // private-key operation
    kRsa2048,
    kRsa4096,
    kRsaGen1024,
    kRsaGen2048,
    kRsaGen4096,
    kSm2Sign,
    kSm2Decrypt,
    kSm2Gen,
    kSm2Agree,
    kFlashWrite,  // a change of the card's content
    kCount
};

// How the card cuts long answers (0: not at all): into 61xx pieces fetched with GET
// RESPONSE, or into 6AA6 pieces fetched with 00 A6.
struct BlkSimPiecesTag {
    size_t chain = 0;
    size_t a6 = 0;
};

// What executing a command did besides answering.
struct BlkSimExecInfoTag {
    bool changed = false;  // the content changed and must be saved
    std::vector<EnSimWork> work;
    bool deferred = false;  // no answer yet: it comes through Poll()
};

// Rights words of applications and files.
constexpr uint32_t kRightsAdmin = 0x01;
constexpr uint32_t kRightsUser = 0x10;
constexpr uint32_t kRightsAnyone = 0xFF;

// An operation the card goes on with after answering its command (an enrolment or a
// verification waiting for a finger), or a command waiting for the device's button. Its
// answers come one by one to the host's polls as the user acts.
struct BlkSimPendingTag {
    enum EnKind : uint8_t { kEnrol, kVerify, kButton } kind = kVerify;
    uint16_t app = 0;
    uint8_t type = 1;  // 1 user, 0 administrator
    uint8_t index = 0;
    Bytes alias;
    bool release = false;  // a verification that releases the credential
    int touches = 0;
    Bytes command;  // kButton: the command, run when the button is pressed
    std::optional<std::array<uint8_t, 8>> challenge;
    std::deque<Bytes> answers;  // ready for the host's polls
    bool done = false;          // nothing comes after the answers queued
};

// What a command handler works on.
class CKvSimCardCtx {
public:
    CKvSimCardCtx(BlkSimCardTag& card, BlkSimLiveTag& live) : card(card), live(live) {}
    BlkSimAppTag* FindApp(const std::string& name);
    // The open application with this id, or null.
    BlkSimAppTag* OpenApp(uint16_t id);
    BlkSimAppSessionTag& Session(const BlkSimAppTag& app) { return live.open[app.id]; }
    bool HasRights(const BlkSimAppTag& app, uint32_t rights);
    uint32_t FreeSpace() const;

    BlkSimCardTag& card;
    BlkSimLiveTag& live;
    std::optional<Challenge> challenge;  // given out by the command just before, if any
    std::optional<Challenge> issued;     // given out by this command
    Bytes random;                        // the random answer of the command just before
    Bytes issuedRandom;                  // the random answer of this command
    // The card's running operation, if any. A handler that keeps or starts one sets
    // keepPending; any other command ends it.
    std::optional<BlkSimPendingTag> pending;
    bool keepPending = false;
    bool changed = false;         // the content changed and must be saved
    std::vector<EnSimWork> work;  // priced by the timing model
};

struct BlkSimResponseTag {
    Bytes data;
    uint16_t sw = kSwOk;
};

using FnKvSimCommand = void (*)(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu,
                                BlkSimResponseTag& rsp);
// A tagged command receives the value that follows its tag and tag length.
using FnKvSimTagged = void (*)(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, const Bytes& value,
                               BlkSimResponseTag& rsp);

class CKvSimCommandTable {
public:
    void Add(uint8_t cla, uint8_t ins, FnKvSimCommand fn) { commands_[cla << 8 | ins] = fn; }
    // lengthBytes: the width of the tag length field, 1 or 2.
    void AddTagged(uint8_t tag, uint8_t lengthBytes, FnKvSimTagged fn) {
        tagged_[tag] = {lengthBytes, fn};
    }
    void Run(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) const;

private:
    void RunTagged(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) const;
    std::map<int, FnKvSimCommand> commands_;
    std::map<uint8_t, std::pair<uint8_t, FnKvSimTagged>> tagged_;
};

void AddDeviceCommands(CKvSimCommandTable& table);
void AddAppCommands(CKvSimCommandTable& table);
void AddPinCommands(CKvSimCommandTable& table);
void AddFileCommands(CKvSimCommandTable& table);
void AddContainerCommands(CKvSimCommandTable& table);
void AddKeyCommands(CKvSimCommandTable& table);
void AddEnvelopeCommands(CKvSimCommandTable& table);
void AddSessionKeyCommands(CKvSimCommandTable& table);
void AddEngineCommands(CKvSimCommandTable& table);
void AddAgreementCommands(CKvSimCommandTable& table);
void AddTaggedCommands(CKvSimCommandTable& table);
void AddAuthCommands(CKvSimCommandTable& table);
void AddFingerprintCommands(CKvSimCommandTable& table);

// The fingerprint side of a user event on a pending enrolment or verification: queues the
// answers it gives.
void FingerEvent(CKvSimCardCtx& ctx, BlkSimPendingTag& op, const std::string& result);
// True for the commands that wait for the device's button when the card has one.
bool NeedsButton(const BlkSimApduTag& apdu);

class CKvSimCard {
public:
    explicit CKvSimCard(BlkSimCardTag content) : content_(std::move(content)) {}
    // Runs one command (ENVELOPE pieces are gathered and run as one command when the empty
    // ENVELOPE comes). Long answers are cut into pieces as pieces says.
    Bytes Execute(const Bytes& apdu, const BlkSimPiecesTag& pieces, BlkSimExecInfoTag* info);
    // Power on: everything volatile is forgotten; returns the answer to reset.
    Bytes PowerOn();
    // Drops the secure-channel sessions, as if they had expired.
    void ExpireSessions();
    // A pending operation whose answers are not all taken yet.
    bool Pending() const;
    // Its next answer, or nothing while it waits for the user.
    std::optional<Bytes> Poll();
    // The user acts: "finger ok|fail|timeout", "button press|refuse"; false with the reason
    // when nothing waits for that.
    bool UserEvent(const std::string& what, BlkSimExecInfoTag* info, std::string* error);
    const BlkSimCardTag& Content() const { return content_; }
    BlkSimCardTag& MutableContent() { return content_; }

private:
    // One command as the command table runs it, with the secure channel around it.
    BlkSimResponseTag Run(const BlkSimApduTag& apdu, BlkSimExecInfoTag* info);
    Bytes Cut(Bytes data, uint16_t sw, const BlkSimPiecesTag& pieces);
    Bytes NextPiece(const BlkSimApduTag& apdu);
    BlkSimCardTag content_;
    BlkSimLiveTag live_;
    std::optional<Challenge> challenge_;
    std::optional<Bytes> random_;  // the last random answer, for the command after it
    std::optional<BlkSimPendingTag> operation_;
    Bytes envelope_;  // ENVELOPE pieces gathered so far
    Bytes pending_;   // rest of a cut answer
    uint16_t pendingSw_ = kSwOk;
    size_t pendingLimit_ = 0;  // size of its pieces
    bool pendingA6_ = false;   // fetched with 00 A6 (else GET RESPONSE)
};

// Marks the bytes of a command that carry a secret in plain, so that logs can leave them out:
// the PINs of an application creation record, the key blob of a plain key-pair import, a
// plain device-authentication key, and the data of ENVELOPE pieces (which may be any of these).
std::vector<bool> SecretBytes(const Bytes& apdu);
void MarkKeySecrets(const BlkSimApduTag& apdu, std::vector<bool>& secret);
// True when the answer data of the command may carry a secret (private-key operations, the
// fingerprint credential): logs show only its status word.
bool SecretAnswer(const Bytes& apdu);

// The open application and container that the data's app and cnt name; null after failing
// the answer (6700 short data, 6A88 application not open, 6A82 no such container).
BlkSimContainerTag* ContainerOf(CKvSimCardCtx& ctx, CKvSimReader& in, BlkSimAppTag** app,
                                BlkSimResponseTag& rsp);
// The same for a command that needs the user PIN (6982 when it is not verified).
BlkSimContainerTag* UserContainer(CKvSimCardCtx& ctx, CKvSimReader& in, BlkSimResponseTag& rsp);
// False after failing the answer with 6982 when the user PIN is not verified.
bool UserVerified(CKvSimCardCtx& ctx, const BlkSimAppTag& app, BlkSimResponseTag& rsp);
// Bits of a key pair's modulus or curve (0 without a key).
size_t KeyBits(const BlkSimKeyPairTag& key);

// Answer helpers for handlers.
void Fail(BlkSimResponseTag& rsp, uint16_t sw);
// Wrong PIN proof: one try less; 63Cx with the tries left.
void CountFailure(BlkSimPinTag& pin, BlkSimResponseTag& rsp);

}  // namespace KvSim
