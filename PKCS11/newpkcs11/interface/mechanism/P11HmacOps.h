#pragma once
// The HMAC class: signing and verification with CKM_MD5_HMAC and CKM_SHA_1_HMAC over a generic
// secret key's CKA_VALUE, in software. The other HMAC mechanisms dispatch here too and are
// refused at init. The HMAC state (which holds the key's pads) lives in the context and goes
// with it.

#include "p11/mechanism/P11OpClass.h"

extern const P11OpClass kP11HmacClass;
