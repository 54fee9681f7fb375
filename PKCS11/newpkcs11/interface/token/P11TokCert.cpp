// Certificates of container key specs and certificates kept in files beside a container.

#include <cstring>
#include <string>

#include "P11BlobStrip.h"
#include "P11SlotResult.h"
#include "P11TokContainer.h"
#include "P11TokContent.h"
#include "P11TokEdition.h"
#include "P11TokEntry.h"
#include "P11TokHandles.h"
#include "P11TokenObjectStore.h"
#include "P11TokenObjects.h"

namespace {

constexpr uint32_t kAnyone = 0xFF;
constexpr size_t kFileNameRoom = 65;

uint32_t CertValue(const uint8_t* blob, size_t length, const uint8_t** value, size_t* valueLen) {
    return static_cast<uint32_t>(P11BlobFindAttr(blob, length, CKA_VALUE, value, valueLen));
}

// The two file names of a container's certificate kept without key spec.
uint32_t CertFileNames(uint32_t container, std::string* valueFile, std::string* attrFile) {
    SlotCntInfo info;
    const uint32_t rc = P11CntRead(container, &info).Carried();
    if (rc != 0) {
        return rc;
    }
    const std::string name = P11CntName(info);
    char buffer[kFileNameRoom] = {};
    uint32_t length = sizeof(buffer);
    const uint32_t named = P11CertFileName(name.c_str(), buffer, &length);
    if (named != 0) {
        return named;
    }
    *valueFile = std::string(buffer, strnlen(buffer, sizeof(buffer)));
    *attrFile = (name + "CertA0").substr(0, kFileNameRoom - 1);
    return 0;
}

uint32_t DeleteFileIfFound(uint32_t app, const std::string& name) {
    uint32_t fileId = 0;
    if (SlotCall_FileFindEx(app, name.c_str(), &fileId) != 0) {
        return 0;
    }
    return P11FromSlot(SlotCall_FileDelete(app, fileId));
}

uint32_t WriteNewFile(uint32_t app, const std::string& name, const uint8_t* data, size_t length) {
    uint32_t fileId = 0;
    const uint32_t size = static_cast<uint32_t>(length);
    const uint32_t rc = P11FromSlot(
        SlotCall_FileCreateViaNameEx(app, name.c_str(), size, kAnyone, kAnyone, &fileId));
    return rc != 0 ? rc : P11FromSlot(SlotCall_FileWrite(app, fileId, data, 0, size));
}

uint32_t ReadWholeFile(uint32_t app, const std::string& name, P11Bytes* out) {
    uint32_t fileId = 0;
    SlotFileAttr attr{};
    uint32_t rc = P11FromSlot(SlotCall_FileFindEx(app, name.c_str(), &fileId));
    if (rc == 0) {
        rc = P11FromSlot(SlotCall_FileGetAttrEx(app, fileId, &attr));
    }
    if (rc != 0) {
        return rc;
    }
    if (attr.size > P11TokenObjectStore::kMaxBlob) {
        return CKR_BUFFER_TOO_SMALL;
    }
    out->assign(attr.size, 0);
    return attr.size == 0 ? 0
                          : P11FromSlot(SlotCall_FileRead(app, fileId, out->data(), 0, attr.size));
}

}  // namespace

uint32_t P11TokReadCertDer(uint32_t container, uint32_t keySpec, P11Bytes* der) {
    return P11ReadSized(
               [&](uint8_t* buffer, uint32_t* length) {
                   return P11Rc::Slot(SlotCall_CntReadCert(container, keySpec, buffer, length));
               },
               der)
        .Carried();
}

uint32_t P11TokCertWrite(uint32_t container, uint32_t keySpec, const uint8_t* blob, size_t length,
                         bool update) {
    P11Bytes stripped;
    uint32_t rc =
        static_cast<uint32_t>(P11BlobStrip(blob, length, P11StripMode::kSecrets, &stripped));
    if (rc != 0) {
        return rc;
    }
    if (!update) {
        const uint8_t* value = nullptr;
        size_t valueLen = 0;
        if ((rc = CertValue(blob, length, &value, &valueLen)) != 0 ||
            (rc = P11FromSlot(SlotCall_CntWriteCert(container, keySpec, value,
                                                    static_cast<uint32_t>(valueLen)))) != 0) {
            return rc;
        }
    }
    return P11TokKeyEntryWrite(container, keySpec, kP11ObjCert, stripped).Carried();
}

uint32_t P11TokCertRead(uint32_t slotId, uint32_t container, uint32_t keySpec, P11Bytes* out) {
    SlotCntInfo info;
    uint32_t rc = P11CntRead(container, &info).Carried();
    if (rc != 0) {
        return rc;
    }
    const uint32_t state = P11CntObjState(info, keySpec, kP11ObjCert);
    if ((state & kP11CntPresent) == 0) {
        return CKR_KEY_HANDLE_INVALID;
    }
    P11Bytes der;
    if ((rc = P11TokReadCertDer(container, keySpec, &der)) != 0) {
        return rc;
    }
    if ((state & kP11CntStored) != 0) {
        if ((rc = P11TokKeyEntryRead(container, keySpec, kP11ObjCert, out).Carried()) == 0) {
            P11BlobAppend(out, CKA_VALUE, der.data(), der.size());
        }
        return rc;
    }
    const std::string name = P11CntName(info);
    std::vector<uint8_t> built;
    rc = P11BuildCertBlob(keySpec, name.c_str(), der.data(), static_cast<uint32_t>(der.size()),
                          CKC_X_509, &built);
    if (rc != 0) {
        return rc;
    }
    out->assign(built.begin(), built.end());
    const std::string label =
        P11TokKeyLabel(slotId, P11AppOfContainer(container), container, kP11ObjCert);
    return label.empty()
               ? 0
               : static_cast<uint32_t>(P11BlobSetAttr(
                     out, CKA_LABEL, reinterpret_cast<const uint8_t*>(label.data()), label.size()));
}

uint32_t P11TokCertFilesWrite(uint32_t container, const uint8_t* blob, size_t length,
                              bool replace) {
    std::string valueFile;
    std::string attrFile;
    uint32_t rc = CertFileNames(container, &valueFile, &attrFile);
    const uint32_t app = P11AppOfContainer(container);
    if (rc == 0 && replace) {
        rc = P11TokCertFilesDelete(container);
    }
    const uint8_t* value = nullptr;
    size_t valueLen = 0;
    P11Bytes stripped;
    if (rc == 0 && (rc = CertValue(blob, length, &value, &valueLen)) == 0) {
        rc = static_cast<uint32_t>(P11BlobStrip(blob, length, P11StripMode::kSecrets, &stripped));
    }
    if (rc == 0) {
        rc = WriteNewFile(app, valueFile, value, valueLen);
    }
    return rc != 0 ? rc : WriteNewFile(app, attrFile, stripped.data(), stripped.size());
}

uint32_t P11TokCertFilesRead(uint32_t container, P11Bytes* out) {
    std::string valueFile;
    std::string attrFile;
    P11Bytes value;
    const uint32_t app = P11AppOfContainer(container);
    uint32_t rc = CertFileNames(container, &valueFile, &attrFile);
    if (rc == 0) {
        rc = ReadWholeFile(app, attrFile, out);
    }
    if (rc == 0) {
        rc = ReadWholeFile(app, valueFile, &value);
    }
    if (rc == 0) {
        P11BlobAppend(out, CKA_VALUE, value.data(), value.size());
    }
    return rc;
}

uint32_t P11TokCertFilesDelete(uint32_t container) {
    std::string valueFile;
    std::string attrFile;
    const uint32_t app = P11AppOfContainer(container);
    uint32_t rc = CertFileNames(container, &valueFile, &attrFile);
    if (rc == 0) {
        rc = DeleteFileIfFound(app, valueFile);
    }
    return rc != 0 ? rc : DeleteFileIfFound(app, attrFile);
}
