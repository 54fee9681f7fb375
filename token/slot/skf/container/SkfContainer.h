#pragma once
// Container-level SKF helpers that the key-pair, certificate and private-key operations share.

#include <cstdint>

#include "slot/skf/SkfHandles.h"
#include "slot/store/SlotStore.h"

// Token type whose key pairs are imported as given (the other generation has no driver here).
constexpr uint32_t SKF_TOKEN_TYPE_OBJECTS = 2;

// The container information record of an open container.
uint32_t SkfContainerInfo(const SkfContainerRecord& container, SlotCntInfo* info);
// True when the container is named exactly "RSA1": its signing key pair and certificate are kept
// under the exchange key spec.
uint32_t SkfIsRsa1(const SkfContainerRecord& container, bool* rsa1);
// The key spec a sign flag selects in a container, with the "RSA1" rule.
uint32_t SkfSignFlagKeySpec(const SkfContainerRecord& container, bool signFlag, uint32_t* keySpec);
