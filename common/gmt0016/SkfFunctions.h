#pragma once
// GM/T 0016 for the C++ code of the system: every function row of the public headers (the
// standard's, gmt0016.h; each library's extensions, gmt0016_kvvelto.h and gmt0016_drav_1r99.h)
// and the extensions of other vendors' libraries as function types in namespaces, and the check
// that a library's definitions have their rows' types. A caller that binds an SKF library's
// functions by name takes their types from here.

#include <type_traits>

#include "gmt0016/gmt0016.h"
#include "gmt0016/gmt0016_drav_1r99.h"
#include "gmt0016/gmt0016_kvvelto.h"

// Extensions of other vendors' SKF libraries that a caller may look up by name; no library built
// here exports them.
//   SKF_Qz_ECCSignData, SKF_Qz_RSASignData: signing of the raw message (the library hashes it);
//   the RSA form takes the hash code last.
//   SKF_GetConProperty: a container's property word.
#define GMT0016_FOREIGN_EXTENSIONS(X)                                                        \
    X(SKF_Qz_ECCSignData, ULONG,                                                             \
      (HCONTAINER hContainer, BYTE * pbData, ULONG ulDataLen, PECCSIGNATUREBLOB pSignature)) \
    X(SKF_Qz_RSASignData, ULONG,                                                             \
      (HCONTAINER hContainer, BYTE * pbData, ULONG ulDataLen, BYTE * pbSignature,            \
       ULONG * pulSignLen, ULONG ulHashCode))                                                \
    X(SKF_GetConProperty, ULONG, (HCONTAINER hContainer, ULONG * pulProperty))

// The function type of every row, Fn_<name>, in the namespace of its list: gmt0016 for the
// standard's, gmt0016::shared, gmt0016::kvvelto, gmt0016::drav1r99 and gmt0016::foreign for the
// extensions (the two libraries' SKF_RSADecrypt differ in their last parameter).
#define GMT0016_FUNCTION_TYPE(name, ret, params) using Fn_##name = ret params;
namespace gmt0016 {
GMT0016_FUNCTIONS(GMT0016_FUNCTION_TYPE)
namespace shared {
GMT0016_SHARED_EXTENSIONS(GMT0016_FUNCTION_TYPE)
}  // namespace shared
namespace kvvelto {
GMT0016_KVVELTO_EXTENSIONS(GMT0016_FUNCTION_TYPE)
}  // namespace kvvelto
namespace drav1r99 {
GMT0016_DRAV1R99_EXTENSIONS(GMT0016_FUNCTION_TYPE)
}  // namespace drav1r99
namespace foreign {
GMT0016_FOREIGN_EXTENSIONS(GMT0016_FUNCTION_TYPE)
}  // namespace foreign

#define GMT0016_COUNT_ROW(name, ret, params) +1
static_assert(0 GMT0016_FUNCTIONS(GMT0016_COUNT_ROW) == 78, "GM/T 0016-2012 has 78 functions");
#undef GMT0016_COUNT_ROW
}  // namespace gmt0016
#undef GMT0016_FUNCTION_TYPE

// Proves, where a library's definitions are declared, that its function `name` has the type of
// its row in the list namespace `ns` (gmt0016, gmt0016::shared, ...): a function of that name of
// any other type makes it fail, as another type or as an overload that leaves &name ambiguous.
#define GMT0016_CHECK(ns, name)                                      \
    static_assert(std::is_same_v<decltype(&::name), ns::Fn_##name*>, \
                  #name " differs from its GM/T 0016 row")
