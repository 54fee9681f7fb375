#include "Sm9TestUtil.h"
