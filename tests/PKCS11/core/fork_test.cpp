#include "p11_fixture.h"
