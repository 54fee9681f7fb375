// Key ids and the containers that key and certificate objects go to.

#include <cstring>

#include "p11/hooks/KvEdP11Hooks.h"
#include "p11/types/KvP11Types.h"
#include "p11/token/P11ContainerMap.h"

namespace {

// The container the edition's label table gives the object's label, found or created.
uint32_t OpenOrCreateContainer(uint32_t app, const void* attrs, uint32_t length,
                               uint32_t* container) {
    // The length goes in as the buffer's capacity. A label the table does not map returns its
    // error before any container is opened or created.
    char name[256] = {};
    uint32_t nameLength = sizeof(name);
    const uint32_t rv = KvEdLabelToContainer(attrs, length, name, &nameLength);
    return rv != 0 ? rv : P11OpenOrCreateNamedContainer(app, name, container).HookAnswer();
}

}  // namespace

uint32_t KvEdMakeKeyId(const BlkAsymKeyTag*, const char* containerName, uint32_t keySpec, char* out,
                       uint32_t* outLen) {
    return static_cast<uint32_t>(P11MakeKeyId(containerName, keySpec, out, outLen));
}

uint32_t KvEdFindObjectContainer(uint32_t, uint32_t app, uint32_t, const void* attrs,
                                 uint32_t length, uint32_t* container, uint32_t* keySpec) {
    // The lookup goes by the attributes within the given application; the slot and the third
    // argument play no part.
    return P11ContainerForObject(app, static_cast<const uint8_t*>(attrs), length, container,
                                 keySpec)
        .HookAnswer();
}

uint32_t KvEdFindKeyContainer(uint32_t, uint32_t app, const void* attrs, uint32_t index,
                              uint32_t* container, uint32_t* flag) {
    // `index` is the byte length of the attributes. The container comes first and the flag second;
    // each label the table maps to a container belongs to VeltoRsa, so the flag step then answers
    // 1.
    const uint32_t rv = OpenOrCreateContainer(app, attrs, index, container);
    return rv != 0 ? rv : KvEdIsRsaApp(attrs, index, flag);
}

uint32_t KvEdCheckSameContainer(const void* pubAttrs, uint32_t pubIndex, const void* privAttrs,
                                uint32_t privIndex) {
    char pubName[127] = {};
    char privName[127] = {};
    uint32_t pubLength = sizeof(pubName);
    uint32_t privLength = sizeof(privName);
    uint32_t pubFlag = 0;
    // The two flags start out different, so they can only compare equal once KvEdIsRsaApp has
    // written them.
    uint32_t privFlag = 1;
    uint32_t rv = KvEdLabelToContainer(pubAttrs, pubIndex, pubName, &pubLength);
    if (rv == 0)
        rv = KvEdLabelToContainer(privAttrs, privIndex, privName, &privLength);
    if (rv == 0)
        rv = KvEdIsRsaApp(pubAttrs, pubIndex, &pubFlag);
    if (rv == 0)
        rv = KvEdIsRsaApp(privAttrs, privIndex, &privFlag);
    if (rv != 0)
        return rv;
    // Comparing the lengths first keeps memcmp within both names. The labels VELTO_PKCS11_PUB_SIG
    // and VELTO_PKCS11_PRI_SIG both give RSA1 and pass; with VELTO_PKCS11_PRI_ENV the private side
    // gives RSA2 and the pair is refused.
    const bool same =
        pubLength == privLength && memcmp(pubName, privName, pubLength) == 0 && pubFlag == privFlag;
    return same ? 0 : CKR_TEMPLATE_INCONSISTENT;
}
