#pragma once
// Marks a function that the driver library exports under its plain C name. The driver is
// compiled with hidden visibility, so only functions carrying this mark can be seen from
// outside; the library's version script decides which of them are.

#define SKF2_EXPORT extern "C" __attribute__((visibility("default")))
