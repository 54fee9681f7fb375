#pragma once
// What sets the SKF libraries of the configuration apart for the kit. Each record names its
// library's type (DRAV_UKEY_CFG::type, kept as GM_SKF_CTX::type); what a type means is decided
// here once, as one record of traits, and the kit's modules ask for a trait, never for a type.
// A type not known here has none of the traits: the library follows GM/T 0016 plainly.

#include <cstdint>

struct DravSkfTraits {
    // Signing hands the raw message to the library's SKF_Qz_ signing extension, which hashes it
    // (and for SM2 computes Z) itself; the kit prepares no DigestInfo and no e.
    bool signsRawMessages = false;
    // SKF_RSADecrypt answers the message with its PKCS#1 v1.5 padding already removed; such a
    // library may open the vendor envelope's key block without the extension being reported.
    bool rsaDecryptRemovesPadding = false;
    // SKF_RSADecrypt reads its key flag as a character ('1' signature, '2' exchange key) and the
    // kit's RSA decryption keys are its exchange keys.
    bool rsaDecryptFlagAsCharacter = false;
    // Symmetric decryption runs as updates of 4,096 bytes at most and a final call, and the
    // output keeps its PKCS#5 padding.
    bool symDecryptInPieces = false;
};

// The traits of the libraries of a configured type.
const DravSkfTraits& drav_c_skfTraits(uint32_t type);
