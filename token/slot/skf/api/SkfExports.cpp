// Every SKF export of the token library has the type of its GM/T 0016 row. The face's files are
// compiled with missing-declaration warnings as errors, so a definition whose parameters differ
// from its row (and hence from its declaration in SkfApi.h) does not compile either.

#include "slot/skf/api/SkfApi.h"

#define KV_SKF_CHECK_STANDARD(name, ret, params) GMT0016_CHECK(gmt0016, name);
#define KV_SKF_CHECK_SHARED(name, ret, params) GMT0016_CHECK(gmt0016::shared, name);
#define KV_SKF_CHECK_OWN(name, ret, params) GMT0016_CHECK(gmt0016::kvvelto, name);
GMT0016_FUNCTIONS(KV_SKF_CHECK_STANDARD)
GMT0016_SHARED_EXTENSIONS(KV_SKF_CHECK_SHARED)
GMT0016_KVVELTO_EXTENSIONS(KV_SKF_CHECK_OWN)
