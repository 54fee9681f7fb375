#pragma once
// The commands a device answered, as exchanged, for tests to read through the control tool.
// PINs never travel in plain, except in the application creation record; those bytes are
// shown as "**".

#include <deque>
#include <string>

#include "KvSimWire.h"

namespace KvSim {

class CKvSimApduLog {
public:
    void Add(const Bytes& command, const Bytes& answer);
    // One line per exchange: command in hexadecimal, " -> ", answer in hexadecimal.
    std::string Text() const;
    void Clear() { lines_.clear(); }

private:
    std::deque<std::string> lines_;
};

}  // namespace KvSim
