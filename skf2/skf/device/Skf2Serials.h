#pragma once
// The SKF names of the attached tokens: the serial texts of the first four tokens the transport
// lists, read by opening each in turn (each under the device lock).

#include <cstddef>
#include <string>
#include <vector>

// The transport's list of USB device names; its size in bytes (0 when the list fails).
size_t Skf2UsbNames(std::vector<std::string>* names);
// The serial texts of the first four of `names`, in order; a token that cannot be opened
// (also one that another of the user's processes keeps beyond the device lock's wait) or gives
// no serial is left out. When some were left out for another reason than the lock the names
// are read once more, and the second reading stands.
std::vector<std::string> Skf2SerialsOf(const std::vector<std::string>& names);
