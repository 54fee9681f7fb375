#pragma once
// The card inside a virtual device, whichever token family it belongs to: the device runs
// commands on it, powers it, saves it and asks it which bytes its log must leave out. The
// control tool reaches the content of each family's card through its own accessor.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KvSim2CardState.h"
#include "KvSimCard.h"

namespace KvSim {

class CKvSimDeviceCard {
public:
    virtual ~CKvSimDeviceCard() = default;
    virtual uint8_t Family() const = 0;
    // Runs one command; long answers are cut as pieces says (each family in its own way).
    virtual Bytes Execute(const Bytes& apdu, const BlkSimPiecesTag& pieces,
                          BlkSimExecInfoTag* info) = 0;
    // Power on: everything volatile is forgotten; the answer to reset.
    virtual Bytes PowerOn() = 0;
    // A pending operation (fingerprint, button) of the first family.
    virtual bool Pending() const { return false; }
    virtual std::optional<Bytes> Poll() { return std::nullopt; }
    virtual bool UserEvent(const std::string& what, BlkSimExecInfoTag* info, std::string* error);
    virtual void ExpireSessions() {}
    // The serial text of the USB string descriptor and the control tool's list.
    virtual std::string Serial() const = 0;
    // The card's lines of the device's state file.
    virtual std::string Save() const = 0;
    // The factory state; the serial number, version and space stay.
    virtual void FactoryReset() = 0;
    // Called once per command, in order: the bytes the log leaves out and whether it shows
    // only the status word of the answer.
    virtual std::vector<bool> SecretBytes(const Bytes& apdu) = 0;
    virtual bool SecretAnswer(const Bytes& apdu) = 0;
    // The content of a card of the first or the second family (null for the other family).
    virtual BlkSimCardTag* FirstContent() { return nullptr; }
    virtual BlkSim2CardTag* SecondContent() { return nullptr; }
};

std::unique_ptr<CKvSimDeviceCard> MakeFirstCard(BlkSimCardTag content);
std::unique_ptr<CKvSimDeviceCard> MakeSecondCard(BlkSim2CardTag content);
// The card of a state file's card lines, or null when they do not load.
std::unique_ptr<CKvSimDeviceCard> LoadDeviceCard(uint8_t family,
                                                 const std::vector<std::string>& lines);

}  // namespace KvSim
