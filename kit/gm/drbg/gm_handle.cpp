/*
 * Creates and destroys the heap cell behind a handle, which holds one SM3 generator and reaches
 * the caller only once that generator is instantiated.
 */
#include <memory>
#include <new>

#include "gm/base/gm_codes.h"
#include "gm/drbg/gm_handle_cell.h"

using namespace gm;

DRAV_EXPORT uint32_t InitializePtxHandle(PtxHandle* handle, const uint8_t* entropy,
                                         uint32_t entropyLen) {
    if (handle == nullptr) {
        return kErrNullArgument;
    }
    std::unique_ptr<PtxHandleCell> cell(new (std::nothrow) PtxHandleCell);
    if (cell == nullptr) {
        return kErrNoMemory;
    }
    uint32_t rc = PTX_sm3_hash_drbg_new(&cell->drbg);
    if (rc != kOk) {
        return rc;
    }
    rc = PTX_sm3_hash_drbg_instantiate(cell->drbg, entropy, entropyLen, nullptr, 0, nullptr, 0);
    if (rc != kOk) {
        // *handle is still unwritten, so the caller has nothing to release.
        PTX_sm3_hash_drbg_free(cell->drbg);
        return rc;
    }
    *handle = cell.release();
    return kOk;
}

DRAV_EXPORT uint32_t UninitializePtxHandle(PtxHandle handle) {
    if (handle == nullptr) {
        return kErrNullArgument;
    }
    // Takes ownership back: the cell is deleted on return, after the generator is freed, and the
    // handle is then dangling.
    std::unique_ptr<PtxHandleCell> cell(handle);
    PTX_sm3_hash_drbg_uninstantiate(cell->drbg);
    return PTX_sm3_hash_drbg_free(cell->drbg);
}
