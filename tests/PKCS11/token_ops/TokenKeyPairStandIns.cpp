// The token services' key-pair generation and import answer "not supported" until the provider
// core defines them; the core's own definitions, once present, take precedence over these weak
// ones.

#include "P11TokenServices.h"

__attribute__((weak)) uint32_t P11TokenGenKeyPair(CK_KEY_TYPE, uint32_t, P11BlobRef, P11BlobRef,
                                                   CK_OBJECT_HANDLE*, CK_OBJECT_HANDLE*) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}

__attribute__((weak)) uint32_t P11TokenImportKeyPair(uint32_t, CK_KEY_TYPE, CK_OBJECT_HANDLE,
                                                      P11BlobRef, P11BlobRef, CK_OBJECT_HANDLE*) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}
