#pragma once
// Faults that a test arms on a device through the control tool. Each applies to the next
// commands the device answers: "count=N" commands (1 when not given), or every command until
// cleared with "count=0".

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace KvSim {

enum class EnSimFault {
    kBusy,       // value: busy packets before the answer
    kResend,     // the command is dropped and a resend packet answered
    kError,      // value: code of an error packet answered instead (not executed)
    kSw,         // value: status word answered instead (not executed)
    kMalformed,  // value: EnSimMalformed
    kOversize,   // value: filler bytes added before the status word
    kDelay,      // value: milliseconds before the answer's first packet can be read
    kChain,      // value: answers longer than this come in 61xx pieces
    kPiece,      // value: CCID answers come in chained blocks of at most this many bytes
    kA6,         // value: answers longer than this come in 6AA6 pieces fetched with 00 A6
};

enum EnSimMalformed : uint32_t {
    kBadReportId = 1,  // answer packet with another report id
    kBadLength,        // payload length above 61
    kBadSequence,      // the second answer packet skips a sequence number
    kBadHeader,        // header with unknown bits
    kShortAnswer,      // an answer of one byte
};

class CKvSimFaults {
public:
    // words: kind [value] [count=N]; false with the reason for anything else.
    bool Add(const std::vector<std::string>& words, std::string* error);
    void Clear() { faults_.clear(); }
    // The value of the first armed fault of that kind, using up one of its commands.
    std::optional<uint32_t> Take(EnSimFault kind);
    std::string Describe() const;

private:
    struct BlkFaultTag {
        EnSimFault kind;
        uint32_t value;
        uint32_t count;  // 0: until cleared
    };
    std::vector<BlkFaultTag> faults_;
};

}  // namespace KvSim
