// Certificates of a container.

#include "platform/base/KvResult.h"
#include "slot/keys/SlotKeyPairNumber.h"
#include "slot/skf/api/SkfApi.h"
#include "slot/skf/api/SkfCall.h"
#include "slot/skf/container/SkfContainer.h"

ULONG SKF_ImportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert,
                            ULONG ulCertLen) try {
    SkfCall call("KvSKF_ImportCertificate");
    SkfContainerRecord* container = nullptr;
    SKF_CHECK(call, call.Container(hContainer, &container));
    // The handle is resolved first, so a bad handle is reported ahead of a missing or empty
    // certificate.
    if (pbCert == nullptr || ulCertLen == 0) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    return call.Return(SlotCall_CntWriteCert(
        container->slotContainer, SlotKeyPairFromSignFlag(bSignFlag != 0), pbCert, ulCertLen));
} catch (...) {
    return SkfCaught();
}

ULONG SKF_ExportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert,
                            ULONG* pulCertLen) try {
    SkfCall call("SKF_ExportCertificate");
    SkfContainerRecord* container = nullptr;
    SKF_CHECK(call, call.Container(hContainer, &container));
    uint32_t keySpec = 0;
    // The name counts as well as the flag: in a container named "RSA1" a set sign flag still
    // selects the exchange side, so the container's information is read before the certificate.
    SKF_CHECK(call, SkfSignFlagKeySpec(*container, bSignFlag != 0, &keySpec));
    // Buffer and length go on unchanged, so the slot call decides what a size query or a short
    // buffer returns.
    return call.Return(SlotCall_CntReadCert(container->slotContainer, keySpec, pbCert, pulCertLen));
} catch (...) {
    return SkfCaught();
}
