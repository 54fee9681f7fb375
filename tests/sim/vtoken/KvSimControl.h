#pragma once
// The daemon's side of the control tool: one text command line, one answer.

#include <string>

#include "KvSimBus.h"

namespace KvSim {

// True when the command was carried out; the reply holds its output or why it was refused.
// "shutdown" sets *shutdown.
bool RunControl(CKvSimBus& bus, const std::string& line, std::string* reply, bool* shutdown);

}  // namespace KvSim
