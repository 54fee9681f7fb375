#include "p11/mechanism/P11CipherFamily.h"
#include "p11/token/P11TokenServices.h"

// The token imports the key as a session key for this one call and destroys it afterwards.
P11Rc P11TokenCipherCrypt(const P11CipherRun& run, const CK_BYTE* in, size_t length, CK_BYTE* out) {
    P11SymmRequest request;
    request.keyClass = kP11SymmClassToken;
    request.modeIndex = run.cbc ? kP11SymmModeCbc : 0;
    request.key = run.key->data();
    request.keyLength = run.key->size();
    if (run.cbc && run.iv != nullptr) {
        request.iv = run.iv->data();
        request.ivLength = run.iv->size();
    }
    const uint32_t slot = static_cast<uint32_t>(run.slotId);
    CK_ULONG produced = length;
    const P11Rc rv = (run.encrypt ? P11SymmEncrypt(slot, request, out, &produced, in, length)
                                  : P11SymmDecrypt(slot, request, out, &produced, in, length));
    if (!rv.IsOk()) {
        return rv;
    }
    return produced == length ? P11Rc::Ok() : P11Rc::Ck(CKR_FUNCTION_FAILED);
}
