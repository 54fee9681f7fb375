#!/usr/bin/env python3
"""Checks what `cmake --install` of a build tree does, as ./test.sh runs it.

  check-install.py product <build>  a build without the tests, installed into a scratch prefix:
      every deliverable where the README's Installation says, the manifest listing exactly the
      files installed, no byte sequence of the simulated tokens' device-authentication keys and
      no simulator vendor id in any installed file, both client kit builds loaded from the prefix
      answering {"type":100} over the installed SKF libraries, and the uninstall leaving nothing.
  check-install.py trial <build>    a build with the tests: its install is refused before any
      file is written, with a message naming the setting that allows it; its summary says it is a
      trial; and its token library holds the simulator's keys, which the product check looks for.
"""

import json
import os
import pathlib
import subprocess
import sys
import tempfile

SOURCE = pathlib.Path(__file__).resolve().parent.parent
SIM_KEYS = SOURCE / "tests/sim/keys/devauth-public.txt"
SIM_VENDOR = "3a59"  # tests/sim/card2/KvSim2Ids.h


def fail(message):
    print(f"check-install: {message}", file=sys.stderr)
    sys.exit(1)


def cache_value(build, name):
    for line in (build / "CMakeCache.txt").read_text().splitlines():
        if line.startswith(name + ":"):
            return line.split("=", 1)[1]
    fail(f"{name} is not in {build}/CMakeCache.txt")


def sim_key_patterns():
    """Every simulator key as raw bytes and as hex text in either case."""
    patterns = []
    for line in SIM_KEYS.read_text().splitlines():
        if "=" in line and not line.startswith("#"):
            name, hex_text = line.split("=", 1)
            raw = bytes.fromhex(hex_text)
            patterns += [(name, raw), (name, hex_text.upper().encode()),
                         (name, hex_text.lower().encode())]
    if not patterns:
        fail(f"no key in {SIM_KEYS}")
    return patterns


def files_with_sim_keys(files):
    patterns = sim_key_patterns()
    found = []
    for path in files:
        data = path.read_bytes()
        found += [f"{path}: {name}" for name, pattern in patterns if pattern in data]
    return found


def tree(root):
    return {p for p in root.rglob("*")}


def cmake(*args):
    return subprocess.run(["cmake", *args], capture_output=True, text=True)


# Loads a kit build the way applications do and asks it for the token list; prints the answer.
KIT_CLIENT = """
import ctypes, sys
kit = ctypes.CDLL(sys.argv[1])
out = ctypes.create_string_buffer(65536)
kit.DRAV_C_CI(b'{"type":100}', out)
print(out.value.decode())
"""


def check_kit(kit, token_library, second_driver, work):
    config = [{"type": 41, "vid": "VT", "skfLib": str(token_library)},
              {"type": 99, "vid": "ZR", "skfLib": str(second_driver)}]
    (work / "velto_ukey_cfg.json").write_text(json.dumps(config))
    run = subprocess.run([sys.executable, "-c", KIT_CLIENT, str(kit)], cwd=work,
                         capture_output=True, text=True, timeout=120)
    if run.returncode != 0:
        fail(f"{kit} did not load or answer: {run.stderr}")
    answer = json.loads(run.stdout)
    if answer.get("type") != 100 or answer.get("code") != 0:
        fail(f"{kit} answered {run.stdout.strip()}")


def check_product(build):
    if cache_value(build, "KV_BUILD_TESTS") not in ("OFF", "0", "FALSE", "NO"):
        fail(f"{build} is not a build without the tests")
    libdir = cache_value(build, "CMAKE_INSTALL_LIBDIR")
    with tempfile.TemporaryDirectory(prefix="kvcheck.") as scratch:
        scratch = pathlib.Path(scratch)
        prefix = scratch / "usr"
        run = cmake("--install", str(build), "--prefix", str(prefix))
        if run.returncode != 0:
            fail(f"install failed:\n{run.stdout}{run.stderr}")
        installed = tree(scratch)
        files = {p for p in installed if not p.is_dir()}
        lib = prefix / libdir
        deliverables = [lib / "libKvVeltoSKF.so", lib / "kvvelto/KvVELTOExtUI",
                        lib / "kvvelto/res/confirm.glade", lib / "kvvelto/kit/libdrav.so",
                        lib / "kvvelto/kit2/libdrav.so", lib / "libdrav_1r99.so",
                        prefix / "lib/udev/rules.d/70-kvvelto-token.rules",
                        prefix / "lib/udev/rules.d/71-drav-1r99-token.rules",
                        prefix / "share/p11-kit/modules/kvvelto.module"]
        missing = [str(d) for d in deliverables if d not in files]
        if missing:
            fail(f"not installed: {missing}")
        manifest = {pathlib.Path(line) for line in
                    (build / "install_manifest.txt").read_text().splitlines() if line}
        if manifest != files:
            fail(f"the manifest differs from the files installed: listed only "
                 f"{sorted(map(str, manifest - files))}, installed only "
                 f"{sorted(map(str, files - manifest))}")
        keys = files_with_sim_keys(files)
        if keys:
            fail(f"simulator keys installed: {keys}")
        rules = [f for f in files if f.suffix == ".rules" and SIM_VENDOR in f.read_text().lower()]
        if rules:
            fail(f"the simulator's vendor id in {rules}")
        for kit in ("kit", "kit2"):
            check_kit(lib / "kvvelto" / kit / "libdrav.so", lib / "libKvVeltoSKF.so",
                      lib / "libdrav_1r99.so", scratch)
        (scratch / "velto_ukey_cfg.json").unlink()
        run = cmake("-P", str(build / "kv_uninstall.cmake"))
        if run.returncode != 0:
            fail(f"uninstall failed:\n{run.stdout}{run.stderr}")
        left = tree(scratch)
        if left:
            fail(f"left after the uninstall: {sorted(map(str, left))}")
    print(f"check-install: {build}: {len(files)} files installed and uninstalled, "
          "no simulator key or id among them")


def check_trial(build):
    with tempfile.TemporaryDirectory(prefix="kvcheck.") as scratch:
        run = cmake("--install", str(build), "--prefix", scratch)
        output = run.stdout + run.stderr
        if run.returncode == 0 or "-DKV_INSTALL_TRIAL_KEYS=ON" not in output:
            fail(f"the trial build's install was not refused:\n{output}")
        if os.listdir(scratch):
            fail(f"the refused install wrote {os.listdir(scratch)}")
    if "TRIAL BUILD" not in (build / "kv-build-summary.txt").read_text():
        fail("the trial build's summary does not say it is one")
    if not files_with_sim_keys([build / "token/lib/libKvVeltoSKF.so"]):
        fail("the trial library holds none of the simulator's keys: the product check would "
             "find nothing either")
    print(f"check-install: {build}: a trial build, install refused")


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("product", "trial"):
        fail("usage: check-install.py product|trial <build dir>")
    build = pathlib.Path(sys.argv[2]).resolve()
    (check_product if sys.argv[1] == "product" else check_trial)(build)


if __name__ == "__main__":
    main()
