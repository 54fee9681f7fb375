// The details of stored seals and the structure of seal 1, read from the seal area.

#include <string>

#include "base/drav_c_codes.h"
#include "ci/seal/drav_c_ci_seal_texts.h"
#include "ci/seal/drav_c_ci_seal_view.h"
#include "drav_build_profile.h"
#include "seal/area/drav_c_seal_stored.h"
#include "seal/kind/seal_kind.h"
#include "seal/kind/velto_seal_text.h"

namespace {

// The files of seal 1 by number. Despite its name, kCert is the seal record (l_veltoStructure
// writes it as "SealStruct"); the certificate comes from kCertChain.
enum : uint32_t { kCert = 1, kPicture = 2, kCertChain = 3 };

uint32_t l_text(const std::string& text, std::string* out) {
    *out = text;
    // An empty text is taken as a failed build, so no caller gets DRAV_OK with nothing in out.
    return out->empty() ? DRAV_E_MEMORY : DRAV_OK;
}

// A seal file that must be there and hold something.
uint32_t l_readPresent(DRAV_HANDLE handle, uint32_t kind, DravSealFile* content) {
    // Every read error and an empty file become the same DRAV_E_FILE_READ, unlike l_base64File,
    // which passes the read's own code on.
    if (drav_c_sealReadFile(handle, kind, content) != DRAV_OK || content->empty()) {
        return DRAV_E_FILE_READ;
    }
    return DRAV_OK;
}

// The common end of both vendor forms, stored files and seal text. The record is parsed first, so
// a bad one answers DRAV_E_INVALID_ARGUMENT before anything is encoded. Picture and certificate
// come in as raw bytes and are base64 encoded here, as the view is built from their texts.
uint32_t l_veltoDetails(const DravSealFile& record, const DravSealFile& picture,
                        const DravSealFile& certificate, std::string* details) {
    DravSealRecord fields;
    if (!drav_c_sealRecordRead(record.data(), record.size(), &fields)) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    std::string pic;
    std::string cert;
    if (!drav_c_sealBase64(picture.data(), picture.size(), &pic) ||
        !drav_c_sealBase64(certificate.data(), certificate.size(), &cert)) {
        return DRAV_E_BASE64_ENCODE;
    }
    DravSealView view;
    if (uint32_t rc = drav_c_ci_sealViewOfRecord(fields, pic, cert, &view)) {
        return rc;
    }
    return l_text(drav_c_ci_sealDetailsText(view), details);
}

// A vendor seal stored as seal 1: the record given, the picture and certificate read.
uint32_t l_veltoFirstDetails(DRAV_HANDLE handle, const DravSealFile& record, std::string* details) {
    DravSealFile picture;
    DravSealFile certificate;
    if (uint32_t rc = l_readPresent(handle, kPicture, &picture)) {
        return rc;
    }
    if (uint32_t rc = l_readPresent(handle, kCertChain, &certificate)) {
        return rc;
    }
    return l_veltoDetails(record, picture, certificate, details);
}

// A vendor seal in its text form: all three parts from the text.
uint32_t l_veltoTextDetails(const std::string& text, std::string* details) {
    DravSealParts parts;
    DravSealFile record;
    DravSealFile picture;
    DravSealFile certificate;
    // A text that does not split into its parts is an invalid argument; a part that splits off but
    // is not base64 gives DRAV_E_BASE64_DECODE. The decoded picture and certificate are encoded
    // again in l_veltoDetails, which takes bytes so that it can serve stored files too.
    if (!drav_c_sealTextSplit(text.data(), text.size(), &parts)) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    if (!drav_c_sealUnbase64(parts.info, &record) || !drav_c_sealUnbase64(parts.pic, &picture) ||
        !drav_c_sealUnbase64(parts.cert, &certificate)) {
        return DRAV_E_BASE64_DECODE;
    }
    return l_veltoDetails(record, picture, certificate, details);
}

// One path for both DER kinds: kind goes on to drav_c_ci_sealViewOfDer with the bytes, so the
// caller must pass the kind the bytes really have.
uint32_t l_derDetails(int32_t kind, const DravSealFile& der, std::string* details) {
    DravSealView view;
    if (uint32_t rc = drav_c_ci_sealViewOfDer(kind, der.data(), der.size(), &view)) {
        return rc;
    }
    return l_text(drav_c_ci_sealDetailsText(view), details);
}

uint32_t l_pictureDetails(DRAV_HANDLE handle, std::string* details) {
    DravSealFile picture;
    if (uint32_t rc = l_readPresent(handle, kPicture, &picture)) {
        return rc;
    }
    std::string pic;
    if (!drav_c_sealBase64(picture.data(), picture.size(), &pic)) {
        return DRAV_E_BASE64_ENCODE;
    }
    return l_text(drav_c_ci_sealPictureText(pic), details);
}

// Files are base64 encoded one by one, each before the next is read.
uint32_t l_base64File(DRAV_HANDLE handle, uint32_t kind, std::string* text) {
    DravSealFile content;
    // The read's own code is returned. An empty file is not refused here but goes to the encoder,
    // where l_readPresent would stop it.
    if (long rc = drav_c_sealReadFile(handle, kind, &content)) {
        return static_cast<uint32_t>(rc);
    }
    return drav_c_sealBase64(content.data(), content.size(), text) ? DRAV_OK : DRAV_E_BASE64_ENCODE;
}

uint32_t l_veltoStructure(DRAV_HANDLE handle, std::string* structure) {
    std::string cert;
    std::string pic;
    std::string chain;
    // Each file number is paired with the string it fills, and the first failure ends the loop.
    // The structure is written only after all three succeed, so a failed call leaves it as it was.
    // The parts are joined without JSON escaping, which works because the base64 alphabet has no
    // quote or backslash.
    for (auto part : {std::make_pair(kCert, &cert), std::make_pair(kPicture, &pic),
                      std::make_pair(kCertChain, &chain)}) {
        if (uint32_t rc = l_base64File(handle, part.first, part.second)) {
            return rc;
        }
    }
    *structure = "{\"type\":1, \"SealStruct\":\"" + cert + "\", \"Pic\":\"" + pic +
                 "\", \"Cert\":\"" + chain + "\"}";
    return DRAV_OK;
}

}  // namespace

uint32_t drav_c_ci_sealFirstDetails(DRAV_HANDLE handle, std::string* details) {
    DravFirstSeal seal;
    if (long rc = drav_c_sealReadFirst(handle, &seal)) {
        return static_cast<uint32_t>(rc);
    }
    // Where the seal lies depends on its kind: for a vendor seal, seal.cert holds the record and
    // the other two files are still to be read; for GM and GB, seal.picture holds the whole DER
    // seal. A kind not listed answers DRAV_E_FILE_READ.
    switch (seal.kind) {
        case DRAV_SEAL_VELTO:
            return l_veltoFirstDetails(handle, seal.cert, details);
        case DRAV_SEAL_PICTURE_ONLY:
            return l_pictureDetails(handle, details);
        case DRAV_SEAL_GM:
        case DRAV_SEAL_GB:
            return l_derDetails(seal.kind, seal.picture, details);
        default:
            return DRAV_E_FILE_READ;
    }
}

uint32_t drav_c_ci_sealNumberedDetails(DRAV_HANDLE handle, uint32_t number, std::string* details) {
    DravNumberedSeal seal;
    // The text left in seal tells the failures apart. Without a text the answer is
    // DRAV_E_FILE_READ, even if the read returned DRAV_OK; a failed read that did leave a text
    // answers DRAV_E_BASE64_DECODE.
    if (drav_c_sealReadNumberedSeal(handle, number, &seal) != DRAV_OK || seal.text.empty()) {
        return seal.text.empty() ? DRAV_E_FILE_READ : DRAV_E_BASE64_DECODE;
    }
    if (seal.kind == DRAV_SEAL_VELTO) {
        return l_veltoTextDetails(seal.text, details);
    }
    return l_derDetails(seal.kind, seal.der, details);
}

uint32_t drav_c_ci_sealStructure(DRAV_HANDLE handle, std::string* structure) {
    DravFirstSeal seal;
    if (long rc = drav_c_sealReadFirst(handle, &seal)) {
        return static_cast<uint32_t>(rc);
    }
    if (seal.kind == DRAV_SEAL_VELTO) {
        return l_veltoStructure(handle, structure);
    }
    // Must stay ahead of the read below, which would otherwise give out the picture file for a
    // kind that has no structure.
    if (seal.kind != DRAV_SEAL_GM && seal.kind != DRAV_SEAL_GB &&
        seal.kind != DRAV_SEAL_PICTURE_ONLY) {
        return DRAV_E_FILE_READ;
    }
    // For these kinds the picture file alone is the structure. Its "type" is the kind plus one, so
    // a kind of value 2 would be written as 3; the vendor form writes its 1 as a literal.
    std::string pic;
    if (uint32_t rc = l_base64File(handle, kPicture, &pic)) {
        return rc;
    }
    *structure = "{\"type\":" + std::to_string(seal.kind + 1) + ", \"SealStruct\":\"" + pic + "\"}";
    return DRAV_OK;
}

// The handle decides what data means. With a handle, data is the seal record, and the picture and
// certificate are read from the token; without one, data is the complete seal text, accepted only
// in builds with vendorSealText.
long _getSealInfoByVelto(DRAV_HANDLE handle, const unsigned char* data, uint32_t length,
                         char** details) {
    return drav_c_ci_handOutText(details, [&](std::string* text) -> uint32_t {
        // Checked before either use, since both build a container from data and length.
        if (data == nullptr) {
            return DRAV_E_INVALID_ARGUMENT;
        }
        if (handle != nullptr) {
            return l_veltoFirstDetails(handle, DravSealFile(data, data + length), text);
        }
        if constexpr (!DravBuildProfile::kThis.vendorSealText) {
            return DRAV_E_INVALID_ARGUMENT;
        }
        return l_veltoTextDetails(std::string(reinterpret_cast<const char*>(data), length), text);
    });
}

long _getSealInfoBySM(DRAV_HANDLE, const unsigned char* seal, uint32_t length, char** details) {
    return drav_c_ci_handOutText(details, [&](std::string* text) {
        // For a null seal the length is forced to 0, which makes an empty range instead of
        // arithmetic on a null pointer. The handle plays no part, as a DER seal carries all its
        // parts.
        return l_derDetails(DRAV_SEAL_GM, DravSealFile(seal, seal + (seal ? length : 0)), text);
    });
}

long _getSealInfoByGB(DRAV_HANDLE, const unsigned char* seal, uint32_t length, char** details) {
    return drav_c_ci_handOutText(details, [&](std::string* text) {
        return l_derDetails(DRAV_SEAL_GB, DravSealFile(seal, seal + (seal ? length : 0)), text);
    });
}

// The bytes passed in are ignored: the picture is read from the token, so the handle matters here
// and the data does not.
long _getSealInfoBySpec(DRAV_HANDLE handle, const unsigned char*, uint32_t, char** details) {
    return drav_c_ci_handOutText(details,
                                 [&](std::string* text) { return l_pictureDetails(handle, text); });
}

// Reads the three files without first checking the kind of seal 1, so the caller must know that it
// is a vendor seal; drav_c_ci_sealStructure does that check.
long _getSealStructByVelto(DRAV_HANDLE handle, char** structure) {
    return drav_c_ci_handOutText(structure,
                                 [&](std::string* text) { return l_veltoStructure(handle, text); });
}
