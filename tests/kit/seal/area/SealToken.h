#pragma once
// The virtual token prepared for seals: the RSA, SM2 and seal areas created anew, the seal
// area's PIN the first 16 characters of the keySN (as tokens in use have it), and a kit handle.
// The RSA area's user PIN differs from the SM2 area's, so a proof that only one area accepts can
// be told apart.

#include <string>

#include "KitTokenContext.h"
#include "SealTestFactory.h"
#include "api/drav_c_api.h"

namespace SealTest {

constexpr const char* kRsaUserPin = "99887766";

// The seal-area PIN of the test token.
std::string SealPin();

class CSealToken {
public:
    CSealToken();
    ~CSealToken() { DRAV_C_Finalize(handle); }
    CSealToken(const CSealToken&) = delete;
    CSealToken& operator=(const CSealToken&) = delete;

    // A seal file's content by kind (1 "Cert", 2 "Picture", 3 "CertChain") or by number; empty
    // when it cannot be read.
    Bytes File(uint32_t kind);
    Bytes Numbered(uint32_t number);

    DRAV_HANDLE handle = nullptr;
};

}  // namespace SealTest
