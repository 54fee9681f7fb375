#pragma once
// Results of the hash, signing and key slot functions beyond those of KvResult.h.

#include <cstdint>

#include "KvResult.h"

constexpr uint32_t KV_ERR_SLOT_NO_KEY_PAIR = 0xE0603006;    // the container side holds none
constexpr uint32_t KV_ERR_SLOT_UI_FAILED = 0xE060300A;      // a notice could not be opened
constexpr uint32_t KV_ERR_SLOT_HASH_FINISHED = 0xE060300B;  // data fed after the final part
constexpr uint32_t KV_ERR_SLOT_SMALL_BUFFER = 0xE060300C;   // size written back
constexpr uint32_t KV_ERR_SLOT_HASH_OPEN = 0xE060300E;      // not finished, or bad data type
constexpr uint32_t KV_ERR_SLOT_DEC_MEMORY = 0xE060310B;     // no memory for decryption
constexpr uint32_t KV_ERR_SLOT_NOT_LOGGED_IN = 0xE0616982;  // token status 6982
