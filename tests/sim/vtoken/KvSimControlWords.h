#pragma once
// Pieces of the control tool's command lines that both token families' commands read.

#include <string>
#include <vector>

#include "KvSimProvision.h"

namespace KvSim {

std::vector<std::string> Words(const std::string& line);
// A number in base no greater than max; false for anything else.
bool Number(const std::string& text, int base, unsigned long max, unsigned long* out);
// The words of "provision PORT app=NAME ..."; false with the reason for a bad one.
bool ProvisionWords(const std::vector<std::string>& w, BlkSimProvisionTag* p, std::string* reply);
// The words of "tries PORT user|admin APP N" and "tries PORT device N" (N at most 15); false
// with the usage.
bool TriesWords(const std::vector<std::string>& w, bool* deviceKey, unsigned long* n,
                std::string* reply);

}  // namespace KvSim
