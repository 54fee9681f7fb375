/*
 * Finds out which signature certificates and seal picture a token carries, deletes its
 * applications, and splits the name lists that the SKF enumeration functions fill. Both token
 * operations bind their library functions first, list the applications of the device in ctx->hDev,
 * which must already be connected, and then go through that list by name. The certificate search
 * opens one application at a time in the context's hApplication and hands it to l_examine, which
 * may open one container in hContainer. Both fields are overwritten on the way, so the caller must
 * not keep an open area in them.
 */
#include "token/walk/vlto_gm_skf_walk.h"

#include <cstring>

#include "base/drav_c_barrier.h"
#include "base/drav_c_codes.h"
#include "base/drav_c_field.h"
#include "base/drav_c_print.h"
#include "device/vlto_gm_skf_internal.h"
#include "token/common/drav_token_common.h"

namespace {

constexpr ULONG kCertificateCapacity = 4096;

// The SM2 and RSA areas, by application and the container that holds the signature
// certificate; the first listed container must be one of `first`.
struct CertificateArea {
    const char* application;
    const char* firstContainers[2];
    const char* container;
    bool rsa;
};

constexpr CertificateArea kAreas[] = {
    {"VeltoRsa", {"RSA1", "RSA2"}, "RSA1", true},
    {"VeltoEcc", {"ECC", nullptr}, "ECC", false},
    {"SM-Application", {"SM-Application", nullptr}, "SM-Application", false},
};

// Finds the row whose application matches and whose firstContainers include `first`, or null.
// ("VeltoEcc", "ECC") gives the second row; ("VeltoEcc", "RSA1") passes the application test,
// matches no name and ends as null. The name test skips the nullptr that fills up a row with a
// single name, since comparing a string with it would be undefined.
const CertificateArea* l_area(const std::string& application, const std::string& first) {
    for (const CertificateArea& area : kAreas) {
        if (application != area.application) {
            continue;
        }
        for (const char* name : area.firstContainers) {
            if (name != nullptr && first == name) {
                return &area;
            }
        }
    }
    return nullptr;
}

// Whether the open application's listed names (containers or files) can be read.
bool l_list(ULONG (*enumerate)(HAPPLICATION, LPSTR, ULONG*), HAPPLICATION application,
            std::vector<std::string>* names, ULONG* rc) {
    char list[DRAV_NAME_LIST_SIZE] = {};
    ULONG size = sizeof(list);
    *rc = enumerate(application, list, &size);
    if (*rc == SAR_OK) {
        *names = drav_c_nameList(list, sizeof(list));
    }
    return *rc == SAR_OK;
}

// Whether the area's certificate container holds a signature certificate of non-zero size.
bool l_hasCertificate(GM_SKF_CTX* ctx, const CertificateArea& area) {
    const auto openContainer = GM_SKF_BIND(ctx->module, SKF_OpenContainer);
    const auto closeContainer = GM_SKF_BIND(ctx->module, SKF_CloseContainer);
    const auto exportCertificate = GM_SKF_BIND(ctx->module, SKF_ExportCertificate);
    if (openContainer == nullptr || closeContainer == nullptr || exportCertificate == nullptr) {
        return false;
    }
    char name[64];
    if (!drav_c_copyField(name, area.container)) {
        return false;
    }
    // Needs the application open in ctx->hApplication. The container handle lives in the context's
    // own field, which is emptied again on the failed open and after the close.
    ULONG rc = openContainer(ctx->hApplication, name, &ctx->hContainer);
    DRAV_LOG("SKF_OpenContainerProc", rc);
    if (rc != SAR_OK) {
        ctx->hContainer = nullptr;
        return false;
    }
    ULONG size = kCertificateCapacity;
    // The null buffer makes this a size query: size goes in as the capacity and comes back as the
    // certificate's length, and no certificate bytes are copied.
    rc = exportCertificate(ctx->hContainer, 1, nullptr, &size);
    DRAV_LOG("SKF_ExportCertificateProc", rc);
    DRAV_DEBUG("Certlen", size);
    // Closed before the result is judged, so that a failed export does not leave the container
    // open.
    closeContainer(ctx->hContainer);
    ctx->hContainer = nullptr;
    return rc == SAR_OK && size != 0;
}

// Examines the application open in ctx->hApplication and raises the flag that fits it. Flags are
// only ever set to 1, so findings add up over the applications of a token, and a null flag pointer
// just drops its finding. A missing function or a failed listing leaves the flags untouched and is
// not reported to the caller.
void l_examine(GM_SKF_CTX* ctx, const std::string& application, uint32_t* rsa, uint32_t* sm2,
               uint32_t* seal) {
    const auto enumFiles = GM_SKF_BIND(ctx->module, SKF_EnumFiles);
    const auto enumContainer = GM_SKF_BIND(ctx->module, SKF_EnumContainer);
    std::vector<std::string> names;
    ULONG rc = 0;
    // The seal is recognised by a file name, the certificates by containers, so this branch
    // returns before the container functions are needed.
    if (application == "VeltoStamp") {
        if (enumFiles == nullptr) {
            return;
        }
        const bool listed = l_list(enumFiles, ctx->hApplication, &names, &rc);
        DRAV_LOG("SKF_EnumFilesProc", rc);
        if (listed && !names.empty()) {
            DRAV_DEBUG(names[0].c_str(), 0);
        }
        for (const std::string& name : names) {
            if (name == "Picture" && seal != nullptr) {
                *seal = 1;
            }
        }
        return;
    }
    if (enumContainer == nullptr) {
        return;
    }
    const bool listed = l_list(enumContainer, ctx->hApplication, &names, &rc);
    DRAV_LOG("SKF_EnumContainerProc", rc);
    // Only the first container of the list is examined.
    const CertificateArea* area =
        listed && !names.empty() ? l_area(application, names[0]) : nullptr;
    if (area == nullptr || !l_hasCertificate(ctx, *area)) {
        return;
    }
    // The row, not the application name, decides the flag: "SM-Application" raises sm2 just as
    // "VeltoEcc" does.
    uint32_t* flag = area->rsa ? rsa : sm2;
    if (flag != nullptr) {
        *flag = 1;
    }
}

}  // namespace

// Each round takes one name and steps over its NUL. For the six bytes A, NUL, B, C, NUL, NUL it
// takes "A" at 0 and "BC" at 2, then finds the empty name at 5 and stops. A list that starts with
// NUL gives no names.
std::vector<std::string> drav_c_nameList(const char* list, size_t size) {
    std::vector<std::string> names;
    size_t at = 0;
    // The bound is tested before the byte is read: after a last name without its NUL, `at` is size
    // + 1.
    while (at < size && list[at] != '\0') {
        const size_t n = strnlen(list + at, size - at);
        names.emplace_back(list + at, n);
        at += n + 1;
    }
    return names;
}

long GM_SKF_CTX_EnumRSAandSM2andSealInfo(GM_SKF_CTX* ctx, uint32_t* rsa, uint32_t* sm2,
                                         uint32_t* seal) {
    if (ctx == nullptr || ctx->module == nullptr) {
        return DRAV_MISSING;
    }
    return drav_c_barrier<long>(DRAV_E_MEMORY, [&]() -> long {
        const auto enumApplication = GM_SKF_BIND(ctx->module, SKF_EnumApplication);
        const auto openApplication = GM_SKF_BIND(ctx->module, SKF_OpenApplication);
        const auto closeApplication = GM_SKF_BIND(ctx->module, SKF_CloseApplication);
        if (enumApplication == nullptr || openApplication == nullptr ||
            closeApplication == nullptr) {
            return DRAV_E_NOT_SUPPORTED;
        }
        char list[DRAV_NAME_LIST_SIZE] = {};
        ULONG size = sizeof(list);
        const ULONG rc = enumApplication(ctx->hDev, list, &size);
        DRAV_LOG("SKF_EnumApplicationProc", rc);
        if (rc != SAR_OK) {
            drav_c_print("SKF_EnumApplicationProc error.0x%08X\n", rc);
            return drav_c_skfResult(rc);
        }
        // From here on a failure concerns one application only: it is passed over, and the
        // function still returns 0.
        for (const std::string& application : drav_c_nameList(list, sizeof(list))) {
            char name[DRAV_NAME_LIST_SIZE];
            if (!drav_c_copyField(name, application.c_str())) {
                continue;
            }
            const ULONG opened = openApplication(ctx->hDev, name, &ctx->hApplication);
            if (opened != SAR_OK) {
                ctx->hApplication = nullptr;
                continue;
            }
            DRAV_LOG("SKF_OpenApplicationProc", opened);
            DRAV_DEBUG(name, 0);
            l_examine(ctx, application, rsa, sm2, seal);
            // Closed before the next round, whose open overwrites hApplication and would lose this
            // handle.
            closeApplication(ctx->hApplication);
            ctx->hApplication = nullptr;
        }
        return 0L;
    });
}

long GM_SKF_CTX_DelAllApp(GM_SKF_CTX* ctx) {
    if (ctx == nullptr || ctx->module == nullptr) {
        return DRAV_MISSING;
    }
    return drav_c_barrier<long>(DRAV_E_MEMORY, [&]() -> long {
        const auto enumApplication = GM_SKF_BIND(ctx->module, SKF_EnumApplication);
        const auto deleteApplication = GM_SKF_BIND(ctx->module, SKF_DeleteApplication);
        if (enumApplication == nullptr || deleteApplication == nullptr) {
            return DRAV_E_NOT_SUPPORTED;
        }
        char list[DRAV_NAME_LIST_SIZE] = {};
        ULONG size = sizeof(list);
        ULONG rc = enumApplication(ctx->hDev, list, &size);
        if (rc != SAR_OK) {
            return drav_c_skfResult(rc);
        }
        // The names are copied out of the list before the first deletion, so deleting does not
        // disturb the loop. With an empty list rc is still the SAR_OK of the listing.
        for (const std::string& application : drav_c_nameList(list, sizeof(list))) {
            char name[DRAV_NAME_LIST_SIZE];
            if (!drav_c_copyField(name, application.c_str())) {
                continue;
            }
            rc = deleteApplication(ctx->hDev, name);
        }
        return drav_c_skfResult(rc);
    });
}
