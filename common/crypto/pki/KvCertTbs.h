#pragma once
// The named parts of a certificate's tbsCertificate located in its parsed tree, without
// reading the signature: certificates of any issuer qualify, also those whose signature
// algorithm names no curve.

#include <cstdint>

#include "platform/encoding/KvBer.h"

struct BlkCertTbsTag {
    const BlkBerTreeTag* serial;
    const BlkBerTreeTag* issuer;
    const BlkBerTreeTag* subject;
};

// Certificate { tbsCertificate { [0] version, serialNumber, signature, issuer, validity,
// subject, ... }, ... }; 0xE0600003 for another shape.
uint32_t KvCertLocateTbs(const BlkBerTreeTag* cert, BlkCertTbsTag* parts);
