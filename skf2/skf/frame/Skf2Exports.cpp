// Every SKF export of the driver has the type of its GM/T 0016 row. The face's files are compiled
// with missing-declaration warnings as errors, so a definition whose parameters differ from its
// row (and hence from its declaration in Skf2SkfApi.h) does not compile either.

#include "skf2/skf/frame/Skf2SkfApi.h"

#define SKF2_CHECK_STANDARD(name, ret, params) GMT0016_CHECK(gmt0016, name);
#define SKF2_CHECK_SHARED(name, ret, params) GMT0016_CHECK(gmt0016::shared, name);
#define SKF2_CHECK_OWN(name, ret, params) GMT0016_CHECK(gmt0016::drav1r99, name);
GMT0016_FUNCTIONS(SKF2_CHECK_STANDARD)
GMT0016_SHARED_EXTENSIONS(SKF2_CHECK_SHARED)
GMT0016_DRAV1R99_EXTENSIONS(SKF2_CHECK_OWN)
