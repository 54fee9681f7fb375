#pragma once
// Helpers of the certificate and envelope tests: DER pieces put together and taken apart, and
// the time zone the tests read local times in.

#include <cstdint>
#include <vector>

#include "EncTestUtil.h"

// One DER element of a tag (one or two identifier bytes) around the content.
Bytes Tlv(uint32_t tag, const Bytes& content);
// The elements of a run of DER elements, each with its header; empty when the run is broken.
std::vector<Bytes> Elements(const Bytes& run);
// The content of one element.
Bytes Content(const Bytes& element);
Bytes Join(const std::vector<Bytes>& parts);

// The bytes of a block handed out by the library (KvMemAlloc), which is freed.
Bytes TakeBlock(uint8_t* block, int32_t length);

// Makes OpenSSL's legacy ciphers (RC2, ...) available next to the default ones.
bool LoadLegacyProvider();

// Local time eight hours ahead of UTC, without daylight saving, so that conversions show.
void UseTestTimeZone();
