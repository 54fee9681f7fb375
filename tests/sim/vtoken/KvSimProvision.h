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
    std::string app;      // empty: no application of this kind
    std::string userPin;  // empty: the token family's default (UserPinOr)
    std::string adminPin = "12345678";
    std::vector<std::string> keys;  // "rsa" (2,048 bits), "rsa1024", "sm2", one container each
    bool kit = false;               // profile=kit: the client kit's areas (ProvisionKit)
};

// Whether the options ask for anything to be provisioned.
inline bool ProvisionWanted(const BlkSimProvisionTag& p) {
    return !p.app.empty() || p.kit;
}

// The first family's default user PIN follows its edition's PIN rule (8 to 20 letters and
// digits, both), so that the dialogs and the SKF face take it as they take a real user's.
constexpr const char* kSimDefaultUserPin = "user1234";

// The user PIN asked for, or the family's default.
inline std::string UserPinOr(const BlkSimProvisionTag& p, const char* familyDefault) {
    return p.userPin.empty() ? std::string(familyDefault) : p.userPin;
}

// Options app=NAME userpin=PIN adminpin=PIN keys=KIND[,KIND...] profile=kit; false for a bad
// value, and for another key with *known false.
bool ParseProvisionOption(const std::string& key, const std::string& value, BlkSimProvisionTag* p,
                          bool* known);
// Adds the application (refused when one of that name exists) and its containers, or the kit's
// areas; reply names the CA files written. caPrefix is the path the CA files start with.
//
// The kit's areas (profile=kit, with the PINs given; not with app= or keys=), as the client
// kit's area initialisation and enrolment leave them, each certificate by the test CA of its
// algorithm ("<prefix>-kit-ca-rsa.pem", "...-ca-sm2.pem"):
// - "VeltoRsa": "RSA1" with the RSA-2048 signing pair and its certificate, "RSA2" with the
//   RSA-2048 encryption pair and its certificate (the kit keeps RSA keys on the exchange side
//   of its containers), and the file "CertChain" (the RSA CA in a DER PKCS#7 bundle);
// - "VeltoEcc": "ECC" with an SM2 signing and an SM2 encryption pair and their certificates, and
//   "CertChain" (the SM2 CA);
// - "VeltoStamp" and "VeltoLicence", empty; the seal area's user PIN is what the kit's seal
//   commands give it, the token's keySN cut to 16 characters, for the vid "VT" ("VT_" and the
//   serial).
bool Provision(BlkSimCardTag& card, const BlkSimProvisionTag& p, const std::string& caPrefix,
               std::string* reply);

}  // namespace KvSim
