#!/usr/bin/env python3
"""Checks, over a built tree, that every file of the product includes only headers of its own
target and of the targets its target links by name: an include that skips a layer fails here even
where the compiler's include path lets it through (a layer's include root passes upward to every
target above it).

What a file really included comes from the tree's last build: ninja's dependency log gives each
object's headers as the compiler found them, and the object's compile command its include path,
so each #include line of each file of an object resolves to the header the compiler used. Which
target owns a header, and what a target links, comes from the build's target map, kv-targets.txt
(cmake/KvTargetMap.cmake, read by scripts/kv_targets.py).
A header belongs to the target whose include root it was found through (kv_include_root), else
to the target whose sources share its name or its folder, else to the one target declaring its
folder as an include directory.

A file's target may include:
  - its own headers;
  - the headers of each target it names in target_link_libraries, whatever the visibility. A
    target reached only through another one's PUBLIC link is not enough: the compiler already
    lets that include through, and the point of the check is the layer a file skips. A target
    gathering others without headers of its own (an INTERFACE library such as KvCommon) stands for
    what it gathers.
Product files are those of common/, token/, PKCS11/, uiservice/, skf2/ and kit/; their includes of
headers of product targets are checked. Tests and benchmarks are not: they link what they test and
include its lower layers to set it up.

Usage (from the repository's root, after building the tree):
  scripts/check-includes.py [BUILD_DIR]     (default build-test)"""
import json
import os
import re
import shlex
import subprocess
import sys
from pathlib import Path

from kv_targets import MAP, read_targets

PRODUCT = ("common", "token", "PKCS11", "uiservice", "skf2", "kit")
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*([<"])([^>"]+)[>"]', re.M)
OBJECT_TARGET = re.compile(r"CMakeFiles/([^/]+)\.dir/")


def read_deps(build):
    """{object path relative to the build: [headers]} from ninja's dependency log."""
    out = subprocess.run(["ninja", "-C", str(build), "-t", "deps"], check=True,
                         capture_output=True, text=True).stdout
    deps, current = {}, None
    for line in out.splitlines():
        if not line.strip():
            current = None
        elif not line.startswith(" "):
            current = deps.setdefault(line.split(": #deps", 1)[0], [])
        elif current is not None:
            current.append(os.path.normpath(os.path.join(build, line.strip())))
    return deps


def compile_commands(build):
    """{object path relative to the build: (source, dirs of "" includes, dirs of <> includes)}."""
    found = {}
    for entry in json.loads((build / "compile_commands.json").read_text()):
        words = shlex.split(entry["command"])
        dirs = {"-iquote": [], "-I": [], "-isystem": [], "-o": []}
        for i, word in enumerate(words):
            flag = next((f for f in dirs if word.startswith(f)), None)
            if flag is not None and (word != flag or i + 1 < len(words)):
                value = word[len(flag):] or words[i + 1]
                dirs[flag].append(os.path.normpath(os.path.join(entry["directory"], value)))
        angle = tuple(dirs["-I"] + dirs["-isystem"])
        obj = os.path.relpath(dirs["-o"][0], build)
        found[obj] = (os.path.normpath(entry["file"]), tuple(dirs["-iquote"]) + angle, angle)
    return found


class Owners:
    """Which targets own a header (a set: a kit module of both builds is two targets)."""

    def __init__(self, targets, build):
        self.roots = str(build / "include") + "/"
        self.by_stem, self.by_dir, self.by_include = {}, {}, {}
        self.of_source = {}
        for t in targets.values():
            for s in t.sources:
                self.by_stem.setdefault(os.path.splitext(s)[0], set()).add(t.name)
                self.by_dir.setdefault(os.path.dirname(s), set()).add(t.name)
                if t.type == "INTERFACE_LIBRARY":
                    self.of_source[s] = {t.name}
            for d in t.includes:
                self.by_include.setdefault(d, set()).add(t.name)
        self.cache = {}

    def header(self, path):
        if path not in self.cache:
            self.cache[path] = self.find(path)
        return self.cache[path]

    def find(self, path):
        if path.startswith(self.roots):
            return {path[len(self.roots):].split("/", 1)[0]}
        real = os.path.realpath(path)
        folder = os.path.dirname(real)
        for found in (self.by_stem.get(os.path.splitext(real)[0]), self.by_dir.get(folder)):
            if found:
                return found
        # The nearest folder declared as an include directory by one target only.
        for probe in (path, real):
            d = os.path.dirname(probe)
            while d != "/":
                if len(self.by_include.get(d, ())) == 1:
                    return self.by_include[d]
                d = os.path.dirname(d)
        d = folder
        while d != "/":
            if d in self.by_dir:
                return self.by_dir[d]
            d = os.path.dirname(d)
        return set()


def allowed(targets, name, memo):
    """The targets whose headers a file of `name` may include."""
    if name not in memo:
        names = {name}
        todo = list(targets[name].links) if name in targets else []
        while todo:
            link = todo.pop()
            t = targets.get(link)
            if t is None or link in names:
                continue
            names.add(link)
            if t.type == "INTERFACE_LIBRARY" and not t.includes:
                todo.extend(t.links)
        memo[name] = names
    return memo[name]


class Includes:
    """The #include lines of a file, resolved as the compiler does."""

    def __init__(self):
        self.lines, self.exists = {}, {}

    def of(self, path):
        if path not in self.lines:
            try:
                text = Path(path).read_text(errors="replace")
            except OSError:
                text = ""
            self.lines[path] = INCLUDE.findall(text)
        return self.lines[path]

    def resolve(self, path, kind, name, quote, angle):
        if os.path.isabs(name):
            return os.path.normpath(name)
        dirs = ((os.path.dirname(path),) + quote) if kind == '"' else angle
        for d in dirs:
            candidate = os.path.normpath(os.path.join(d, name))
            if candidate not in self.exists:
                self.exists[candidate] = os.path.isfile(candidate)
            if self.exists[candidate]:
                return candidate
        return None


def main():
    build = Path(sys.argv[1] if len(sys.argv) > 1 else "build-test").resolve()
    source = Path(__file__).resolve().parent.parent
    targets = read_targets(build)
    if targets is None:
        print(f"{build}: no {MAP}; configure and build the tree first", file=sys.stderr)
        return 1
    owners = Owners(targets, build)
    deps = read_deps(build)
    commands = compile_commands(build)
    product_dirs = tuple(f"{source}/{p}/" for p in PRODUCT)
    product = {n for n, t in targets.items() if (t.dir + "/").startswith(product_dirs)}

    includes, memo = Includes(), {}
    seen, errors, unbuilt = set(), [], 0
    for obj, (src, quote, angle) in sorted(commands.items()):
        match = OBJECT_TARGET.search(obj)
        if match is None or match.group(1) not in product:
            continue
        if obj not in deps:
            unbuilt += 1
            continue
        compiled = set(deps[obj]) | {src}
        for path in [src] + deps[obj]:
            if path == src:
                mine = owners.of_source.get(src, {match.group(1)})
            elif path.startswith(str(source) + "/") or path.startswith(str(build) + "/"):
                mine = owners.header(path) & product
            else:
                continue
            if not mine:
                continue
            may = set().union(*(allowed(targets, m, memo) for m in mine))
            for kind, name in includes.of(path):
                header = includes.resolve(path, kind, name, quote, angle)
                if header is None or header not in compiled or (path, header) in seen:
                    continue
                seen.add((path, header))
                theirs = owners.header(header) & product
                if theirs and not theirs & may:
                    errors.append((path, name, theirs, mine))

    for path, name, theirs, mine in sorted(errors):
        shown = os.path.relpath(os.path.realpath(path), source)
        links = sorted(set().union(*(targets[m].links for m in mine)) & set(targets))
        print(f'{shown}: includes "{name}" of {" / ".join(sorted(theirs))}, which its target '
              f'{" / ".join(sorted(mine))} does not link (it links {", ".join(links) or "none"})',
              file=sys.stderr)
    if unbuilt:
        print(f"{unbuilt} objects of {build} have not been built: build the tree first",
              file=sys.stderr)
    if errors:
        print(f"Include check failed: {len(errors)} includes of a layer the file's target does not "
              "link; link that target, or include what the linked layers offer.", file=sys.stderr)
    return 1 if errors or unbuilt else 0


if __name__ == "__main__":
    sys.exit(main())
