#pragma once
// The client side of the daemon's control commands, used by vtokenctl and the test harness.

#include <string>

namespace KvSim {

// Sends one command line; true when the daemon carried it out. The reply holds the daemon's
// answer text, or why the daemon could not be asked.
bool ControlCommand(const std::string& socketPath, const std::string& line, std::string* reply);

}  // namespace KvSim
