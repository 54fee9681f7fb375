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

// Local time eight hours ahead of UTC, without daylight saving, so that conversions show.
void UseTestTimeZone();
