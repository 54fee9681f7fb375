#pragma once
// The kit's host-side helpers, one header per concern; this one includes them all.

#include "util/drav_c_base64.h"
#include "util/drav_c_charset.h"
#include "util/drav_c_file.h"
#include "util/drav_c_misc.h"
#include "util/drav_c_padding.h"
#include "util/drav_c_sm4.h"
#include "util/drav_c_time.h"
