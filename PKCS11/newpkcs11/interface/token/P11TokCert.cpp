// Certificates of container key specs and certificates kept in files beside a container.

#include <cstring>
#include <string>

#include "p11/token/P11BlobStrip.h"
#include "p11/token/P11TokContainer.h"
#include "p11/token/P11TokContent.h"
#include "p11/token/P11TokEdition.h"
#include "p11/token/P11TokEntry.h"
#include "p11/token/P11TokHandles.h"
#include "p11/object/P11TokenObjectStore.h"
#include "p11/token/P11TokenObjects.h"

namespace {

constexpr uint32_t kAnyone = 0xFF;
// 64 characters and the terminating NUL.
constexpr size_t kFileNameRoom = 65;

P11Rc CertValue(const uint8_t* blob, size_t length, const uint8_t** value, size_t* valueLen) {
    return P11Rc::Ck(P11BlobFindAttr(blob, length, CKA_VALUE, value, valueLen));
}

// The two file names of a container's certificate kept without key spec.
P11Rc CertFileNames(uint32_t container, std::string* valueFile, std::string* attrFile) {
    SlotCntInfo info;
    const P11Rc rc = P11CntRead(container, &info);
    if (!rc.IsOk()) {
        return rc;
    }
    // Both names derive from the container name, so write, read and delete reach the same pair
    // without keeping a record of it. A container K1 gets the attribute file K1CertA0; a
    // 60-character name would make 66 characters and is cut to 64.
    const std::string name = P11CntName(info);
    // The name is taken from here with strnlen, so it need not end in a NUL when it fills the
    // buffer.
    char buffer[kFileNameRoom] = {};
    uint32_t length = sizeof(buffer);
    const P11Rc named = P11CertFileName(name.c_str(), buffer, &length);
    if (!named.IsOk()) {
        return named;
    }
    *valueFile = std::string(buffer, strnlen(buffer, sizeof(buffer)));
    *attrFile = (name + "CertA0").substr(0, kFileNameRoom - 1);
    return P11Rc::Ok();
}

P11Rc DeleteFileIfFound(uint32_t app, const std::string& name) {
    uint32_t fileId = 0;
    // A failed lookup of whatever kind counts as no such file, which lets a delete run on a
    // missing or incomplete pair.
    if (SlotCall_FileFindEx(app, name.c_str(), &fileId) != 0) {
        return P11Rc::Ok();
    }
    return P11Rc::Slot(SlotCall_FileDelete(app, fileId));
}

P11Rc WriteNewFile(uint32_t app, const std::string& name, const uint8_t* data, size_t length) {
    uint32_t fileId = 0;
    // The file is created with exactly the size of the data, because ReadWholeFile takes the
    // file's size as the length of its content.
    const uint32_t size = static_cast<uint32_t>(length);
    const P11Rc rc = P11Rc::Slot(
        SlotCall_FileCreateViaNameEx(app, name.c_str(), size, kAnyone, kAnyone, &fileId));
    return !rc.IsOk() ? rc : P11Rc::Slot(SlotCall_FileWrite(app, fileId, data, 0, size));
}

P11Rc ReadWholeFile(uint32_t app, const std::string& name, P11Bytes* out) {
    uint32_t fileId = 0;
    SlotFileAttr attr{};
    P11Rc rc = P11Rc::Slot(SlotCall_FileFindEx(app, name.c_str(), &fileId));
    if (rc.IsOk()) {
        rc = P11Rc::Slot(SlotCall_FileGetAttrEx(app, fileId, &attr));
    }
    if (!rc.IsOk()) {
        return rc;
    }
    // Checked before the buffer is allocated, so a size reported by the token can't cause an
    // allocation beyond kMaxBlob.
    if (attr.size > P11TokenObjectStore::kMaxBlob) {
        return P11Rc::Ck(CKR_BUFFER_TOO_SMALL);
    }
    out->assign(attr.size, 0);
    // An empty file gives an empty result without a read call.
    return attr.size == 0 ? P11Rc::Ok()
                          : P11Rc::Slot(SlotCall_FileRead(app, fileId, out->data(), 0, attr.size));
}

}  // namespace

P11Rc P11TokReadCertDer(uint32_t container, uint32_t keySpec, P11Bytes* der) {
    return P11ReadSized(
        [&](uint8_t* buffer, uint32_t* length) {
            return P11Rc::Slot(SlotCall_CntReadCert(container, keySpec, buffer, length));
        },
        der);
}

P11Rc P11TokCertWrite(uint32_t container, uint32_t keySpec, const uint8_t* blob, size_t length,
                      bool update) {
    P11Bytes stripped;
    P11Rc rc = P11Rc::Ck(P11BlobStrip(blob, length, P11StripMode::kSecrets, &stripped));
    if (!rc.IsOk()) {
        return rc;
    }
    // An update rewrites only the attribute entry and leaves the certificate in the container as
    // it is; the blob's CKA_VALUE is not looked up.
    if (!update) {
        const uint8_t* value = nullptr;
        size_t valueLen = 0;
        // The certificate goes before its entry, so no entry is written for a certificate the
        // token refused.
        if (!(rc = CertValue(blob, length, &value, &valueLen)).IsOk() ||
            !(rc = P11Rc::Slot(SlotCall_CntWriteCert(container, keySpec, value,
                                                     static_cast<uint32_t>(valueLen))))
                 .IsOk()) {
            return rc;
        }
    }
    return P11TokKeyEntryWrite(container, keySpec, kP11ObjCert, stripped);
}

P11Rc P11TokCertRead(uint32_t slotId, uint32_t container, uint32_t keySpec, P11Bytes* out) {
    SlotCntInfo info;
    P11Rc rc = P11CntRead(container, &info);
    if (!rc.IsOk()) {
        return rc;
    }
    // The state answers two questions: whether the certificate is there, and whether an attribute
    // entry was stored for it. Only the first decides whether the read fails here.
    const uint32_t state = P11CntObjState(info, keySpec, kP11ObjCert);
    if ((state & kP11CntPresent) == 0) {
        return P11Rc::Ck(CKR_KEY_HANDLE_INVALID);
    }
    P11Bytes der;
    if (!(rc = P11TokReadCertDer(container, keySpec, &der)).IsOk()) {
        return rc;
    }
    // The entry supplies the attributes and the DER just read is added as CKA_VALUE, so the value
    // comes from the container itself.
    if ((state & kP11CntStored) != 0) {
        if ((rc = P11TokKeyEntryRead(container, keySpec, kP11ObjCert, out)).IsOk()) {
            P11BlobAppend(out, CKA_VALUE, der.data(), der.size());
        }
        return rc;
    }
    // Without an entry the attributes are built from the DER and the container name, so the
    // certificate can still be read as an object.
    const std::string name = P11CntName(info);
    std::vector<uint8_t> built;
    rc = P11BuildCertBlob(keySpec, name.c_str(), der.data(), static_cast<uint32_t>(der.size()),
                          CKC_X_509, &built);
    if (!rc.IsOk()) {
        return rc;
    }
    out->assign(built.begin(), built.end());
    // An empty label leaves the built blob as it is.
    const std::string label =
        P11TokKeyLabel(slotId, P11AppOfContainer(container), container, kP11ObjCert);
    return label.empty()
               ? P11Rc::Ok()
               : P11Rc::Ck(P11BlobSetAttr(
                     out, CKA_LABEL, reinterpret_cast<const uint8_t*>(label.data()), label.size()));
}

P11Rc P11TokCertFilesWrite(uint32_t container, const uint8_t* blob, size_t length, bool replace) {
    std::string valueFile;
    std::string attrFile;
    P11Rc rc = CertFileNames(container, &valueFile, &attrFile);
    const uint32_t app = P11AppOfContainer(container);
    // WriteNewFile creates its file, so the old pair has to go first.
    if (rc.IsOk() && replace) {
        rc = P11TokCertFilesDelete(container);
    }
    const uint8_t* value = nullptr;
    size_t valueLen = 0;
    P11Bytes stripped;
    // Value and attributes are both ready before a file is created, so a blob without a
    // certificate value leaves no new file behind.
    if (rc.IsOk() && (rc = CertValue(blob, length, &value, &valueLen)).IsOk()) {
        rc = P11Rc::Ck(P11BlobStrip(blob, length, P11StripMode::kSecrets, &stripped));
    }
    if (rc.IsOk()) {
        // P11TokCertFilesRead needs both files, so a new pair cut off between the two writes reads
        // as an error, not as a certificate.
        rc = WriteNewFile(app, valueFile, value, valueLen);
    }
    return !rc.IsOk() ? rc : WriteNewFile(app, attrFile, stripped.data(), stripped.size());
}

P11Rc P11TokCertFilesRead(uint32_t container, P11Bytes* out) {
    std::string valueFile;
    std::string attrFile;
    P11Bytes value;
    const uint32_t app = P11AppOfContainer(container);
    P11Rc rc = CertFileNames(container, &valueFile, &attrFile);
    if (rc.IsOk()) {
        // The attributes land in `out` directly and the value is appended later. When the second
        // read fails `out` still holds the attributes, so its content counts only on success.
        rc = ReadWholeFile(app, attrFile, out);
    }
    if (rc.IsOk()) {
        rc = ReadWholeFile(app, valueFile, &value);
    }
    if (rc.IsOk()) {
        P11BlobAppend(out, CKA_VALUE, value.data(), value.size());
    }
    return rc;
}

P11Rc P11TokCertFilesDelete(uint32_t container) {
    std::string valueFile;
    std::string attrFile;
    const uint32_t app = P11AppOfContainer(container);
    P11Rc rc = CertFileNames(container, &valueFile, &attrFile);
    if (rc.IsOk()) {
        // The attribute file is tried only when the value file was deleted or not found; calling
        // again after a failure picks up what is left.
        rc = DeleteFileIfFound(app, valueFile);
    }
    return !rc.IsOk() ? rc : DeleteFileIfFound(app, attrFile);
}
