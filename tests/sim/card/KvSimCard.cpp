#include "KvSimCard.h"

#include <algorithm>

#include "KvSimSecure.h"

namespace KvSim {

namespace {

constexpr uint8_t kClaIso = 0x00;
constexpr uint8_t kInsGetResponse = 0xC0;
constexpr uint8_t kInsEnvelope = 0xC2;
constexpr uint8_t kInsNextPiece = 0xA6;
constexpr uint16_t kSwMorePieces = 0x6AA6;
// The longest command the card gathers from ENVELOPE pieces.
constexpr size_t kEnvelopeMax = 7 + 0xFFFF + 2;
constexpr uint8_t kInsTagged = 0x33;
constexpr uint8_t kClaVendor = 0x80;

// Historical bytes "VTOKEN" behind a minimal ATR.
const Bytes kAnswerToReset = {0x3B, 0x86, 0x80, 0x01, 'V', 'T', 'O', 'K', 'E', 'N'};

const CKvSimCommandTable& Commands() {
    static const CKvSimCommandTable table = [] {
        CKvSimCommandTable t;
        AddDeviceCommands(t);
        AddAppCommands(t);
        AddPinCommands(t);
        AddFileCommands(t);
        AddContainerCommands(t);
        AddKeyCommands(t);
        AddEnvelopeCommands(t);
        AddSessionKeyCommands(t);
        AddEngineCommands(t);
        AddTaggedCommands(t);
        AddAuthCommands(t);
        AddFingerprintCommands(t);
        AddAgreementCommands(t);
        return t;
    }();
    return table;
}

Bytes WithSw(Bytes data, uint16_t sw) {
    PutBe16(data, sw);
    return data;
}

}  // namespace

BlkSimAppTag* CKvSimCardCtx::FindApp(const std::string& name) {
    for (BlkSimAppTag& app : card.apps) {
        if (app.name == name) {
            return &app;
        }
    }
    return nullptr;
}

BlkSimAppTag* CKvSimCardCtx::OpenApp(uint16_t id) {
    if (live.open.count(id) == 0) {
        return nullptr;
    }
    for (BlkSimAppTag& app : card.apps) {
        if (app.id == id) {
            return &app;
        }
    }
    return nullptr;
}

bool CKvSimCardCtx::HasRights(const BlkSimAppTag& app, uint32_t rights) {
    const BlkSimAppSessionTag& s = Session(app);
    return rights == kRightsAnyone || ((rights & kRightsAdmin) != 0 && s.adminOk) ||
           ((rights & kRightsUser) != 0 && s.userOk);
}

uint32_t CKvSimCardCtx::FreeSpace() const {
    const uint32_t used = UsedSpace(card);
    return used < card.totalSpace ? card.totalSpace - used : 0;
}

void CKvSimCommandTable::Run(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu,
                             BlkSimResponseTag& rsp) const {
    if (apdu.cla == kClaVendor && apdu.ins == kInsTagged) {
        RunTagged(ctx, apdu, rsp);
        return;
    }
    const auto it = commands_.find(apdu.cla << 8 | apdu.ins);
    if (it != commands_.end()) {
        it->second(ctx, apdu, rsp);
        return;
    }
    const bool knownIns = std::any_of(commands_.begin(), commands_.end(),
                                      [&](const auto& c) { return (c.first & 0xFF) == apdu.ins; });
    Fail(rsp, knownIns ? kSwUnknownCla : kSwUnknownIns);
}

// 80 33 00 00: tag, tag length (one or two bytes by tag), value.
void CKvSimCommandTable::RunTagged(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu,
                                   BlkSimResponseTag& rsp) const {
    if (apdu.p1 != 0 || apdu.p2 != 0) {
        Fail(rsp, kSwWrongP1P2);
        return;
    }
    CKvSimReader in(apdu.data);
    const auto it = tagged_.find(in.U8());
    if (!in.Ok()) {
        Fail(rsp, kSwWrongLength);
        return;
    }
    if (it == tagged_.end()) {
        Fail(rsp, kSwNotSupported);
        return;
    }
    const size_t length = it->second.first == 1 ? in.U8() : in.Be16();
    const Bytes value = in.Take(length);
    if (!in.Done()) {
        Fail(rsp, kSwWrongLength);
        return;
    }
    it->second.second(ctx, apdu, value, rsp);
}

void Fail(BlkSimResponseTag& rsp, uint16_t sw) {
    rsp.data.clear();
    rsp.sw = sw;
}

void CountFailure(BlkSimPinTag& pin, BlkSimResponseTag& rsp) {
    if (pin.remaining > 0) {
        --pin.remaining;
    }
    Fail(rsp, static_cast<uint16_t>(kSwWrongPin | pin.remaining));
}

Bytes CKvSimCard::Execute(const Bytes& raw, const BlkSimPiecesTag& pieces,
                          BlkSimExecInfoTag* info) {
    *info = BlkSimExecInfoTag{};
    BlkSimApduTag apdu;
    const bool parsed = ParseApdu(raw, &apdu) || ParseLengthInP2(raw, &apdu);
    const bool fetch = apdu.ins == (pendingA6_ ? kInsNextPiece : kInsGetResponse);
    if (parsed && apdu.cla == kClaIso && fetch && !pending_.empty()) {
        return NextPiece(apdu);
    }
    if (parsed && apdu.cla == kClaIso && apdu.ins == kInsGetResponse) {
        return WithSw({}, kSwConditions);
    }
    // Any other command ends a cut answer.
    pending_.clear();
    if (parsed && apdu.cla == kClaIso && apdu.ins == kInsEnvelope) {
        if (!apdu.data.empty()) {
            envelope_.insert(envelope_.end(), apdu.data.begin(), apdu.data.end());
            const bool tooLong = envelope_.size() > kEnvelopeMax;
            if (tooLong) {
                envelope_.clear();
            }
            return WithSw({}, tooLong ? kSwWrongLength : kSwOk);
        }
        // The empty ENVELOPE: the gathered pieces are the command.
        const Bytes whole = std::move(envelope_);
        envelope_.clear();
        if (!ParseApdu(whole, &apdu) && !ParseLengthInP2(whole, &apdu)) {
            challenge_.reset();
            return WithSw({}, kSwWrongLength);
        }
    } else {
        envelope_.clear();
        if (!parsed) {
            challenge_.reset();
            return WithSw({}, kSwWrongLength);
        }
    }
    BlkSimResponseTag rsp = Run(apdu, info);
    if (info->deferred) {
        return {};
    }
    return Cut(std::move(rsp.data), rsp.sw, pieces);
}

// Uses up the last challenge and random answer, whatever the command. With a button, the
// commands that need it wait for it (Poll gives their answer once it is pressed).
BlkSimResponseTag CKvSimCard::Run(const BlkSimApduTag& apdu, BlkSimExecInfoTag* info) {
    CKvSimCardCtx ctx(content_, live_);
    ctx.challenge = challenge_;
    challenge_.reset();
    ctx.random = random_.value_or(Bytes());
    random_.reset();
    ctx.pending = std::move(operation_);
    operation_.reset();
    BlkSimResponseTag rsp;
    if (content_.button && NeedsButton(apdu)) {
        BlkSimPendingTag op;
        op.kind = BlkSimPendingTag::kButton;
        op.command = apdu.raw;
        op.challenge = ctx.challenge;
        operation_ = std::move(op);
        info->deferred = true;
        return rsp;
    }
    if (IsSecureChannel(apdu)) {
        RunSecureChannel(ctx, apdu, rsp, [&ctx](const BlkSimApduTag& inner, BlkSimResponseTag& r) {
            Commands().Run(ctx, inner, r);
        });
    } else {
        Commands().Run(ctx, apdu, rsp);
    }
    challenge_ = ctx.issued;
    if (!ctx.issuedRandom.empty()) {
        random_ = std::move(ctx.issuedRandom);
    }
    if (ctx.keepPending) {
        operation_ = std::move(ctx.pending);
    }
    info->changed = info->changed || ctx.changed;
    info->work.insert(info->work.end(), ctx.work.begin(), ctx.work.end());
    return rsp;
}

bool CKvSimCard::Pending() const {
    return operation_ && (!operation_->answers.empty() || !operation_->done);
}

std::optional<Bytes> CKvSimCard::Poll() {
    if (!operation_ || operation_->answers.empty()) {
        return std::nullopt;
    }
    Bytes answer = std::move(operation_->answers.front());
    operation_->answers.pop_front();
    if (operation_->done && operation_->answers.empty()) {
        operation_.reset();
    }
    return answer;
}

bool CKvSimCard::UserEvent(const std::string& what, BlkSimExecInfoTag* info, std::string* error) {
    *info = BlkSimExecInfoTag{};
    const bool button = what.rfind("button ", 0) == 0;
    const std::string result = what.substr(what.find(' ') + 1);
    if (!operation_ || operation_->done ||
        (operation_->kind == BlkSimPendingTag::kButton) != button) {
        *error = button ? "nothing waits for the button" : "nothing waits for a finger";
        return false;
    }
    BlkSimPendingTag op = std::move(*operation_);
    operation_.reset();
    if (!button) {
        CKvSimCardCtx ctx(content_, live_);
        FingerEvent(ctx, op, result);
        info->changed = ctx.changed;
        info->work = ctx.work;
    } else if (result == "press") {
        // The command runs now, with the challenge it came after.
        BlkSimApduTag apdu;
        if (!ParseApdu(op.command, &apdu)) {
            ParseLengthInP2(op.command, &apdu);
        }
        content_.button = false;
        challenge_ = op.challenge;
        const BlkSimResponseTag rsp = Run(apdu, info);
        content_.button = true;
        op.answers.push_back(WithSw(rsp.data, rsp.sw));
        op.done = true;
    } else {
        op.answers.push_back(WithSw({}, kSwCancelled));
        op.done = true;
    }
    operation_ = std::move(op);
    return true;
}

Bytes CKvSimCard::PowerOn() {
    live_ = BlkSimLiveTag{};
    challenge_.reset();
    random_.reset();
    operation_.reset();
    pending_.clear();
    envelope_.clear();
    return kAnswerToReset;
}

void CKvSimCard::ExpireSessions() {
    KvSim::ExpireSessions(live_);
}

Bytes CKvSimCard::Cut(Bytes data, uint16_t sw, const BlkSimPiecesTag& pieces) {
    const size_t limit = pieces.a6 != 0 ? pieces.a6 : pieces.chain;
    if (limit == 0 || data.size() <= limit) {
        return WithSw(std::move(data), sw);
    }
    pendingA6_ = pieces.a6 != 0;
    pending_.assign(data.begin() + static_cast<long>(limit), data.end());
    pendingSw_ = sw;
    pendingLimit_ = limit;
    data.resize(limit);
    if (pendingA6_) {
        return WithSw(std::move(data), kSwMorePieces);
    }
    const size_t next = std::min(pending_.size(), limit);
    return WithSw(std::move(data), static_cast<uint16_t>(kSwMoreData | (next & 0xFF)));
}

// GET RESPONSE returns up to Le (0: 256) bytes; 00 A6 returns a piece of the cut size.
Bytes CKvSimCard::NextPiece(const BlkSimApduTag& apdu) {
    const size_t asked = pendingA6_ ? pendingLimit_ : apdu.le == 0 ? 256 : apdu.le;
    const size_t n = std::min(asked, pending_.size());
    Bytes data(pending_.begin(), pending_.begin() + static_cast<long>(n));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(n));
    if (pending_.empty()) {
        return WithSw(std::move(data), pendingSw_);
    }
    if (pendingA6_) {
        return WithSw(std::move(data), kSwMorePieces);
    }
    const size_t next = std::min(pending_.size(), pendingLimit_);
    return WithSw(std::move(data), static_cast<uint16_t>(kSwMoreData | (next & 0xFF)));
}

}  // namespace KvSim
