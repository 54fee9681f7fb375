/*
 * Encrypts and decrypts for the PKCS#11 cipher calls, in one shot or over several updates. Each
 * data call goes through Prepare, which works out mode and key afresh, then settles the output
 * size, and only then runs blocks through CipherCall::Crypt. What lasts between calls lives in the
 * operation context: `parameter` holds the running IV and `carry` the input not yet processed.
 * Update fills the carry-over and the final calls read it, so both must agree on how much may be
 * left there. The size check has to stay ahead of any change to that state, or a length query
 * followed by the real call would process data twice.
 */
#include "p11/mechanism/P11CipherOps.h"

#include <algorithm>
#include <cstring>

#include "p11/mechanism/P11CipherFamily.h"
#include "p11/mechanism/P11OpSupport.h"

namespace {

// One call's view of the cipher: mode, key value and the context's IV and carry-over.
struct CipherCall {
    P11CipherMode mode;
    P11Bytes key;
    // Holds pointers to `key` in this same object and to the context's IV. A CipherCall must
    // therefore not be copied or moved after Prepare, and the context must outlive it.
    P11CipherRun run;
    P11OpContext* context = nullptr;

    size_t Block() const { return mode.family->block; }

    // Runs whole blocks and moves the CBC chain on to the last ciphertext block.
    P11Rc Crypt(const CK_BYTE* in, size_t length, CK_BYTE* out) {
        // Without this return, the CBC code below would compute an address one block before the
        // start of the buffer.
        if (length == 0) {
            return P11Rc::Ok();
        }
        const size_t n = Block();
        P11Bytes nextIv;
        if (mode.cbc && !run.encrypt) {
            nextIv.assign(in + length - n, in + length);  // before `out` may overwrite `in`
        }
        const P11Rc rv = mode.family->crypt(run, in, length, out);
        if (rv.IsOk() && mode.cbc) {
            if (run.encrypt) {
                // Encryption can save its chain block only now, since the ciphertext did not exist
                // before the run. For 48 bytes of AES, bytes 32 to 47 become the next IV.
                nextIv.assign(out + length - n, out + length);
            }
            // The next call's Prepare points run.iv at this same field and so continues the chain.
            // After a failed run the old IV stays in place.
            context->parameter = std::move(nextIv);
        }
        return rv;
    }
};

P11Rc Prepare(const P11OpCall& call, bool encrypt, CipherCall* c) {
    if (!P11CipherFamilyOf(call.context->mechanism, &c->mode)) {
        return P11Rc::Ck(CKR_MECHANISM_INVALID);
    }
    if (call.key == nullptr) {
        return P11Rc::Ck(CKR_KEY_HANDLE_INVALID);
    }
    // A key error is kept in rv and returned at the end, so callers must check the result before
    // using c, even though its other fields are filled.
    const P11Rc rv = c->mode.family->keyValue(*call.key, &c->key);
    c->context = call.context;
    c->run.slotId = call.session != nullptr ? call.session->slotId : 0;
    c->run.cbc = c->mode.cbc;
    c->run.encrypt = encrypt;
    c->run.key = &c->key;
    // This points at the context's IV instead of copying it, so each Crypt sees the value left by
    // the one before.
    c->run.iv = &call.context->parameter;
    return rv;
}

// Input plus PKCS#7 padding: 1 to n bytes of value p.
P11Bytes Padded(const CK_BYTE* in, size_t length, size_t n) {
    // With 16-byte blocks, 20 bytes get 12 bytes of padding and 16 bytes get a whole extra block
    // of 16. Because p is never 0, the last byte of a padded message always states the padding
    // length.
    const size_t p = n - length % n;
    // The whole buffer is filled with p first; the data then overwrites the front and leaves the
    // padding at the end.
    P11Bytes padded(length + p, static_cast<uint8_t>(p));
    // Empty input may come with a null pointer, which must not be passed to memcpy.
    if (length > 0) {
        std::memcpy(padded.data(), in, length);
    }
    return padded;
}

// The length of the data in a decrypted padded message: only the last byte is read.
P11Rc Unpadded(const P11Bytes& plain, size_t n, size_t* length) {
    // An empty buffer has no last byte to read, so it gets n + 1, which the range check below
    // refuses.
    const size_t p = plain.empty() ? n + 1 : plain.back();
    if (p > n || p > plain.size()) {
        return P11Rc::Ck(CKR_DATA_LEN_RANGE);
    }
    *length = plain.size() - p;
    return P11Rc::Ok();
}

// A null pointer is accepted when the length is 0, so an empty message needs no buffer.
P11Rc CheckInput(const CK_BYTE* in, CK_ULONG length) {
    return in == nullptr && length != 0 ? P11Rc::Ck(CKR_ARGUMENTS_BAD) : P11Rc::Ok();
}

P11Rc Encrypt(const P11OpCall& call, const CK_BYTE* in, CK_ULONG inLength, CK_BYTE* out,
              CK_ULONG* outLength) {
    CipherCall c;
    P11Rc rv = Prepare(call, true, &c);
    if (!rv.IsOk() || (rv = CheckInput(in, inLength)) != P11Rc::Ok()) {
        return rv;
    }
    const size_t n = c.Block();
    if (!c.mode.pad && inLength % n != 0) {
        return P11Rc::Ck(CKR_DATA_LEN_RANGE);
    }
    // Must equal the size Padded produces: for 16-byte blocks, 20 bytes need 16 * (1 + 1) = 32, 16
    // bytes also need 32, and an empty message needs 16.
    const CK_ULONG needed = c.mode.pad ? n * (inLength / n + 1) : inLength;
    bool write = false;
    rv = P11OutputRoom(out, outLength, needed, &write);
    if (!rv.IsOk() || !write) {
        return rv;
    }
    if (!c.mode.pad) {
        return c.Crypt(in, inLength, out);
    }
    const P11Bytes padded = Padded(in, inLength, n);
    return c.Crypt(padded.data(), padded.size(), out);
}

P11Rc Decrypt(const P11OpCall& call, const CK_BYTE* in, CK_ULONG inLength, CK_BYTE* out,
              CK_ULONG* outLength) {
    CipherCall c;
    P11Rc rv = Prepare(call, false, &c);
    if (!rv.IsOk() || (rv = CheckInput(in, inLength)) != P11Rc::Ok()) {
        return rv;
    }
    const size_t n = c.Block();
    // Padding adds at least one byte, so even an empty message encrypts to a full block, and a
    // padded ciphertext of length 0 cannot be valid.
    if (inLength % n != 0 || (c.mode.pad && inLength == 0)) {
        return P11Rc::Ck(CKR_ENCRYPTED_DATA_LEN_RANGE);
    }
    bool write = false;
    // The padding length is unknown until the data is decrypted, so room is required for the full
    // input length. For 32 bytes with 12 of padding, the query says 32 and the finished call
    // reports 20.
    rv = P11OutputRoom(out, outLength, inLength, &write);
    if (!rv.IsOk() || !write) {
        return rv;
    }
    if (!c.mode.pad) {
        return c.Crypt(in, inLength, out);
    }
    // Padded data is decrypted into a separate buffer, so `out` receives only the message itself
    // and nothing when the padding is refused.
    P11Bytes plain(inLength);
    size_t length = 0;
    if ((rv = c.Crypt(in, inLength, plain.data())) != P11Rc::Ok() ||
        (rv = Unpadded(plain, n, &length)) != P11Rc::Ok()) {
        return rv;
    }
    std::memcpy(out, plain.data(), length);
    *outLength = length;
    return P11Rc::Ok();
}

// Updates of both directions: what is complete goes out, the rest stays in the carry-over; a
// padded decryption keeps its last block back.
P11Rc Update(const P11OpCall& call, bool encrypt, const CK_BYTE* in, CK_ULONG inLength,
             CK_BYTE* out, CK_ULONG* outLength) {
    CipherCall c;
    P11Rc rv = Prepare(call, encrypt, &c);
    if (!rv.IsOk() || (rv = CheckInput(in, inLength)) != P11Rc::Ok()) {
        return rv;
    }
    P11Bytes& carry = call.context->carry;
    const size_t n = c.Block();
    const size_t total = carry.size() + inLength;
    const size_t rest = total % n;
    size_t produced = total - rest;
    if (!encrypt && c.mode.pad) {
        // With 16-byte blocks, a total of 16 gives 0 because that block may be the last; 32 gives
        // 16 and keeps 16; 40 gives 32 and keeps 8. The carry-over can thus reach a full block
        // here, whereas in the other modes it stays below one.
        produced = total <= n ? 0 : (rest > 0 ? total - rest : total - n);
    }
    bool write = false;
    rv = P11OutputRoom(out, outLength, produced, &write);
    if (!rv.IsOk() || !write) {
        return rv;
    }
    // Nothing can be processed yet, so the input only joins the carry-over and the IV does not
    // move.
    if (produced == 0) {
        carry.insert(carry.end(), in, in + inLength);
        return P11Rc::Ok();
    }
    // This cannot go below zero: a non-zero `produced` is at least one block, and the carry-over
    // is never longer than one.
    const size_t taken = produced - carry.size();
    // Works on a copy, so if the cipher fails the carry-over is still complete in the context.
    P11Bytes work(carry);
    work.insert(work.end(), in, in + taken);
    if ((rv = c.Crypt(work.data(), work.size(), out)) != P11Rc::Ok()) {
        return rv;
    }
    carry.assign(in + taken, in + inLength);
    return P11Rc::Ok();
}

P11Rc EncryptUpdate(const P11OpCall& call, const CK_BYTE* in, CK_ULONG inLength, CK_BYTE* out,
                    CK_ULONG* outLength) {
    return Update(call, true, in, inLength, out, outLength);
}

P11Rc DecryptUpdate(const P11OpCall& call, const CK_BYTE* in, CK_ULONG inLength, CK_BYTE* out,
                    CK_ULONG* outLength) {
    return Update(call, false, in, inLength, out, outLength);
}

P11Rc EncryptFinal(const P11OpCall& call, CK_BYTE* out, CK_ULONG* outLength) {
    CipherCall c;
    P11Rc rv = Prepare(call, true, &c);
    if (!rv.IsOk()) {
        return rv;
    }
    const P11Bytes& carry = call.context->carry;
    // Without padding, leftover bytes mean the message was not a multiple of the block size.
    if (!c.mode.pad && !carry.empty()) {
        return P11Rc::Ck(CKR_DATA_LEN_RANGE);
    }
    bool write = false;
    // The call is made even when no output is due, so that an unpadded operation also goes through
    // the size convention, with length 0.
    rv = P11OutputRoom(out, outLength, c.mode.pad ? c.Block() : 0, &write);
    if (!rv.IsOk() || !write || !c.mode.pad) {
        return rv;
    }
    // Encryption updates leave less than a block in the carry-over, so padding always yields
    // exactly one block, the size requested above.
    const P11Bytes padded = Padded(carry.data(), carry.size(), c.Block());
    return c.Crypt(padded.data(), padded.size(), out);
}

P11Rc DecryptFinal(const P11OpCall& call, CK_BYTE* out, CK_ULONG* outLength) {
    CipherCall c;
    P11Rc rv = Prepare(call, false, &c);
    if (!rv.IsOk()) {
        return rv;
    }
    const P11Bytes& carry = call.context->carry;
    const size_t n = c.Block();
    if (!c.mode.pad) {
        if (!carry.empty()) {
            return P11Rc::Ck(CKR_DATA_LEN_RANGE);
        }
        bool write = false;
        return P11OutputRoom(out, outLength, 0, &write);
    }
    // DecryptUpdate holds back exactly one block when the ciphertext was whole blocks. Any other
    // size means it was empty or cut off within a block.
    if (carry.size() != n) {
        return P11Rc::Ck(CKR_ENCRYPTED_DATA_LEN_RANGE);
    }
    bool write = false;
    // Room for a full block is required although the message part may be shorter; the true length
    // is set once the padding is removed.
    rv = P11OutputRoom(out, outLength, n, &write);
    if (!rv.IsOk() || !write) {
        return rv;
    }
    P11Bytes plain(n);
    size_t length = 0;
    if ((rv = c.Crypt(carry.data(), n, plain.data())) != P11Rc::Ok() ||
        (rv = Unpadded(plain, n, &length)) != P11Rc::Ok()) {
        return rv;
    }
    std::copy_n(plain.data(), length, out);
    *outLength = length;
    return P11Rc::Ok();
}

// Key problems show at the first data call; only a CBC IV of the wrong size is refused here,
// since the cipher reads a whole block of it.
P11Rc CipherInit(const P11OpCall&, const CK_MECHANISM& mechanism, P11OpKind) {
    P11CipherMode mode;
    if (!P11CipherFamilyOf(mechanism.mechanism, &mode)) {
        return P11Rc::Ck(CKR_MECHANISM_INVALID);
    }
    // A CBC mechanism without a parameter passes and runs with an empty IV. ECB parameters are not
    // looked at.
    if (mode.cbc && mechanism.ulParameterLen != 0 &&
        (mechanism.pParameter == nullptr || mechanism.ulParameterLen != mode.family->block)) {
        return P11Rc::Ck(CKR_MECHANISM_PARAM_INVALID);
    }
    return P11Rc::Ok();
}

}  // namespace

// The capability bits and the filled entries must agree: only the encrypt and decrypt functions
// are set, and the remaining entries are null.
const P11OpClass kP11CipherClass = {
    kP11CapEncrypt | kP11CapDecrypt | kP11CapEncryptMulti | kP11CapDecryptMulti,
    CipherInit,
    Encrypt,
    EncryptUpdate,
    EncryptFinal,
    Decrypt,
    DecryptUpdate,
    DecryptFinal,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};
