#!/usr/bin/env python3
"""Checks what `cmake --install` of a build tree does, as ./test.sh runs it.

  check-install.py product <build> <sim build>  a build without the tests, installed into a
      scratch prefix: every deliverable where the README's Installation says, the manifest listing
      exactly the files installed, no byte sequence of the simulated tokens' device-authentication
      keys and no simulator vendor id in any installed file, the build summary naming the library
      folder and the simulated tokens' values the product keeps, both client kit builds loaded from
      the prefix answering {"type":100} over the installed SKF libraries, every installed header
      compiling alone as C99, C11 and C++, the C examples (examples/) built against the installed
      headers and libraries with pkg-config and run on virtual tokens of the build with the tests
      <sim build> (the SKF example on both SKF libraries), and the uninstall leaving nothing; then
      the install into a DESTDIR that does not exist yet, given relative to the working directory,
      and its uninstall, which leaves the DESTDIR empty.
  check-install.py trial <build>    a build with the tests: its install is refused before any
      file is written, with a message naming the setting that allows it; its summary says it is a
      trial; and its token library holds the simulator's keys, which the product check looks for.
"""

import concurrent.futures
import contextlib
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

SOURCE = pathlib.Path(__file__).resolve().parent.parent
SIM_KEYS = SOURCE / "tests/sim/keys/devauth-public.txt"
SIM_VENDOR = "3a59"  # tests/sim/card2/KvSim2Ids.h


def fail(message):
    print(f"check-install: {message}", file=sys.stderr)
    sys.exit(1)


def bound(seconds):
    """A time bound of the check times the tests' scale (KV_TEST_TIME_SCALE, 1 unless set), which
    a run on a slower or busier machine raises; a process that ends sooner costs nothing."""
    scale = os.environ.get("KV_TEST_TIME_SCALE", "")
    return seconds * (int(scale) if scale.isdigit() and 1 <= int(scale) <= 99 else 1)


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


def cmake(*args, **kwargs):
    """cmake with a bound: an install that does not end fails the check instead of the CI."""
    try:
        return subprocess.run(["cmake", *args], capture_output=True, text=True,
                              timeout=bound(300), **kwargs)
    except subprocess.TimeoutExpired:
        fail(f"cmake {' '.join(args)} did not end within {bound(300)} s")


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
    output = run_checked([sys.executable, "-c", KIT_CLIENT, kit],
                         f"{kit} loaded for the token list", cwd=work)
    answer = json.loads(output)
    if answer.get("type") != 100 or answer.get("code") != 0:
        fail(f"{kit} answered {output.strip()}")


def compile_header(include, header, language, standard, *defines):
    """None when <kvvelto/header> compiles alone, else the compiler's complaint."""
    compiler = "g++" if language == "c++" else "gcc"
    run = subprocess.run([compiler, "-x", language, f"-std={standard}", "-Wall", "-Wextra",
                          "-Werror", "-pedantic", "-fsyntax-only", f"-I{include}", *defines, "-"],
                         input=f"#include <kvvelto/{header}>\n", capture_output=True, text=True)
    return (None if run.returncode == 0 else
            f"{header} as {standard} {' '.join(defines)}:\n{run.stderr}")


def check_headers(prefix):
    include = prefix / "include"
    headers = sorted(p.name for p in (include / "kvvelto").glob("*.h"))
    if not headers:
        fail(f"no header installed in {include}/kvvelto")
    jobs = [(h, lang, std) for h in headers
            for lang, std in (("c", "c99"), ("c", "c11"), ("c++", "c++17"))]
    # The kit's second build, as pkg-config drav-kit2 compiles a program.
    jobs += [("drav.h", lang, std, "-DDRAV_BUILD=2")
             for lang, std in (("c", "c99"), ("c++", "c++17"))]
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        errors = [e for e in pool.map(lambda job: compile_header(include, *job), jobs) if e]
    if errors:
        fail("installed headers that do not compile alone:\n" + "\n".join(errors))
    return len(headers)


# The virtual tokens of this check appear to libusb on buses 101 and up, apart from the buses of
# the tests, which may run at the same time.
SIM_BUS_OFFSET = 100


@contextlib.contextmanager
def virtual_tokens(sim, work):
    """A daemon of the check's own; yields the environment a client needs to reach it."""
    vtoken = sim / "tests/sim/vtoken"
    env = dict(os.environ, VTOKEN_SOCKET=str(work / "vtoken.sock"),
               LD_LIBRARY_PATH=str(sim / "tests/sim/lib"))
    read, write = os.pipe()
    daemon = subprocess.Popen([vtoken / "vtokend", "--socket", env["VTOKEN_SOCKET"], "--state",
                               str(work / "state"), "--bus-offset", str(SIM_BUS_OFFSET),
                               "--ready-fd", str(write)], env=env, pass_fds=(write,))
    os.close(write)
    with os.fdopen(read) as ready:
        if ready.read() != "ready\n":  # the daemon closes it once it listens, or dies
            daemon.kill()
            fail(f"{vtoken}/vtokend did not start")
    try:
        yield env
    finally:
        subprocess.run([vtoken / "vtokenctl", "shutdown"], env=env, capture_output=True,
                       timeout=bound(60))
        try:
            daemon.wait(timeout=bound(60))
        except subprocess.TimeoutExpired:
            daemon.kill()
            fail(f"vtokend did not end within {bound(60)} s of its shutdown")


def run_checked(args, what, **kwargs):
    try:
        done = subprocess.run([str(a) for a in args], capture_output=True, text=True,
                              timeout=bound(120), **kwargs)
    except subprocess.TimeoutExpired:
        fail(f"{what} did not end within {bound(120)} s")
    if done.returncode != 0:
        fail(f"{what} failed ({done.returncode}):\n{done.stdout}{done.stderr}")
    return done.stdout


def pkg_config(prefix, libdir, *args):
    env = dict(os.environ, PKG_CONFIG_PATH=str(prefix / libdir / "pkgconfig"))
    return run_checked(["pkg-config", *args], f"pkg-config {' '.join(args)}", env=env).split()


def check_examples(prefix, libdir, sim, vendor, work):
    """The C examples, built against the installed tree, on a token of each family."""
    cc = ["gcc", "-std=c11", "-Wall", "-Wextra", "-Werror", "-pedantic"]
    skf_sign, kit_ci, kit2_ci = work / "skf_sign", work / "kit_ci", work / "kit2_ci"
    run_checked(cc + [SOURCE / "examples/skf_sign.c", "-o", skf_sign] +
        pkg_config(prefix, libdir, "--cflags", "kvvelto", "libcrypto") +
        pkg_config(prefix, libdir, "--libs", "libcrypto"), "building examples/skf_sign.c")
    for program, package in ((kit_ci, "drav"), (kit2_ci, "drav-kit2")):
        run_checked(cc + [SOURCE / "examples/kit_ci.c", "-o", program] +
                    pkg_config(prefix, libdir, "--cflags", "--libs", package),
                    f"building examples/kit_ci.c with {package}")
    lib = prefix / libdir
    ctl = sim / "tests/sim/vtoken/vtokenctl"
    with virtual_tokens(sim, work) as env:
        # A token as the kit leaves it (its SM2 area "VeltoEcc" with the signing pair in "ECC"),
        # and a user's token of the second family at the product's vendor id.
        run_checked([ctl, "plug", "1-2", "profile=kit"], "plugging the kit's token", env=env)
        run_checked([ctl, "plug", "1-3", "family=2", f"vid={vendor:04x}", "app=APP", "keys=sm2"],
            "plugging the second family's token", env=env)
        run_checked([skf_sign, lib / "libKvVeltoSKF.so", "VeltoEcc", "ECC", "user1234"],
            "skf_sign on libKvVeltoSKF", env=env)
        run_checked([skf_sign, lib / "libdrav_1r99.so", "APP", "sm2-1", "123456"],
            "skf_sign on libdrav_1r99", env=env)
        (work / "velto_ukey_cfg.json").write_text(json.dumps(
            [{"type": 41, "vid": "VT", "skfLib": str(lib / "libKvVeltoSKF.so")}]))
        for program in (kit_ci, kit2_ci):
            run_checked([program, "user1234"], program.name, env=env, cwd=work)
        (work / "velto_ukey_cfg.json").unlink()


def install_env(destdir):
    env = dict(os.environ)
    env.pop("DESTDIR", None)
    if destdir is not None:
        env["DESTDIR"] = str(destdir)
    return env


def install(build, how, destdir, cwd, prefix=None):
    """`cmake --install` (with --prefix when given) or the target install, with that DESTDIR."""
    args = (["--install", str(build)] + (["--prefix", str(prefix)] if prefix else [])
            if how == "cmake --install" else ["--build", str(build), "--target", "install"])
    done = cmake(*args, env=install_env(destdir), cwd=cwd)
    if done.returncode != 0:
        fail(f"{how} with DESTDIR={destdir} failed:\n{done.stdout}{done.stderr}")


def uninstall(build, how, destdir, cwd):
    """The uninstall through `cmake -P` or the target; its run."""
    args = (["-P", str(build / "kv_uninstall.cmake")] if how == "cmake -P"
            else ["--build", str(build), "--target", "uninstall"])
    return cmake(*args, env=install_env(destdir), cwd=cwd)


def manifest_files(build, root):
    """The files of the last install's manifest, below root (DESTDIR, or / without one)."""
    listed = [line for line in (build / "install_manifest.txt").read_text().splitlines() if line]
    return [root / f.lstrip("/") for f in listed]


def check_installed(build, root, what):
    """Every file of the manifest below root; the pkg-config files naming the installed tree where
    it is, staged or not; the p11-kit module file naming the library at the configured prefix."""
    files = manifest_files(build, root)
    missing = [str(f) for f in files if not f.is_file()]
    if missing or not files:
        fail(f"{what}: not installed: {missing}")
    for pc in (f for f in files if f.suffix == ".pc"):
        env = dict(os.environ, PKG_CONFIG_PATH=str(pc.parent))
        for variable, expected in (("libdir", "lib*.so"), ("includedir", "kvvelto/*.h")):
            folder = run_checked(["pkg-config", f"--variable={variable}", pc.stem],
                                 f"pkg-config {pc.name}", env=env).strip()
            if not list(pathlib.Path(folder).glob(expected)):
                fail(f"{what}: {pc} names {variable} {folder}, which holds no {expected}")
    module = next(f for f in files if f.name == "kvvelto.module")
    library = module.read_text().split("module:", 1)[1].split()[0]
    configured = (pathlib.Path(cache_value(build, "CMAKE_INSTALL_PREFIX")) /
                  cache_value(build, "CMAKE_INSTALL_LIBDIR") / "libKvVeltoSKF.so")
    if pathlib.Path(library) != configured:
        fail(f"{what}: {module} names {library}, not {configured}")
    return files


# The uninstall table: each install into a scratch folder of its own, then the uninstall of the
# same DESTDIR, which must leave the scratch folder as it was before the install (a DESTDIR not
# there before stays, empty). A relative DESTDIR is taken from the working directory of
# `cmake --install` and `cmake -P`, and from the build folder by the targets.
UNINSTALL_CASES = [
    # (case, install through, uninstall through, DESTDIR: None, "absolute" or "relative")
    ("a prefix with an empty folder of its own", "cmake --install", "cmake -P", None),
    ("an absolute DESTDIR", "cmake --install", "the target", "absolute"),
    ("a relative DESTDIR", "cmake --install", "cmake -P", "relative"),
    ("a relative DESTDIR through the targets", "the target", "the target", "relative"),
]


def check_uninstall_case(build, case, install_how, uninstall_how, destdir_kind):
    with tempfile.TemporaryDirectory(prefix="kvcheck.") as scratch:
        scratch = pathlib.Path(scratch)
        what = f"{case} ({install_how}, then {uninstall_how})"
        prefix, destdir, root = None, None, pathlib.Path("/")
        if destdir_kind is None:
            # An empty folder of the prefix that the install puts files into stays empty after.
            prefix = scratch / "usr"
            (prefix / "include").mkdir(parents=True)
        elif destdir_kind == "absolute":
            destdir = root = scratch / "stage"
        else:
            # Not made yet, below the working directory, or the build folder for the targets.
            destdir = pathlib.Path(scratch.name) / "stage"
            root = (build if install_how == "the target" else scratch) / destdir
        before = tree(scratch)
        try:
            install(build, install_how, destdir, scratch, prefix)
            check_installed(build, root, what)
            done = uninstall(build, uninstall_how, destdir, scratch)
            if done.returncode != 0:
                fail(f"{what}: the uninstall failed:\n{done.stdout}{done.stderr}")
            left = tree(root) if destdir else tree(scratch) - before
            if left:
                fail(f"{what}: left after the uninstall: {sorted(map(str, left))}")
            if destdir is None and tree(scratch) != before:
                fail(f"{what}: the uninstall removed {sorted(map(str, before - tree(scratch)))}")
        finally:
            if install_how == "the target" and destdir:
                shutil.rmtree(build / scratch.name, ignore_errors=True)


def check_two_installs(build):
    """Installed to a prefix, then into a DESTDIR: each uninstall takes away its own install only,
    and one with a DESTDIR nothing was installed into fails before it removes anything."""
    with tempfile.TemporaryDirectory(prefix="kvcheck.") as scratch:
        scratch = pathlib.Path(scratch)
        install(build, "cmake --install", None, scratch, scratch / "usr")
        prefixed = manifest_files(build, pathlib.Path("/"))
        install(build, "cmake --install", "stage", scratch)
        staged = manifest_files(build, scratch / "stage")
        # The same relative DESTDIR through the target is the build folder's: not installed there.
        done = uninstall(build, "the target", "stage", scratch)
        output = done.stdout + done.stderr
        if done.returncode == 0 or "Nothing to uninstall" not in output:
            fail(f"an uninstall with a DESTDIR nothing was installed into did not fail:\n{output}")
        gone = [str(f) for f in prefixed + staged if not f.is_file()]
        if gone:
            fail(f"the refused uninstall removed {gone}")
        for destdir, root, kept in (("stage", scratch / "stage", prefixed),
                                    (None, scratch / "usr", [])):
            done = uninstall(build, "cmake -P", destdir, scratch)
            if done.returncode != 0:
                fail(f"uninstall with DESTDIR={destdir} failed:\n{done.stdout}{done.stderr}")
            left = tree(root)
            if destdir is None and root.exists():
                left.add(root)
            if left:
                fail(f"left after the uninstall with DESTDIR={destdir}: {sorted(map(str, left))}")
            gone = [str(f) for f in kept if not f.is_file()]
            if gone:
                fail(f"the uninstall with DESTDIR={destdir} removed the other install's {gone}")


def check_uninstalls(build):
    for case in UNINSTALL_CASES:
        check_uninstall_case(build, *case)
    check_two_installs(build)


def check_product(build, sim):
    if cache_value(build, "KV_BUILD_TESTS") not in ("OFF", "0", "FALSE", "NO"):
        fail(f"{build} is not a build without the tests")
    vendor = int(cache_value(build, "SKF2_USB_VENDOR_ID") or "0", 0)
    if vendor == 0:
        fail(f"{build}: configure it with -DSKF2_USB_VENDOR_ID=0x.... (not the simulator's), so "
             "that the second driver's example finds a token")
    libdir = cache_value(build, "CMAKE_INSTALL_LIBDIR")
    # The summary names where the libraries go and each setting a product keeps by default,
    # saying where that is the simulated tokens' value.
    summary = (build / "kv-build-summary.txt").read_text()
    expected = [f"the libraries into {cache_value(build, 'CMAKE_INSTALL_PREFIX')}/{libdir}\n",
                "(SKF2_PIN_VALUE_KEY): 0123456789ABCDEF, the simulated tokens' value\n",
                "(SKF2_DIR_AUTH_KEY): FEDCBA9876543210, the simulated tokens' value\n"]
    unsaid = [line for line in expected if line not in summary]
    if unsaid:
        fail(f"{build}/kv-build-summary.txt does not say {unsaid}:\n{summary}")
    with tempfile.TemporaryDirectory(prefix="kvcheck.") as scratch:
        scratch = pathlib.Path(scratch)
        prefix = scratch / "usr"
        run = cmake("--install", str(build), "--prefix", str(prefix))
        if run.returncode != 0:
            fail(f"install failed:\n{run.stdout}{run.stderr}")
        installed = tree(scratch)
        files = {p for p in installed if not p.is_dir()}
        lib = prefix / libdir
        include = prefix / "include/kvvelto"
        deliverables = [lib / "libKvVeltoSKF.so", lib / "kvvelto/KvVELTOExtUI",
                        lib / "kvvelto/res/confirm.glade", lib / "kvvelto/kit/libdrav.so",
                        lib / "kvvelto/kit2/libdrav.so", lib / "libdrav_1r99.so",
                        prefix / "lib/udev/rules.d/70-kvvelto-token.rules",
                        prefix / "lib/udev/rules.d/71-drav-1r99-token.rules",
                        prefix / "share/p11-kit/modules/kvvelto.module",
                        include / "pkcs11.h", include / "kvvelto_pkcs11.h",
                        include / "gmt0016.h", include / "kvvelto_skf.h",
                        include / "drav_1r99.h", include / "drav.h"] + [
                        lib / "pkgconfig" / f"{name}.pc"
                        for name in ("kvvelto", "drav-1r99", "drav", "drav-kit2")]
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
        headers = check_headers(prefix)
        with tempfile.TemporaryDirectory(prefix="kvexamples.") as work:
            check_examples(prefix, libdir, sim, vendor, pathlib.Path(work))
        run = cmake("-P", str(build / "kv_uninstall.cmake"))
        if run.returncode != 0:
            fail(f"uninstall failed:\n{run.stdout}{run.stderr}")
        left = tree(scratch)
        if left:
            fail(f"left after the uninstall: {sorted(map(str, left))}")
    check_uninstalls(build)
    print(f"check-install: {build}: {len(files)} files installed and uninstalled, no simulator "
          f"key or id among them, {headers} headers compiling alone, the examples run on both "
          f"SKF libraries and both kit builds; the uninstall of each install, into a prefix and "
          f"into absolute and relative DESTDIRs, through cmake -P and the target")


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
    args = sys.argv[1:]
    if args[:1] == ["product"] and len(args) == 3:
        check_product(pathlib.Path(args[1]).resolve(), pathlib.Path(args[2]).resolve())
    elif args[:1] == ["trial"] and len(args) == 2:
        check_trial(pathlib.Path(args[1]).resolve())
    else:
        fail("usage: check-install.py product <build> <build with the tests> | "
             "trial <build>")


if __name__ == "__main__":
    main()
