#pragma once
// Owning pointers for OpenSSL's objects, for every layer of the kit (the national algorithms
// included, which need nothing else of base/drav_c_owners.h): any object by its free function,
// and bytes or text OpenSSL allocated, which are freed by a macro and so need a deleter of their
// own.

#include <openssl/crypto.h>

#include <memory>

// An OpenSSL object owned through its free function.
template <typename T, void (*Free)(T*)>
struct DravOsslFree {
    void operator()(T* object) const { Free(object); }
};
template <typename T, void (*Free)(T*)>
using DravOssl = std::unique_ptr<T, DravOsslFree<T, Free>>;

// Bytes OpenSSL allocated (DER encodings, printed numbers, URL parts).
struct DravOpenSslBytesFree {
    void operator()(void* bytes) const { OPENSSL_free(bytes); }
};
using DravOpenSslBytes = std::unique_ptr<unsigned char, DravOpenSslBytesFree>;
using DravOpenSslText = std::unique_ptr<char, DravOpenSslBytesFree>;
