#pragma once
// What a certificate's key usage allows its key pair: encryption (key or data encipherment, key
// agreement, encipher or decipher only) and signing (digital signature, non-repudiation). A
// certificate that states no key usage allows both.

#include <cstddef>
#include <cstdint>

struct P11CertUsage {
    bool encrypt = true;
    bool sign = true;
    bool stated = false;  // the certificate has a key usage extension
};

// 0, or the parser's result for a certificate that does not parse.
uint32_t P11CertUsageFlags(const uint8_t* der, size_t length, P11CertUsage* usage);
