#pragma once
// The cipher class: ECB and CBC block ciphers, with PKCS#7 padding for the *_CBC_PAD mechanisms,
// one-shot and multi-part, over the families of P11CipherFamily.h.
//
// Between updates the context keeps the input not yet processed (the carry-over) and, in CBC
// mode, the running IV in its parameter copy, so each call continues the chain. A padded
// decryption always holds back its last block until the final call, where the padding is
// removed. Outputs follow the size convention; a length query or a short buffer consumes
// nothing.

#include "p11/mechanism/P11OpClass.h"

extern const P11OpClass kP11CipherClass;
