#pragma once
// The bodies of C_GenerateKey, C_GenerateKeyPair, C_WrapKey and C_UnwrapKey. The entry point has
// checked its arguments and the mechanism (P11MechKnown) and holds its locks.
//
// Secret keys are generated on the host from the token's random numbers and stored as the
// template's CKA_TOKEN says; key pairs are generated on the token. Wrapping and unwrapping on the
// host run on the session's encrypt or decrypt context and release it in every case, so neither
// works while an encryption (or decryption) is active on the session (CKR_OPERATION_ACTIVE).
// Results keep their family for the entry point to map (P11Rc).

#include "p11/types/KvP11Types.h"
#include "p11/mechanism/P11OpClass.h"
#include "p11/mechanism/P11OpContext.h"
#include "p11/types/P11Rc.h"

// C_GenerateKey: DES, DES2, DES3, AES, generic secret, SSL 3.0 pre-master and the vendor
// ciphers' keys. *key is 0 on failure.
P11Rc P11GenSecretKey(const P11OpSession& session, const CK_MECHANISM* mechanism,
                      const CK_ATTRIBUTE* tmpl, CK_ULONG count, CK_OBJECT_HANDLE* key);

// C_GenerateKeyPair: RSA and SM2 key pairs on the token, with the templates completed (shared
// label and id, token-resident, the private key private and sensitive). Needs a read-write user
// session. Both handles are 0 on failure and nothing created stays behind.
P11Rc P11GenKeyPair(const P11OpSession& session, const CK_MECHANISM* mechanism,
                    const CK_ATTRIBUTE* publicTmpl, CK_ULONG publicCount,
                    const CK_ATTRIBUTE* privateTmpl, CK_ULONG privateCount,
                    CK_OBJECT_HANDLE* publicKey, CK_OBJECT_HANDLE* privateKey);

// C_WrapKey: the key's value (a secret key's value, a private key's PrivateKeyInfo) encrypted
// with the wrapping key, on `encrypt`, the session's encrypt context.
P11Rc P11WrapKey(const P11OpSession& session, P11OpContext* encrypt, const CK_MECHANISM* mechanism,
                 CK_OBJECT_HANDLE wrappingKey, CK_OBJECT_HANDLE key, CK_BYTE* out,
                 CK_ULONG* outLength);

// C_UnwrapKey: RSA and SM2 mechanisms are offered to the token first; a value the token does not
// take (CKR_DATA_INVALID) is decrypted on the host on `decrypt`, the session's decrypt context,
// and the key built from the template stored as its CKA_TOKEN says.
P11Rc P11UnwrapKey(const P11OpSession& session, P11OpContext* decrypt,
                   const CK_MECHANISM* mechanism, CK_OBJECT_HANDLE unwrappingKey,
                   const CK_BYTE* wrapped, CK_ULONG wrappedLength, const CK_ATTRIBUTE* tmpl,
                   CK_ULONG count, CK_OBJECT_HANDLE* key);
