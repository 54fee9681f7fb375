#pragma once
// A token as it leaves the factory for a user: an application with user and administrator
// PINs and, on request, containers holding signing and exchange key pairs (RSA-2048, RSA-1024
// or SM2) with certificates issued by a test CA made for this application. The CA
// certificates are written beside the state files as "<port>-<app>-ca-rsa.pem" and
// "<port>-<app>-ca-sm2.pem" (characters of the name other than letters and digits as "_").

#include <string>
#include <vector>

#include "KvSimCardState.h"

namespace KvSim {

struct BlkSimProvisionTag {
    std::string app;      // empty: nothing to provision
    std::string userPin;  // empty: the token family's default (UserPinOr)
    std::string adminPin = "12345678";
    std::vector<std::string> keys;  // "rsa" (2,048 bits), "rsa1024", "sm2", one container each
};

// The first family's default user PIN follows its edition's PIN rule (8 to 20 letters and
// digits, both), so that the dialogs and the SKF face take it as they take a real user's.
constexpr const char* kSimDefaultUserPin = "user1234";

// The user PIN asked for, or the family's default.
inline std::string UserPinOr(const BlkSimProvisionTag& p, const char* familyDefault) {
    return p.userPin.empty() ? std::string(familyDefault) : p.userPin;
}

// Options app=NAME userpin=PIN adminpin=PIN keys=KIND[,KIND...]; false for a bad value, and
// for another key with *known false.
bool ParseProvisionOption(const std::string& key, const std::string& value, BlkSimProvisionTag* p,
                          bool* known);
// Adds the application (refused when one of that name exists) and its containers; reply
// names the CA files written. caPrefix is the path the CA files start with.
bool Provision(BlkSimCardTag& card, const BlkSimProvisionTag& p, const std::string& caPrefix,
               std::string* reply);

}  // namespace KvSim
