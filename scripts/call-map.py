#!/usr/bin/env python3
"""Regenerates the call maps docs/call-map-*.md: one call of a client, from the product's entry
down to the USB transfer that carries the call's token command, as a debugger sees it.

For each map it starts a virtual token daemon with a token of the map's kind, runs the map's
client under gdb (batch mode) on a Debug build, stops at the first libusb transfer after the
map's command builder ran (so the trace is the command's own, not a listing before it), and
writes the product's frames of that backtrace (the frames above the entry and the stand-in
libusb below the last product frame are left out) with their files and the folder changes
between them.

Usage (from the repository's root; the Debug build takes minutes the first time):
  scripts/call-map.py [--build DIR] [--jobs N] [MAP...]
DIR defaults to build-debugmap, configured here (Debug, with the tests) when it has no cache
yet; only the targets the clients need are built. MAP names one of MAPS (all by default)."""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import textwrap
from pathlib import Path

ROOT = Path.cwd()
USER_PIN_KIT = "user1234"
USER_PIN_SKF = "11223344"
DIGEST = "11" * 32

# name: (document, section title, intro, token plug options, command builder to pass, client)
# A client is argv with {build} and {scratch} filled in; it runs in the scratch folder, where the
# kit finds its configuration (naming the token library).
MAPS = {
    "C_Sign": (
        "call-map-C_Sign.md", "`C_Sign` (PKCS#11 face, token library)",
        "One `C_Sign` with the RSA signing key of container \"rsa-1\" (`CKM_SHA256_RSA_PKCS`), "
        "asked by `pkcs11-tool --sign`.",
        "app=VeltoRsa keys=rsa,sm2", "KvApduRsaSignHash",
        ["pkcs11-tool", "--module", "{build}/token/lib/libKvVeltoSKF.so", "--login", "--pin",
         USER_PIN_KIT, "--sign", "-m", "SHA256-RSA-PKCS", "--id", "7273612d312331", "-i",
         "{scratch}/hello.txt", "-o", "{scratch}/hello.sig"]),
    "SKF_ECCSignData": (
        "call-map-SKF_ECCSignData.md", "`SKF_ECCSignData` on the token library",
        "One `SKF_ECCSignData` on the SM2 container \"sm2-2\" of a first-family token, asked by "
        "the SKF client table's signer (`kv_skf_client_signer`, a GM/T 0016 application that "
        "loads the library with dlopen).",
        f"app=APP keys=rsa,sm2 userpin={USER_PIN_SKF}", "KvApduSm2SignHash",
        ["{build}/tests/token/slot/skf/client/kv_skf_client_signer",
         "{build}/token/lib/libKvVeltoSKF.so", USER_PIN_SKF, DIGEST, "1"]),
    "SKF_ECCSignData-skf2": (
        "call-map-SKF_ECCSignData.md", "`SKF_ECCSignData` on `libdrav_1r99`",
        "The same call and client on a second-family token (bulk transport) through the second "
        "driver.",
        f"app=APP keys=rsa,sm2 userpin={USER_PIN_SKF} family=2 transport=bulk", "ECC_Sign",
        ["{build}/tests/token/slot/skf/client/kv_skf_client_signer",
         "{build}/skf2/lib/libdrav_1r99.so", USER_PIN_SKF, DIGEST, "1"]),
    "ci-300": (
        "call-map-ci-300.md", "JSON command 300 through `DRAV_C_CI` (client kit on the token library)",
        "One `DRAV_C_CI` with `{\"type\":300,\"asymid\":2,\"pin\":\"user1234\",\"raw\":\"hello\"}` "
        "(sign with the SM2 area's signing key) on a token made for the kit, the kit's "
        "configuration naming the token library, called through ctypes as the kit's quick start "
        "does.",
        "profile=kit", "KvApduSm2SignHash",
        ["python3", "-c",
         "import ctypes, sys\n"
         "kit = ctypes.CDLL(sys.argv[1]); out = ctypes.create_string_buffer(1 << 20)\n"
         "kit.DRAV_C_CI(sys.argv[2].encode(), out); print(out.value.decode())",
         "{build}/kit/libdrav.so",
         '{"type":300,"asymid":2,"pin":"' + USER_PIN_KIT + '","raw":"hello"}']),
}

TARGETS = ["KvVeltoSKF", "drav", "drav_1r99", "vtokend", "vtokenctl", "KvSimUsb",
           "kv_skf_client_signer"]
# Prints the stack, innermost first, one "frame<TAB>function<TAB>file" line a frame.
GDB_STACK = """def call_map_stack():
    frame = gdb.newest_frame()
    while frame is not None:
        symtab = frame.find_sal().symtab
        path = symtab.fullname() if symtab else ""
        print(f"frame\\t{frame.name() or '??'}\\t{path}")
        frame = frame.older()"""

TRANSFERS = ["libusb_bulk_transfer", "libusb_control_transfer", "libusb_interrupt_transfer"]


def build(build_dir, jobs):
    if not (build_dir / "CMakeCache.txt").exists():
        subprocess.run(["cmake", "-S", ".", "-B", str(build_dir), "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=Debug", "-DKV_BUILD_TESTS=ON", "-DKV_BUILD_BENCH=OFF"],
                       check=True)
    subprocess.run(["cmake", "--build", str(build_dir), f"-j{jobs}", "--target", *TARGETS],
                   check=True)


def gdb_script(through):
    """Stops at the first transfer after `through` began; prints that stack, innermost first, as
    lines "frame<TAB>function<TAB>file", and quits."""
    first = 2  # breakpoint 1 is `through`
    numbers = " ".join(str(first + i) for i in range(len(TRANSFERS)))
    lines = ["set pagination off", "set confirm off", "set breakpoint pending on",
             "set debuginfod enabled off", "python", GDB_STACK, "end", f"break {through}"]
    lines += [f"break {name}" for name in TRANSFERS]
    lines += [f"disable {numbers}", "commands 1", "silent", f"enable {numbers}", "continue", "end"]
    for i in range(len(TRANSFERS)):
        lines += [f"commands {first + i}", "silent", "python call_map_stack()", "kill", "quit",
                  "end"]
    lines.append("run")
    return "\n".join(lines) + "\n"


def trace(name, build_dir):
    """[[function, file]] of the stack at the map's transfer, innermost first."""
    _, _, _, plug, through, client = MAPS[name]
    with tempfile.TemporaryDirectory(prefix="call-map.") as scratch:
        env = dict(os.environ, VTOKEN_SOCKET=f"{scratch}/vtoken.sock",
                   LD_LIBRARY_PATH=str(build_dir / "tests/sim/lib"))
        sim = build_dir / "tests/sim/vtoken"
        daemon = subprocess.Popen([str(sim / "vtokend"), "--socket", env["VTOKEN_SOCKET"],
                                   "--state", f"{scratch}/state"], env=env)
        try:
            subprocess.run([str(sim / "vtokenctl"), "plug", "1-2", *plug.split()], env=env,
                           check=True, stdout=subprocess.DEVNULL)
            Path(scratch, "hello.txt").write_text("hello\n")
            Path(scratch, "velto_ukey_cfg.json").write_text(
                '[{"type":41,"vid":"VT","skfLib":"%s"}]\n'
                % (build_dir / "token/lib/libKvVeltoSKF.so"))
            argv = [word.replace("{build}", str(build_dir)).replace("{scratch}", scratch)
                    for word in client]
            Path(scratch, "map.gdb").write_text(gdb_script(through))
            run = subprocess.run(["gdb", "-nx", "-batch", "-x", f"{scratch}/map.gdb", "--args",
                                  *argv], env=env, cwd=scratch, capture_output=True, text=True,
                                 timeout=300)
        finally:
            subprocess.run([str(sim / "vtokenctl"), "shutdown"], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            daemon.wait(timeout=30)
    stack = [line.split("\t")[1:] for line in run.stdout.splitlines() if line.startswith("frame\t")]
    if not stack:
        sys.exit(f"{name}: no transfer after {through}\n{run.stdout[-3000:]}\n"
                 f"{run.stderr[-3000:]}")
    return stack


def short_name(name):
    """A frame's function as a reader names it: gdb's C++ names carry every parameter type, of
    the function and of each function in its template arguments and lambdas; those go, and of a
    template's arguments only the values stay (an entry's number, a function's address)."""
    name = name.replace("operator()", "operator\x00")
    while True:
        shorter = re.sub(r"(?<=[\w>\x00])\([^()]*\)( const)?", "", name)
        if shorter == name:
            break
        name = shorter
    name = re.sub(r"&\((\w+)\)", r"&\1", name).replace("operator\x00", "operator()")
    out, i = "", 0
    while i < len(name):
        if name[i] != "<" or name.startswith("<lambda>", i):
            out += name[i]
            i += 1
            continue
        depth, j, args, arg = 0, i + 1, [], ""
        while depth or name[j] != ">":
            depth += {"<": 1, "(": 1, ">": -1, ")": -1}.get(name[j], 0)
            if name[j] == "," and depth == 0:
                args.append(arg.strip())
                arg = ""
            else:
                arg += name[j]
            j += 1
        args.append(arg.strip())
        values = []
        for arg in args:
            value = (re.match(r"[(&\d-]", arg) is not None and
                     not arg.startswith("(anonymous namespace)"))
            if value or not values or values[-1] != "…":
                values.append(arg if value else "…")
        out += "<" + ", ".join(values) + ">"
        i = j + 1
    return out


def repo_path(path):
    """The file's path in this checkout, or None when it is not one of the repository's files.
    Objects may come from another checkout's compile through the shared compiler cache, so a
    path is matched by its longest tail that names a file here."""
    parts = Path(path).parts
    for i in range(len(parts)):
        tail = Path(*parts[i:])
        if not tail.is_absolute() and ".." not in tail.parts and (ROOT / tail).is_file():
            return tail.as_posix()
    return None


def product_frames(stack):
    """[(function, file)] of the product's frames, entry first: from the outermost frame in the
    repository's files (tests/ excepted) to the innermost one."""
    frames = []
    for function, path in reversed(stack):
        rel = repo_path(path) if path else None
        mine = rel is not None and not rel.startswith("tests/")
        frames.append((short_name(function), rel or path or "(no source)", mine))
    ours = [i for i, (_, _, mine) in enumerate(frames) if mine]
    return [(function, path) for function, path, _ in frames[ours[0]:ours[-1] + 1]]


def prose(text):
    return textwrap.fill(text, 100, break_long_words=False, break_on_hyphens=False)


def section(name, frames):
    _, title, intro, _, through, _ = MAPS[name]
    rows = ["| # | Frame | File |", "|---|---|---|"]
    for i, (function, path) in enumerate(frames, 1):
        rows.append(f"| {i} | `{function.replace('|', '&#124;')}` | `{path}` |")
    folders = [str(Path(path).parent) for _, path in frames]
    changes = sum(1 for a, b in zip(folders, folders[1:]) if a != b)
    files = len({path for _, path in frames})
    lambdas = sum(1 for function, _ in frames
                  if function.endswith(("operator()", "::_FUN")) or "lambda" in function)
    return (f"## {title}\n\n" +
            prose(f"{intro} Stopped at the first USB transfer after `{through}` built the "
                  "command; the product's frames, entry first.") + "\n\n" + "\n".join(rows) +
            "\n\n" + prose(f"{len(frames)} frames over {files} files and {changes} folder "
                            f"changes; {lambdas} of the frames are lambdas.") + "\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build-debugmap")
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("maps", nargs="*", metavar="MAP", help=", ".join(MAPS))
    args = parser.parse_args()
    unknown = set(args.maps) - set(MAPS)
    if unknown:
        parser.error(f"no map {', '.join(sorted(unknown))} (maps: {', '.join(MAPS)})")
    build_dir = (ROOT / args.build).resolve()
    build(build_dir, args.jobs)
    # A document is written whole: a map asked for brings the other maps of its document.
    wanted = {MAPS[name][0] for name in args.maps or MAPS}
    docs = {}
    for name in (name for name in MAPS if MAPS[name][0] in wanted):
        docs.setdefault(MAPS[name][0], []).append(section(name, product_frames(
            trace(name, build_dir))))
    for doc, sections in docs.items():
        Path("docs", doc).write_text(
            "# Call map\n\n" + prose(
                "Made by `scripts/call-map.py` (gdb on a Debug build, the virtual token): run "
                "it again after a change of the call's path rather than editing this file.") +
            "\n\n" + "\n".join(sections))
        print(f"docs/{doc}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
