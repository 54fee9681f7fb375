#pragma once
// The attribute entry of a container key-pair member in the token's object store. The entry
// has the fixed id the slot layer gives the member (certificate, public key or private key of
// a key spec), so writing it replaces whatever entry was there.

#include <cstdint>
#include <functional>

#include "p11/object/P11AttrBlob.h"
#include "p11/types/P11Rc.h"

// Any old entry deleted, a new one of the member's kind created under its id and the record
// written. A token that refuses the record with status 6A80 keeps no entry and this counts as
// success: the object then reads back from the container's content alone.
P11Rc P11TokKeyEntryWrite(uint32_t container, uint32_t keySpec, uint32_t kind,
                          const P11Bytes& record);
// The stored entry of a key-pair member.
P11Rc P11TokKeyEntryRead(uint32_t container, uint32_t keySpec, uint32_t kind, P11Bytes* record);
// Creates an entry of a key-pair kind (1 to 3) under `entry`; other kinds 0xE0603004.
P11Rc P11TokEntryCreate(uint32_t app, uint32_t kind, uint32_t size, uint32_t entry);
// Reads a value of unknown length: `read` (buffer, in/out length) is asked for the length with
// a null buffer, then for the value.
P11Rc P11ReadSized(const std::function<P11Rc(uint8_t*, uint32_t*)>& read, P11Bytes* out);
// The slot-layer application handle of a container handle.
inline uint32_t P11AppOfContainer(uint32_t container) {
    return container & 0xFFFF;
}
// Whether a slot-layer result carries the token's status word 6A80 (wrong data).
inline bool P11IsWrongData(P11Rc rc) {
    return rc.family() == P11Rc::Family::kLayer && (rc.value() & 0xFFFF) == 0x6A80;
}
