// The static CK_FUNCTION_LIST: version 2.20 and the 68 entries in the standard's order.

#include "P11Entries.h"

namespace {

CK_FUNCTION_LIST g_functionList = {
    {2, 20},
#define KV_P11_FUNCTION(name, args) name,
#include "KvPkcs11Functions.def"
#undef KV_P11_FUNCTION
};

}  // namespace

CK_FUNCTION_LIST* P11FunctionList() {
    return &g_functionList;
}
