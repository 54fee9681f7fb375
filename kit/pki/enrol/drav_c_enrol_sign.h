#pragma once
// Signatures of the key in the container a context has open, as enrolment needs them: RSA
// PKCS#1 by a hash code, and SM2 over SM3(Z || data) with the default user ID as a DER
// ECDSA-Sig-Value. Libraries of type 10 hash the raw data themselves.

#include <cstdint>
#include <vector>

#include "device/vlto_gm_skf.h"

long drav_c_enrol_signRsa(GM_SKF_CTX* ctx, const unsigned char* data, uint32_t length,
                          uint32_t hashCode, std::vector<unsigned char>* signature);
long drav_c_enrol_signSm2(GM_SKF_CTX* ctx, const unsigned char* data, uint32_t length,
                          std::vector<unsigned char>* signature);
