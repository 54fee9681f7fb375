/*
 * Runs SM3 inside the object's own state_ bytes, viewed as the library's context; each message
 * goes through Begin, Update and Final in that order.
 */
#include "gm/core/gm_core_sm3.h"

#include "crypto/hash/KvHashCore.h"
#include "platform/base/KvMem.h"

namespace gm::core {
namespace {

BlkSm3CtxTag* Context(unsigned char* state) {
    return reinterpret_cast<BlkSm3CtxTag*>(state);
}

}  // namespace

Sm3::Sm3() {
    static_assert(sizeof(BlkSm3CtxTag) <= kStateBytes, "room for the SM3 context");
    static_assert(alignof(BlkSm3CtxTag) <= 8, "alignment of the SM3 context");
    Begin();
}

Sm3::~Sm3() {
    KvMemSafeClear(state_, sizeof state_);
}

void Sm3::Begin() {
    mrSm3_Init(Context(state_));
}

void Sm3::Update(const uint8_t* data, size_t length) {
    if (length != 0) {
        mrSm3_Update(Context(state_), data, length);
    }
}

void Sm3::Final(uint8_t* out) {
    mrSm3_Final(Context(state_), out);
    // This wipes the initial values too, so another message needs Begin first.
    KvMemSafeClear(state_, sizeof state_);
}

}  // namespace gm::core
