/*
 * Wraps the card models of two token families behind one interface, so that the device code can
 * run, power, save and reset a card without knowing its family. Each adapter owns its card by
 * value and mostly forwards calls, translating where the families differ. A card comes either from
 * ready content or from saved lines, which are parsed into a content struct and then moved into
 * the matching adapter. The second adapter also keeps state between commands, so its log queries
 * must follow command order.
 */
#include "KvSimDeviceCard.h"

#include <algorithm>

#include "KvSim2Card.h"

namespace KvSim {

namespace {

constexpr uint8_t kClaIso = 0x00;
constexpr uint8_t kInsGetResponse = 0xC0;

class CKvSimFirstCard : public CKvSimDeviceCard {
public:
    explicit CKvSimFirstCard(BlkSimCardTag content) : card_(std::move(content)) {}
    uint8_t Family() const override { return 1; }
    Bytes Execute(const Bytes& apdu, const BlkSimPiecesTag& pieces,
                  BlkSimExecInfoTag* info) override {
        return card_.Execute(apdu, pieces, info);
    }
    Bytes PowerOn() override { return card_.PowerOn(); }
    bool Pending() const override { return card_.Pending(); }
    std::optional<Bytes> Poll() override { return card_.Poll(); }
    bool UserEvent(const std::string& what, BlkSimExecInfoTag* info, std::string* error) override {
        return card_.UserEvent(what, info, error);
    }
    void ExpireSessions() override { card_.ExpireSessions(); }
    std::string Serial() const override { return card_.Content().serial; }
    std::string Save() const override { return SaveCard(card_.Content()); }
    void FactoryReset() override {
        // This reference points into card_, so everything to be kept is copied into fresh before
        // card_ is replaced; old must not be read after that assignment.
        const BlkSimCardTag& old = card_.Content();
        BlkSimCardTag fresh = NewCard(old.serial);
        std::copy(old.version, old.version + 4, fresh.version);
        fresh.totalSpace = old.totalSpace;
        fresh.longOpenAnswer = old.longOpenAnswer;
        fresh.ssf33AsSm4 = old.ssf33AsSm4;
        card_ = CKvSimCard(std::move(fresh));
    }
    // The KvSim:: qualifier is needed: the member hides the free function of the same name, and an
    // unqualified call would recurse without end.
    std::vector<bool> SecretBytes(const Bytes& apdu) override { return KvSim::SecretBytes(apdu); }
    bool SecretAnswer(const Bytes& apdu) override { return KvSim::SecretAnswer(apdu); }
    BlkSimCardTag* FirstContent() override { return &card_.MutableContent(); }

private:
    CKvSimCard card_;
};

// Pending, Poll, ExpireSessions and UserEvent keep the base class defaults here, so this card
// never reports a waiting operation.
class CKvSimSecondCard : public CKvSimDeviceCard {
public:
    explicit CKvSimSecondCard(BlkSim2CardTag content) : card_(std::move(content)) {}
    uint8_t Family() const override { return 2; }
    Bytes Execute(const Bytes& apdu, const BlkSimPiecesTag& pieces,
                  BlkSimExecInfoTag* info) override {
        return card_.Execute(apdu, pieces.chain, info);
    }
    // The second family's transports have no receive-only request: nothing answers a reset.
    Bytes PowerOn() override {
        card_.PowerOn();
        lastSecret_ = false;
        return {};
    }
    std::string Serial() const override { return SerialText2(card_.Content().serial); }
    std::string Save() const override { return SaveCard2(card_.Content()); }
    void FactoryReset() override {
        const BlkSim2CardTag& old = card_.Content();
        BlkSim2CardTag fresh = NewCard2(old.serial, true);
        std::copy(old.version, old.version + 2, fresh.version);
        fresh.totalSpace = old.totalSpace;
        // Besides serial, version and space, these two keys also survive the reset.
        fresh.dirKey = old.dirKey;
        fresh.pinKey = old.pinKey;
        card_ = CKvSim2Card(std::move(fresh));
    }
    std::vector<bool> SecretBytes(const Bytes& apdu) override { return SecretBytes2(apdu); }
    // GET RESPONSE carries on the answer of the command before it.
    bool SecretAnswer(const Bytes& apdu) override {
        // The size test comes first, so an APDU shorter than two bytes is never indexed and counts
        // as an ordinary command.
        const bool fetch = apdu.size() >= 2 && apdu[0] == kClaIso && apdu[1] == kInsGetResponse;
        // A fetch keeps the previous verdict: after a command with a secret answer, 00 C0 still
        // yields true, and so does a second 00 C0, until another command is judged afresh.
        lastSecret_ = fetch ? lastSecret_ : SecretAnswer2(apdu);
        return lastSecret_;
    }
    BlkSim2CardTag* SecondContent() override { return &card_.MutableContent(); }

private:
    CKvSim2Card card_;
    bool lastSecret_ = false;
};

}  // namespace

bool CKvSimDeviceCard::UserEvent(const std::string&, BlkSimExecInfoTag*, std::string* error) {
    *error = "nothing on this card waits for the user";
    return false;
}

std::unique_ptr<CKvSimDeviceCard> MakeFirstCard(BlkSimCardTag content) {
    return std::make_unique<CKvSimFirstCard>(std::move(content));
}

std::unique_ptr<CKvSimDeviceCard> MakeSecondCard(BlkSim2CardTag content) {
    return std::make_unique<CKvSimSecondCard>(std::move(content));
}

std::unique_ptr<CKvSimDeviceCard> LoadDeviceCard(uint8_t family,
                                                 const std::vector<std::string>& lines) {
    if (family == 2) {
        BlkSim2CardTag card;
        return LoadCard2(lines, &card) ? MakeSecondCard(std::move(card)) : nullptr;
    }
    BlkSimCardTag card;
    // Any family other than 1 or 2 gives null before its lines are parsed.
    return family == 1 && LoadCard(lines, &card) ? MakeFirstCard(std::move(card)) : nullptr;
}

}  // namespace KvSim
