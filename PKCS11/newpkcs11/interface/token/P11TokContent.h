#pragma once
// Key and certificate objects as views of a container key spec, and certificates kept in two
// files beside a container.
//
// Writers keep the object's attributes (without key material and certificate values) as the
// key spec's entry in the object store; the certificate value goes into the container. Readers
// give the object's P11AttrBlob: the stored entry followed by the values read from the container,
// or, without an entry, the attribute set the provider builds from the container's content.
// Containers are slot-layer handles; key specs 1 exchange, 2 signing.

#include <cstddef>
#include <cstdint>

#include "p11/object/P11AttrBlob.h"
#include "p11/types/P11Rc.h"

// The usage of a key spec's pair as its certificate tells it (kP11Usage* of P11TokenObjects.h).
P11Rc P11TokUsageClass(uint32_t container, uint32_t keySpec, uint32_t* usage);

// The DER of a key spec's certificate.
P11Rc P11TokReadCertDer(uint32_t container, uint32_t keySpec, P11Bytes* der);
// A certificate of a key spec; `update` rewrites only its attributes.
P11Rc P11TokCertWrite(uint32_t container, uint32_t keySpec, const uint8_t* blob, size_t length,
                      bool update);
// CKR_KEY_HANDLE_INVALID when the key spec holds no certificate.
P11Rc P11TokCertRead(uint32_t slotId, uint32_t container, uint32_t keySpec, P11Bytes* out);

// A certificate without key spec: its value in the file "<container>Cert0", its attributes in
// "<container>CertA0". `replace` deletes both files first.
P11Rc P11TokCertFilesWrite(uint32_t container, const uint8_t* blob, size_t length, bool replace);
P11Rc P11TokCertFilesRead(uint32_t container, P11Bytes* out);
P11Rc P11TokCertFilesDelete(uint32_t container);

// The public key's attributes as the key spec's entry (the key itself is the token's).
P11Rc P11TokPubWrite(uint32_t container, uint32_t keySpec, const uint8_t* blob, size_t length);
// CKR_KEY_HANDLE_INVALID when the key spec holds no such key.
P11Rc P11TokPubRead(uint32_t slotId, uint32_t container, uint32_t keySpec, P11Bytes* out);
P11Rc P11TokPrivRead(uint32_t slotId, uint32_t container, uint32_t keySpec, P11Bytes* out);
