// The static CK_FUNCTION_LIST: version 2.20 and the 68 entries in the standard's order.

#include "p11/P11Entries.h"

namespace {

#define KV_P11_ENTRY(name, args) name,
CK_FUNCTION_LIST g_functionList = {{2, 20}, KVVELTO_PKCS11_FUNCTIONS(KV_P11_ENTRY)};
#undef KV_P11_ENTRY

}  // namespace

CK_FUNCTION_LIST* P11FunctionList() {
    return &g_functionList;
}
