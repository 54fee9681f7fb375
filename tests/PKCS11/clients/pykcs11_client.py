#!/usr/bin/env python3
# PyKCS11 (Debian's python3-pykcs11) as an application uses it on the first token of a module:
# SHA-256 digests of "abc" and of the empty message, then a login, each on a session of its own.
# Prints one line per step, "<step>: <result>", with PyKCS11's error name where a step fails.
#   pykcs11_client.py MODULE USER_PIN
import sys

import PyKCS11


def step(name, run):
    try:
        print("%s: %s" % (name, run()))
    except PyKCS11.PyKCS11Error as error:
        print("%s: %s" % (name, PyKCS11.CKR[error.value]))


def main(module, pin):
    library = PyKCS11.PyKCS11Lib()
    library.load(module)
    slot = library.getSlotList(tokenPresent=True)[0]

    def session():
        return library.openSession(slot, PyKCS11.CKF_SERIAL_SESSION | PyKCS11.CKF_RW_SESSION)

    sha256 = PyKCS11.Mechanism(PyKCS11.CKM_SHA256)
    step("digest of b'abc'", lambda: bytes(session().digest(b"abc", sha256)).hex())
    step("digest of []", lambda: bytes(session().digest([], sha256)).hex())
    step("login", lambda: session().login(pin) or "ok")
    library.closeAllSessions(slot)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
