#pragma once
// The mass-storage transport: vendor SCSI command blocks in the Bulk-Only Transport. Each
// exchange is a Command Block Wrapper ("USBC", 31 bytes) on the OUT endpoint, its data stage
// in the direction it names, and a Command Status Wrapper ("USBS", 13 bytes, the same tag) on
// the IN endpoint. Two vendor command sets carry the APDUs:
//  - the default set: FF "KVKEY" 04 Lc-high Lc-low sends an APDU (data out), FF "KVKEY"
//    C0 10 00 fetches the answer as length-high length-low then the answer with its status
//    word, or a 10-byte status block 01 00 00 .. mode value state while the card is busy
//    (state 0x60) or failed (state 0x00), FF "KVKEY" 08 00 00 receives the answer to reset;
//  - the "REDODAZOR" set (protocol variant 2): FE 01 "REDODAZOR" sends 12 length-high
//    length-low APDU, FE 02 "REDODAZOR" fetches 12 length-high length-low answer, FE FF
//    receives the answer to reset the same way. It has no busy form: a fetch waits until the
//    answer is ready.

#include <cstdint>

#include "KvSimLink.h"

namespace KvSim {

class CKvSimScsiLink : public CKvSimLink {
public:
    CKvSimScsiLink(BlkSimLinkEnvTag env, bool redodazor)
        : CKvSimLink(std::move(env)), redodazor_(redodazor) {}

    int BulkOut(uint64_t client, const Bytes& data) override;
    int BulkIn(uint64_t client, size_t length, Bytes* data) override;
    void Reset() override;

protected:
    bool HoldsReadsBack() const override { return redodazor_; }

private:
    enum class EnStage { kCommand, kDataOut, kDataIn, kStatus };
    enum class EnOp { kSend, kFetch, kReceive, kUnknown };

    EnOp Classify(const Bytes& cb) const;
    void Received(const Bytes& data);
    Bytes Fetched();

    const bool redodazor_;
    EnStage stage_ = EnStage::kCommand;
    EnOp op_ = EnOp::kUnknown;
    Bytes tag_;
    uint32_t expected_ = 0;  // dCBWDataTransferLength
    Bytes dataOut_;
    uint8_t status_ = 0;
};

}  // namespace KvSim
