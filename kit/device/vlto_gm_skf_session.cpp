/*
 * Runs the life of a token context: find the library, connect the device, open or recreate an
 * area, close it, disconnect. GM_SKF_CTX_Initialize settles the layout once, and l_areaNames later
 * combines it with a usage code to get the names to open. The handles in the context are the
 * shared state: a failed open or create resets its handle to null, and closing acts only on
 * non-null ones. An area should be closed before another is opened on the same context, because
 * opening writes over the stored handles.
 */
#include <cstring>
#include <new>
#include <string>

#include "base/drav_c_barrier.h"
#include "base/drav_c_codes.h"
#include "base/drav_c_field.h"
#include "cfg/drav_c_skf_libs.h"
#include "cfg/drav_c_ukey_detection.h"
#include "device/vlto_gm_skf_internal.h"

namespace {

constexpr ULONG kAppListSize = 1024;
constexpr char kSmApplication[] = "SM-Application";

// The default covers usage 1, the file usages and usage 13, so a key kind is set even when no
// container is opened.
uint32_t l_openKeySpec(uint32_t usage) {
    switch (usage) {
        case DRAV_USAGE_SM2_SIGN:
            return DRAV_KEYSPEC_SM2_SIGN;
        case DRAV_USAGE_SM2_ENC:
            return DRAV_KEYSPEC_SM2_ENC;
        case DRAV_USAGE_RSA_ENC:
            return DRAV_KEYSPEC_RSA_ENC;
        default:
            return DRAV_KEYSPEC_RSA_SIGN;
    }
}

// The names of a usage's area.
struct AreaNames {
    // The three fields have the 260 bytes that getDeviceInfoWithDeviceTypeFromConfig expects. They
    // hold no defined text until it has run, so they are read only after it answered DRAV_OK.
    char application[260];
    char container[260];
    char file[260];
    uint32_t fileSize = 0;
};

// The start of opening or recreating an area: the library, then the names of the usage.
long l_areaNames(const GM_SKF_CTX* ctx, uint32_t usage, AreaNames* names) {
    if (ctx == nullptr || ctx->module == nullptr) {
        return DRAV_E_NO_LIBRARY;
    }
    return getDeviceInfoWithDeviceTypeFromConfig(ctx->type, ctx->layout, usage, nullptr,
                                                 names->application, names->container, names->file,
                                                 &names->fileSize);
}

// Connects the device and chooses the layout (steps after the library was found).
long l_connect(GM_SKF_CTX* ctx, const char* serial, uint32_t layout, uint32_t type) {
    const auto connectDev = GM_SKF_BIND(ctx->module, SKF_ConnectDev);
    const auto enumApplication = GM_SKF_BIND(ctx->module, SKF_EnumApplication);
    // Both functions are required before connecting, so a library that cannot list applications
    // never gets a device opened that the layout could not be chosen for.
    if (connectDev == nullptr || enumApplication == nullptr) {
        return DRAV_E_NOT_SUPPORTED;
    }
    // The library takes the name as a writable text.
    char device[260];
    if (!drav_c_copyField(device, serial)) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    long rc = connectDev(device, &ctx->hDev);
    DRAV_DEBUG(serial, 0);
    DRAV_LOG("SKF_ConnectDevProc", rc);
    if (rc != SAR_OK) {
        // Whatever the failed call left in the handle is dropped, so GM_SKF_CTX_Finalize does not
        // disconnect a device that was never connected.
        ctx->hDev = nullptr;
        // A serial the library does not list names no plugged token: said as such, not as the
        // library's failure to connect, which would read as a fault of a token that is there.
        if (drav_c_tokenListed(ctx->module, serial) == DravTokenListed::kNo) {
            const std::string why = std::string("no plugged token has the serial \"") + serial +
                                    "\" (its library lists none such)";
            DRAV_LOG(why.c_str(), DRAV_E_NO_TOKEN);
            return DRAV_E_NO_TOKEN;
        }
        return rc;
    }
    // One byte past the size handed over keeps the first name terminated.
    char names[kAppListSize + 1] = {};
    ULONG size = kAppListSize;
    rc = enumApplication(ctx->hDev, names, &size);
    DRAV_LOG("SKF_EnumApplicationProc", rc);
    // The list holds names one after another, each terminated, so strcmp sees only the first.
    // "SM-Application" followed by "Other" gives layout 1; the reverse order keeps the layout
    // asked for, as does a failed listing.
    ctx->layout = rc == SAR_OK && std::strcmp(names, kSmApplication) == 0
                      ? DRAV_LAYOUT_SM_APPLICATION
                      : layout;
    ctx->type = type;
    // A failed listing is returned although the device stays connected; GM_SKF_CTX_Finalize
    // disconnects it.
    return rc;
}

// Creates the area's container(s): for usage 13 the row's name with "2" (closed again at once),
// then with "1", which stays open.
long l_createContainers(GM_SKF_CTX* ctx, uint32_t usage, const char* name,
                        GM_SKF_PFN_SKF_CreateContainer createContainer,
                        GM_SKF_PFN_SKF_CloseContainer closeContainer) {
    // A std::string gives the library the writable text its parameter needs.
    std::string container = name;
    if (usage != DRAV_USAGE_RSA_AREA_INIT) {
        return createContainer(ctx->hApplication, container.data(), &ctx->hContainer);
    }
    // The stem "RSA" becomes "RSA2" here, and replacing the last character below makes it "RSA1".
    container += "2";
    // The first container gets a local handle, so the context only ever holds the one that stays
    // open. If this creation fails, "RSA1" is not attempted.
    HCONTAINER first = nullptr;
    const long rc = createContainer(ctx->hApplication, container.data(), &first);
    if (rc != SAR_OK) {
        return rc;
    }
    closeContainer(first);
    container.back() = '1';
    return createContainer(ctx->hApplication, container.data(), &ctx->hContainer);
}

// Closes whatever of key, container and application is open; a close the library does not
// export is skipped. Results are ignored: the handles are gone for the kit either way.
void l_closeArea(GM_SKF_CTX* ctx) {
    // Handles are closed from the inside out: key, then container, then the application that holds
    // it. Each is set to null afterwards, so a second call finds nothing to close.
    if (ctx->hKey != nullptr) {
        if (const auto closeHandle = GM_SKF_BIND(ctx->module, SKF_CloseHandle)) {
            closeHandle(ctx->hKey);
        }
        ctx->hKey = nullptr;
    }
    if (ctx->hContainer != nullptr) {
        if (const auto closeContainer = GM_SKF_BIND(ctx->module, SKF_CloseContainer)) {
            closeContainer(ctx->hContainer);
        }
        ctx->hContainer = nullptr;
    }
    if (ctx->hApplication != nullptr) {
        if (const auto closeApplication = GM_SKF_BIND(ctx->module, SKF_CloseApplication)) {
            closeApplication(ctx->hApplication);
        }
        ctx->hApplication = nullptr;
    }
}

}  // namespace

long GM_SKF_CTX_Initialize(GM_SKF_CTX** ctx, uint32_t, const char* keySN, uint32_t layout) {
    // Building the message strings can throw when memory runs out, so the body runs inside
    // drav_c_barrier with DRAV_E_MEMORY as the fallback result.
    return drav_c_barrier<long>(static_cast<long>(DRAV_E_MEMORY), [&]() -> long {
        if (ctx == nullptr) {
            return DRAV_E_INVALID_ARGUMENT;
        }
        uint32_t type = 0;
        char library[260] = {};
        char serial[260] = {};
        // The configuration is read before anything is created, so its error leaves the caller
        // nothing to release.
        const long parsed = DRAV_C_ukey_detection_parseInfoWithKSN(keySN, &type, library, serial);
        DRAV_LOG("DRAV_C_ukey_detection_parseInfoWithKSN", parsed);
        if (parsed != DRAV_OK) {
            return parsed;
        }
        // The braces set every member to zero or null. Finalizing after an early failure relies on
        // that, since it closes whatever is not null.
        GM_SKF_CTX* created = new (std::nothrow) GM_SKF_CTX{};
        *ctx = created;
        if (created == nullptr) {
            return DRAV_E_MEMORY;
        }
        created->module = getCryptoDeviceHandleWithKeySN(keySN);
        if (created->module == nullptr) {
            const std::string why = std::string("no loaded library serves the keySN \"") + keySN +
                                    "\" (no configured vid begins it, or its library did not load)";
            DRAV_LOG(why.c_str(), DRAV_E_NO_LIBRARY_FOR_KEYSN);
            return DRAV_E_NO_LIBRARY_FOR_KEYSN;
        }
        return l_connect(created, serial, layout, type);
    });
}

void GM_SKF_CTX_Finalize(GM_SKF_CTX* ctx) {
    if (ctx == nullptr) {
        return;
    }
    // The closing functions are looked up in the library, so they need module. Without a library
    // no handle was ever opened and only the memory is freed.
    if (ctx->module != nullptr) {
        l_closeArea(ctx);
        // The device is disconnected last, after the handles opened through it are closed.
        if (ctx->hDev != nullptr) {
            if (const auto disconnectDev = GM_SKF_BIND(ctx->module, SKF_DisConnectDev)) {
                disconnectDev(ctx->hDev);
            }
            ctx->hDev = nullptr;
        }
    }
    delete ctx;
}

long GM_SKF_CTX_IsExt4SKF(GM_SKF_CTX* ctx, uint32_t* flag) {
    if (ctx == nullptr || ctx->module == nullptr) {
        return DRAV_E_NO_LIBRARY_FOR_KEYSN;
    }
    if (flag == nullptr) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    *flag = GetProcAddress(ctx->module, "SKF_RSADecrypt") != nullptr ? 1 : 0;
    return DRAV_OK;
}

// On layout 0, usage 2 opens "VeltoRsa", then "RSA2", and sets key kind 8; usage 5 opens only the
// application. If the container fails to open, the application stays open and the key kind is
// still set, so the caller must close the session after a failure too.
long GM_SKF_CTX_OpenSession(GM_SKF_CTX* ctx, uint32_t usage) {
    AreaNames names;
    long rc = l_areaNames(ctx, usage, &names);
    if (rc != DRAV_OK) {
        return rc;
    }
    const auto openApplication = GM_SKF_BIND(ctx->module, SKF_OpenApplication);
    const auto openContainer = GM_SKF_BIND(ctx->module, SKF_OpenContainer);
    const bool withContainer = names.container[0] != '\0';
    // A library without SKF_OpenContainer can still serve the file usages.
    if (openApplication == nullptr || (withContainer && openContainer == nullptr)) {
        return DRAV_E_NOT_SUPPORTED;
    }
    DRAV_DEBUG("SKF_OpenApplicationProc start:", 0);
    rc = openApplication(ctx->hDev, names.application, &ctx->hApplication);
    DRAV_LOG("SKF_OpenApplicationProc end:", rc);
    if (rc != SAR_OK) {
        ctx->hApplication = nullptr;
        return rc;
    }
    if (withContainer) {
        DRAV_DEBUG("SKF_OpenContainerProc start:", 0);
        rc = openContainer(ctx->hApplication, names.container, &ctx->hContainer);
        DRAV_LOG("SKF_OpenContainerProc end:", rc);
        if (rc != SAR_OK) {
            ctx->hContainer = nullptr;
        }
    }
    ctx->keySpec = l_openKeySpec(usage);
    return rc;
}

long GM_SKF_CTX_NewSession(GM_SKF_CTX* ctx, uint32_t usage, const char* adminPin,
                           uint32_t adminRetries, const char* userPin, uint32_t userRetries) {
    return drav_c_barrier<long>(static_cast<long>(DRAV_E_MEMORY), [&]() -> long {
        AreaNames names;
        long rc = l_areaNames(ctx, usage, &names);
        if (rc != DRAV_OK) {
            return rc;
        }
        // All entry points are bound and checked before the deletion, so a library that lacks one
        // cannot cost the token its existing application.
        const auto deleteApplication = GM_SKF_BIND(ctx->module, SKF_DeleteApplication);
        const auto createApplication = GM_SKF_BIND(ctx->module, SKF_CreateApplication);
        const auto verifyPin = GM_SKF_BIND(ctx->module, SKF_VerifyPIN);
        const auto createContainer = GM_SKF_BIND(ctx->module, SKF_CreateContainer);
        const auto closeContainer = GM_SKF_BIND(ctx->module, SKF_CloseContainer);
        const bool withContainer = names.container[0] != '\0';
        if (deleteApplication == nullptr || createApplication == nullptr || verifyPin == nullptr ||
            (withContainer && (createContainer == nullptr || closeContainer == nullptr))) {
            return DRAV_E_NOT_SUPPORTED;
        }
        // The application need not exist yet: the deletion's result does not matter.
        deleteApplication(ctx->hDev, names.application);
        rc = createApplication(ctx->hDev, names.application, const_cast<char*>(adminPin),
                               adminRetries, const_cast<char*>(userPin), userRetries,
                               SECURE_USER_ACCOUNT, &ctx->hApplication);
        if (rc != SAR_OK) {
            ctx->hApplication = nullptr;
            return rc;
        }
        ULONG retries = 0;
        // Creating a container needs the user's rights in the new application, so the PIN is
        // verified first. When this fails, the application exists and stays open until the session
        // is closed.
        rc = verifyPin(ctx->hApplication, USER_TYPE, const_cast<char*>(userPin), &retries);
        if (rc != SAR_OK) {
            return rc;
        }
        if (withContainer) {
            rc = l_createContainers(ctx, usage, names.container, createContainer, closeContainer);
            if (rc != SAR_OK) {
                ctx->hContainer = nullptr;
            }
        }
        // Usage 2 is mapped to usage 1 and so gives key kind 1 instead of 8; usage 13 also gives
        // 1, through the default.
        ctx->keySpec = l_openKeySpec(usage == DRAV_USAGE_RSA_ENC ? DRAV_USAGE_RSA_SIGN : usage);
        return rc;
    });
}

// Nothing is disconnected, so the same context can open another area afterwards; repeated calls
// are harmless.
long GM_SKF_CTX_CloseSession(GM_SKF_CTX* ctx) {
    if (ctx != nullptr && ctx->module != nullptr) {
        l_closeArea(ctx);
    }
    return DRAV_OK;
}
