#pragma once
// The digest class: C_DigestInit .. C_DigestFinal in software for MD5, SHA-1, SHA-256,
// SHA-384, SHA-512 and SM3 (the vendor number of the moment). MD2 is listed by no one and
// refused at init. C_DigestKey feeds a secret key's value through the update entry.

#include "p11/mechanism/P11OpClass.h"

extern const P11DigestClass kP11DigestClass;
