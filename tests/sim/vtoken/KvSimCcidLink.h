#pragma once
// The CCID transport: message blocks of the USB CCID specification on the bulk endpoints.
// PC_to_RDR_XfrBlock carries an APDU, PC_to_RDR_IccPowerOn powers the card on again; every
// block is answered by an RDR_to_PC_DataBlock with the same sequence number. While the card
// works the answer is the status word 90 60 and the host asks again with GET RESPONSE
// 00 C0 00 00 00. Answers longer than the host's buffer (or the piece fault) come in chained
// blocks (bChainParameter 1, then 3 while more follow, 2 for the last), each fetched with a
// continuation request (an empty XfrBlock with wLevelParameter 0x0010).

#include <cstddef>
#include <cstdint>

#include "KvSimLink.h"

namespace KvSim {

class CKvSimCcidLink : public CKvSimLink {
public:
    using CKvSimLink::CKvSimLink;

    int BulkOut(uint64_t client, const Bytes& data) override;
    int BulkIn(uint64_t client, size_t length, Bytes* data) override;
    void Reset() override;

private:
    Bytes Block(const Bytes& data, uint8_t status, uint8_t chain) const;

    uint8_t seq_ = 0;
    bool answerDue_ = false;  // a block was sent and waits for its answer block
    bool continuation_ = false;
    bool failed_ = false;  // the last block was malformed
    Bytes rest_;           // chained answer bytes not yet fetched
    size_t piece_ = 0;     // the longest block of the answer in chains
};

}  // namespace KvSim
