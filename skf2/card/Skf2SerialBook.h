#pragma once
// The serial texts this process has read from the attached tokens, by USB device name. A token
// whose interface another program holds cannot be asked for its serial; one this process has
// read before is still known by it, so that a listing names it (busy, not gone). A USB device
// name stands for one plugging-in (bus and address), and a name the transport no longer lists is
// forgotten (Skf2UsbNames), so a text never outlives its token.

#include <string>
#include <vector>

void Skf2NoteSerial(const std::string& usbName, const std::string& serial);
// The serial text last read from the token of that name, or "".
std::string Skf2KnownSerial(const std::string& usbName);
// Forgets the tokens whose names are not among `listed`.
void Skf2KeepSerialsOf(const std::vector<std::string>& listed);
