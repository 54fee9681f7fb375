#pragma once
// What the storage reads of a container: its information record (name, and per key spec the
// keys and certificate the token holds and the object-store entries that describe them), the
// containers of an application, and the one question every storage decision asks: is this
// object of this key spec present on the token, stored as an entry, or both.
//
// Key specs are the slot layer's: 1 exchange, 2 signing. Object kinds: 1 certificate, 2 public
// key, 3 private key. Results are the slot layer's codes.

#include <cstdint>
#include <string>
#include <vector>

#include "p11/types/P11Rc.h"
#include "slot/store/SlotStore.h"

constexpr uint32_t kP11ObjCert = 1;
constexpr uint32_t kP11ObjPublic = 2;
constexpr uint32_t kP11ObjPrivate = 3;

// Bits of P11CntObjState.
constexpr uint32_t kP11CntPresent = 0x1;  // the token holds the key or certificate
constexpr uint32_t kP11CntStored = 0x2;   // the object store holds its attribute entry

P11Rc P11CntRead(uint32_t container, SlotCntInfo* info);
// The container's name as text.
std::string P11CntName(const SlotCntInfo& info);
// kP11CntPresent | kP11CntStored of one object; 0 for an unknown key spec or kind.
uint32_t P11CntObjState(const SlotCntInfo& info, uint32_t keySpec, uint32_t kind);
// Whether a key spec holds nothing at all: no certificate or key, present or stored.
bool P11CntSpecEmpty(const SlotCntInfo& info, uint32_t keySpec);
uint32_t P11CntCertLength(const SlotCntInfo& info, uint32_t keySpec);
// The application's containers (slot-layer handles), every one of them, and a new container of
// the application. A token with more containers than the token library keeps (128 over all
// applications), or a container beyond them, answers CKR_DEVICE_MEMORY.
P11Rc P11CntList(uint32_t app, std::vector<uint32_t>* containers);
P11Rc P11CntCreate(uint32_t app, const std::string& name, uint32_t* container);
