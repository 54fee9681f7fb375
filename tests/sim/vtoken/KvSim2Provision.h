#pragma once
// A second-family token as it leaves the factory for a user: an application laid out as the
// second driver creates one (device-record entry, application DF with its container table,
// file table, user PIN and SO keys), and on request up to two containers, each with a signing
// and an exchange key pair (RSA-2048, RSA-1024 or SM2) and their certificates from the test
// CAs of the application (CKvSimTestCa).

#include <string>

#include "KvSim2CardState.h"
#include "KvSimProvision.h"

namespace KvSim {

// Adds the application (refused when one of that name exists, the card has no device record
// or no free entry, or a name, PIN or key list does not fit); reply names the CA files written.
bool Provision2(BlkSim2CardTag& card, const BlkSimProvisionTag& p, const std::string& caPrefix,
                std::string* reply);

}  // namespace KvSim
