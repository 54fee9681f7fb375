#pragma once
// The several-user harness (tests/support/users) under the names the second driver's tests use.

#include "KvUsers.h"

namespace Skf2Test {

using namespace KvUsers;
using CSkf2Signal = KvUsers::CSignal;

}  // namespace Skf2Test
