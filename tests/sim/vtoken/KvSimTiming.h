#pragma once
// The timing model: with it on, a virtual token is as slow as a real one. Each HID report or
// bulk transfer costs a time per full-speed packet of 64 bytes (1 ms unless set: a frame), and
// each piece of card work a time by its kind. A device follows the daemon-wide switch unless
// its plug options turned the model on or off for it. Off, the default, keeps today's speed.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "KvSimCard.h"

namespace KvSim {

struct BlkSimTimingTag {
    enum EnMode : uint8_t { kDaemon, kOn, kOff } mode = kDaemon;
    uint32_t packetMs = 1;
    std::map<EnSimWork, uint32_t> costs;  // set by plug options; others take the default
};

// The daemon-wide switch (vtokend --timing, vtokenctl timing on|off).
void SetDaemonTiming(bool on);
bool DaemonTiming();

bool TimingOn(const BlkSimTimingTag& t);
// Plug options timing=on|off|daemon, packetms=N, cost=KIND:MS; false for a bad value, and
// for another key with *known false.
bool ParseTimingOption(const std::string& key, const std::string& value, BlkSimTimingTag* t,
                       bool* known);
// What the model charges for the work of one command.
uint32_t WorkMs(const BlkSimTimingTag& t, const std::vector<EnSimWork>& work);
// Full-speed packets of a transfer of n bytes (a zero-length transfer is one packet).
uint32_t PacketsOf(size_t n);
// A device's setting as one word for its state file, and back.
std::string TimingWord(const BlkSimTimingTag& t);
bool ParseTimingWord(const std::string& word, BlkSimTimingTag* t);
// "kind=ms ..." of every kind, for the help text and the README.
std::string DefaultCosts();

}  // namespace KvSim
