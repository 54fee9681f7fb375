#pragma once
// The slash-separated DN text of certificate requests: "/type=value/type=value+type=value...".
// A pair after "+" joins the relative distinguished name of the pair before it; a backslash
// takes the next character literally; the type is any name or dotted OID OpenSSL knows. A pair
// whose type is unknown or whose value is empty is skipped. Values are UTF8Strings of the text's
// bytes.

#include <openssl/x509.h>

// The name, or null when the text is null, does not begin with "/", has a pair without "=", or
// ends in a backslash (or memory is short). The caller frees it.
X509_NAME* drav_c_parseDn(const char* text);
