#pragma once
// The commands a device answered, as exchanged, for tests to read through the control tool.
// Secrets in plain (the PINs of an application creation record, plain key imports, ENVELOPE
// pieces) are shown as "**", and so is the data of answers that may carry one.

#include <deque>
#include <string>
#include <vector>

#include "KvSimWire.h"

namespace KvSim {

class CKvSimApduLog {
public:
    // secret marks the command's bytes to leave out; hideAnswer shows the answer's status
    // word alone.
    void Add(const Bytes& command, const std::vector<bool>& secret, const Bytes& answer,
             bool hideAnswer);
    // The answer of a pending operation, fetched without a command: its status word alone.
    void AddPoll(const Bytes& answer);
    // One line per exchange: command in hexadecimal, " -> ", answer in hexadecimal.
    std::string Text() const;
    void Clear() { lines_.clear(); }

private:
    void Push(const std::string& command, const Bytes& answer, bool hide);
    std::deque<std::string> lines_;
};

}  // namespace KvSim
