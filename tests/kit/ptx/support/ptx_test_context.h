// A collaborative context for tests, finalised when it goes out of scope.
#pragma once

#include <memory>

#include "ptx/client/drav_c_ptx_api.h"

namespace ptx_test {

struct ContextFree {
    void operator()(DRAV_PTX_CTX* context) const { DRAV_C_PTX_Finalize(context); }
};
using Context = std::unique_ptr<DRAV_PTX_CTX, ContextFree>;

}  // namespace ptx_test
