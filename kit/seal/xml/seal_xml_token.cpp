/*
 * Reads file names and vendor seals from the application that the context has open. Both seal
 * readers fetch whole files through l_read and fill the same DravSealXmlParts, one from three
 * files and the other from a single text file. On failure the parts may be partly filled, so
 * callers must go by the result.
 */
#include "seal/xml/seal_xml_token.h"

#include <cstring>

#include "base/drav_c_codes.h"
#include "seal/area/drav_c_seal_stored.h"
#include "seal/kind/seal_kind.h"
#include "seal/kind/velto_seal_text.h"
#include "skf/gm_skf_funcs.h"
#include "token/store/vlto_gm_skf_store.h"

namespace {

constexpr ULONG kListSize = 4160;

// A whole file of the open application; -1 when it is missing or empty.
int l_read(GM_SKF_CTX* ctx, const char* name, std::vector<unsigned char>* content) {
    uint32_t length = 0;
    // The first call passes no buffer and only asks for the length; the second fetches the
    // content. A failure of the first becomes -1, while that of the second keeps its own code.
    if (GM_SKF_CTX_GetFileFromCryptoDevice(ctx, name, nullptr, &length) != DRAV_OK || length == 0) {
        return -1;
    }
    content->assign(length, 0);
    if (long rc = GM_SKF_CTX_GetFileFromCryptoDevice(ctx, name, content->data(), &length)) {
        return static_cast<int>(rc);
    }
    // The second call may report a different length, so the buffer is cut to what it reported.
    content->resize(length);
    return content->empty() ? -1 : 0;
}

}  // namespace

bool drav_c_sealXmlFiles(GM_SKF_CTX* ctx, std::vector<std::string>* names) {
    const auto enumFiles = GM_SKF_BIND(ctx->module, SKF_EnumFiles);
    if (enumFiles == nullptr || ctx->hApplication == nullptr) {
        return false;
    }
    // The extra byte keeps the list terminated even if the library fills the whole size it was
    // offered.
    std::vector<char> list(kListSize + 1, '\0');
    ULONG size = kListSize;
    if (enumFiles(ctx->hApplication, list.data(), &size) != SAR_OK || size > kListSize) {
        return false;
    }
    // The names end at the first empty one, or at the size reported.
    for (size_t at = 0; at < size && list[at] != '\0';) {
        // For "Cert", NUL, "Picture", NUL, NUL the positions run 0, 5, 13, and the empty name at
        // 13 ends the loop. strnlen keeps a last name without a terminator within the reported
        // size.
        const size_t length = strnlen(list.data() + at, size - at);
        names->emplace_back(list.data() + at, length);
        at += length + 1;
    }
    return true;
}

int drav_c_sealXmlReadFirst(GM_SKF_CTX* ctx, DravSealXmlParts* parts) {
    // The file called "Cert" holds the seal record; the certificate comes from "CertChain". The
    // kind is checked on the record before the other two files are read.
    if (int rc = l_read(ctx, "Cert", &parts->record)) {
        return rc;
    }
    if (chkSealType(parts->record.data(), static_cast<uint32_t>(parts->record.size())) !=
        DRAV_SEAL_VELTO) {
        return -1;
    }
    if (int rc = l_read(ctx, "Picture", &parts->picture)) {
        return rc;
    }
    return l_read(ctx, "CertChain", &parts->cert);
}

int drav_c_sealXmlReadNumbered(GM_SKF_CTX* ctx, uint32_t number, DravSealXmlParts* parts) {
    const std::string name = "Picture" + std::to_string(number);
    std::vector<unsigned char> content;
    if (int rc = l_read(ctx, name.c_str(), &content)) {
        return rc;
    }
    DravSealParts text;
    if (!drav_c_sealTextSplit(reinterpret_cast<const char*>(content.data()), content.size(),
                              &text)) {
        return -1;
    }
    // The one file carries all three parts in base64, and each is decoded into its own field.
    if (!drav_c_sealUnbase64(text.info, &parts->record) ||
        !drav_c_sealUnbase64(text.pic, &parts->picture) ||
        !drav_c_sealUnbase64(text.cert, &parts->cert)) {
        return static_cast<int>(DRAV_E_BASE64_DECODE);
    }
    return 0;
}
