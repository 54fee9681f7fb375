// The printed inventory of every token a library serves, for diagnosis.

#include <cstring>
#include <string>
#include <vector>

#include "base/drav_c_barrier.h"
#include "base/drav_c_codes.h"
#include "base/drav_c_field.h"
#include "base/drav_c_print.h"
#include "device/vlto_gm_skf_internal.h"
#include "token/common/drav_token_common.h"
#include "token/walk/vlto_gm_skf_walk.h"

namespace {

// The library functions the walk calls, bound once by GM_SKF_CTX_EnumAllInfo and passed down by
// const reference. The helpers call these pointers without a further null test, so the struct may
// only reach l_printDevice after Bound() has returned true; a function added here must be added to
// Bound() as well.
struct Inventory {
    GM_SKF_PFN_SKF_ConnectDev connectDev;
    GM_SKF_PFN_SKF_DisConnectDev disconnectDev;
    GM_SKF_PFN_SKF_EnumApplication enumApplication;
    GM_SKF_PFN_SKF_OpenApplication openApplication;
    GM_SKF_PFN_SKF_CloseApplication closeApplication;
    GM_SKF_PFN_SKF_EnumContainer enumContainer;
    GM_SKF_PFN_SKF_EnumFiles enumFiles;

    bool Bound() const {
        return connectDev != nullptr && disconnectDev != nullptr && enumApplication != nullptr &&
               openApplication != nullptr && closeApplication != nullptr &&
               enumContainer != nullptr && enumFiles != nullptr;
    }
};

// The names of a list function of the open application; empty when it fails.
template <typename Enumerate>
std::vector<std::string> l_names(Enumerate enumerate, HANDLE handle, ULONG* rc) {
    // Zeroed, so that a list shorter than the buffer is followed by NUL bytes: drav_c_nameList is
    // given the whole buffer, not the returned size, and stops at the first empty name.
    char list[DRAV_NAME_LIST_SIZE] = {};
    ULONG size = sizeof(list);
    *rc = enumerate(handle, list, &size);
    return *rc == SAR_OK ? drav_c_nameList(list, sizeof(list)) : std::vector<std::string>();
}

// Opens one application in ctx->hApplication, prints its containers and then its files, and closes
// it again. The device must be connected in ctx->hDev. After a successful open *rc ends as the
// code of the file listing, which replaces that of the container listing; a failed open leaves its
// own code there.
void l_printApplication(GM_SKF_CTX* ctx, const Inventory& f, const std::string& application,
                        ULONG* rc) {
    drav_c_print("%s\n", std::string(93, '-').c_str());
    char name[DRAV_NAME_LIST_SIZE];
    if (!drav_c_copyField(name, application.c_str())) {
        return;
    }
    *rc = f.openApplication(ctx->hDev, name, &ctx->hApplication);
    if (*rc != SAR_OK) {
        ctx->hApplication = nullptr;
        return;
    }
    for (const std::string& container : l_names(f.enumContainer, ctx->hApplication, rc)) {
        drav_c_print("Application:%s,Container:%s\n", name, container.c_str());
    }
    for (const std::string& file : l_names(f.enumFiles, ctx->hApplication, rc)) {
        drav_c_print("Application:%s,FileName:%s\n", name, file.c_str());
    }
    f.closeApplication(ctx->hApplication);
    ctx->hApplication = nullptr;
}

// Connects one device in ctx->hDev for as long as its applications are printed. Each application
// is closed before the next one opens, and the disconnect comes last because l_printApplication
// works through this handle. A device that does not connect prints nothing and leaves its code in
// *rc.
void l_printDevice(GM_SKF_CTX* ctx, const Inventory& f, const std::string& device, ULONG* rc) {
    char name[DRAV_NAME_LIST_SIZE];
    if (!drav_c_copyField(name, device.c_str())) {
        return;
    }
    *rc = f.connectDev(name, &ctx->hDev);
    if (*rc != SAR_OK) {
        ctx->hDev = nullptr;
        return;
    }
    drav_c_print("\n%s\nDEV_NAME:%s\n", std::string(77, '#').c_str(), name);
    const std::vector<std::string> applications = l_names(f.enumApplication, ctx->hDev, rc);
    if (*rc != SAR_OK) {
        drav_c_print("SKF_EnumApplicationProc error.0x%08X\n", *rc);
    } else {
        // Shows the first name only, or an empty one for a device without applications; the loop
        // below covers the whole list.
        drav_c_print("APP_NAME:%s\n", applications.empty() ? "" : applications[0].c_str());
        for (const std::string& application : applications) {
            l_printApplication(ctx, f, application, rc);
        }
    }
    f.disconnectDev(ctx->hDev);
    ctx->hDev = nullptr;
}

}  // namespace

long GM_SKF_CTX_EnumAllInfo(GM_SKF_CTX* ctx, void*, void*) {
    if (ctx == nullptr || ctx->module == nullptr) {
        return DRAV_MISSING;
    }
    return drav_c_barrier<long>(DRAV_E_MEMORY, [&]() -> long {
        const auto enumDev = GM_SKF_BIND(ctx->module, SKF_EnumDev);
        const Inventory f{GM_SKF_BIND(ctx->module, SKF_ConnectDev),
                          GM_SKF_BIND(ctx->module, SKF_DisConnectDev),
                          GM_SKF_BIND(ctx->module, SKF_EnumApplication),
                          GM_SKF_BIND(ctx->module, SKF_OpenApplication),
                          GM_SKF_BIND(ctx->module, SKF_CloseApplication),
                          GM_SKF_BIND(ctx->module, SKF_EnumContainer),
                          GM_SKF_BIND(ctx->module, SKF_EnumFiles)};
        if (enumDev == nullptr || !f.Bound()) {
            return DRAV_E_NOT_SUPPORTED;
        }
        char list[DRAV_NAME_LIST_SIZE] = {};
        ULONG size = sizeof(list);
        ULONG rc = enumDev(1, list, &size);
        // The devices are listed before anything is closed: when the listing fails, the context
        // keeps the connection it had.
        if (rc != SAR_OK) {
            return drav_c_skfResult(rc);
        }
        // The walk connects each device through hDev: the context's own connection ends first,
        // so that no connection is lost.
        GM_SKF_CTX_CloseSession(ctx);
        if (ctx->hDev != nullptr) {
            f.disconnectDev(ctx->hDev);
            ctx->hDev = nullptr;
        }
        for (const std::string& device : drav_c_nameList(list, sizeof(list))) {
            l_printDevice(ctx, f, device, &rc);
        }
        // rc is overwritten from device to device: if the first of two fails to connect and the
        // second is listed without error, the result is the success of the second.
        return drav_c_skfResult(rc);
    });
}
