#pragma once
// The device files a kernel shows for plugged-in USB devices ("BBB/DDD" of the bus and the
// address), as plain files in a directory the daemon is given (vtokend --usb-files): the token
// library locks a token's file (for writing, as only a program that may use the token can) while
// it waits for the token's interface, and finds the files where KV_USB_DEVICE_DIR says. Without
// a directory no file is made.

#include <cstdint>
#include <string>

namespace KvSim {

void SetDeviceFileDir(const std::string& dir);
// A file that every user may read and write (every user of the simulated machine may use its
// tokens), as the device's for as long as it is plugged in.
void MakeDeviceFile(uint8_t bus, uint8_t address);
void RemoveDeviceFile(uint8_t bus, uint8_t address);

}  // namespace KvSim
