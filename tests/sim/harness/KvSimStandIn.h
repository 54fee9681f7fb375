#pragma once
// What the libusb stand-in loaded in this process counts of it (its kvsim_usb_* exports): the
// time and CPU spent on the simulated bus, for benchmarks, and how often the bus was listed, for
// tests that must know a call has looked at the bus before they change it.

#include <cstdint>

namespace KvSim {

// The stand-in's counter of that export name ("kvsim_usb_time_ns"); 0 when the process runs on
// another libusb.
uint64_t StandInCount(const char* counter);

}  // namespace KvSim
