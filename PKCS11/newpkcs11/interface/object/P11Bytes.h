#pragma once
// Byte buffers for attribute values and blobs. Objects carry key material, so every block a
// buffer gives back (on destruction or when it grows) is cleared first.

#include "platform/base/KvWiped.h"

using P11Bytes = KvWipedBytes;
