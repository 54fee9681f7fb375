#pragma once
// The user's secret for the keys of named events.
//
// System V keys form one name space for all users, so a key that anyone can compute from an
// event's name lets another user make the set first and hand it over. Keys are therefore
// SipHash-2-4 of "e." + name under a random 16-byte secret that the user keeps in their own
// object directory (".event-key", mode 0600), made once and shared by all their processes.

#include <cstddef>
#include <cstdint>

#include "platform/base/KvResult.h"

constexpr uint32_t KV_IPC_SECRET_SIZE = 16;

// Reads the calling user's secret, making it (and the object directory) when missing and
// `create` is set. KV_ERR_NOT_EXIST when there is none and none was to be made;
// KV_ERR_OPEN_FAILED when it cannot be had (or is not the user's alone).
uint32_t UnixIpcUserSecret(bool create, uint8_t secret[KV_IPC_SECRET_SIZE]);

// SipHash-2-4 of the data under a 16-byte key.
uint64_t UnixSipHash(const uint8_t key[KV_IPC_SECRET_SIZE], const void* data, size_t length);
