#!/usr/bin/env python3
"""Checks that the folders of the client kit (kit/) and of the second driver (skf2/) are layers,
and that the README's folder maps say so.

Each tree's layers.txt lists its folders bottom first, each with one line of purpose. The script
reads the tree's libraries from its CMakeLists.txt files (the kit: kit_add_module with its LIBS
and PRIVATE links and any target_link_libraries of it; skf2: add_library, target_link_libraries and the
deliverable's PARTS), maps each to its folder, and fails on a link between folders that runs
upward in layers.txt or closes a cycle, on a folder that layers.txt does not place, and on a
README folder map that is not layers.txt's list in its order with its lines.

Usage (from the repository's root):
  scripts/check-layers.py            check both trees and the README
  scripts/check-layers.py --graph    print each tree's folder graph in layer order
  scripts/check-layers.py --write    rewrite the README's folder maps from layers.txt"""
import re
import sys
from pathlib import Path

README = Path("README.md")


def cmake_text(path):
    return re.sub(r"#[^\n]*", "", path.read_text())


KIT_KEYWORDS = ("SOURCES", "LIBS", "PRIVATE", "PER_BUILD", "BUILD1", "BUILD2", "EXPORTS", "HEADERS")


def kit_modules(root):
    """{module: (folder, [linked names])}: a kit module's folder is its top folder below kit/."""
    found = {}
    for lists in sorted(root.glob("**/CMakeLists.txt")):
        folder = lists.relative_to(root).parts[0]
        text = cmake_text(lists)
        for call in re.finditer(r"kit_add_module\(\s*(\w+)(.*?)\)", text, re.S):
            words = call.group(2).split()
            libs = []
            for section in ("LIBS", "PRIVATE"):
                if section in words:
                    for word in words[words.index(section) + 1:]:
                        if word in KIT_KEYWORDS:
                            break
                        libs.append(word)
            found[call.group(1)] = (folder, libs)
        link_calls(text, found)
    return found


def skf2_modules(root):
    """{library: (folder, [linked names])}: a library's folder is its CMakeLists.txt's, below skf2/;
    the deliverable links its PARTS."""
    found = {}
    for lists in sorted(root.glob("**/CMakeLists.txt")):
        folder = lists.parent.relative_to(root).as_posix()
        text = cmake_text(lists)
        for call in re.finditer(r"add_library\(\s*(\w+)", text):
            found[call.group(1)] = (folder, [])
        for call in re.finditer(r"kv_add_deliverable\(\s*(\w+)(.*?)\)", text, re.S):
            words = call.group(2).split()
            parts = []
            if "PARTS" in words:
                for word in words[words.index("PARTS") + 1:]:
                    if word.isupper():
                        break
                    parts.append(word)
            found[call.group(1)] = (folder, parts)
        link_calls(text, found)
    return found


def link_calls(text, found):
    for call in re.finditer(r"target_link_libraries\(\s*(\w+)(.*?)\)", text, re.S):
        if call.group(1) in found:
            found[call.group(1)][1].extend(
                w for w in call.group(2).split() if w not in ("PUBLIC", "PRIVATE", "INTERFACE"))


TREES = [("kit", kit_modules), ("skf2", skf2_modules)]


def layers(root):
    """[(folder, purpose)] of root/layers.txt, bottom first."""
    order = []
    for line in (root / "layers.txt").read_text().splitlines():
        if line.startswith("#") or not line.strip():
            continue
        name, _, purpose = line.partition("#")
        order.append((name.strip(), purpose.strip()))
    return order


def folder_links(mods):
    """{(from folder, to folder): [module links]} between different folders."""
    links = {}
    for name, (folder, libs) in sorted(mods.items()):
        for lib in libs:
            target = mods.get(lib)
            if target is not None and target[0] != folder:
                links.setdefault((folder, target[0]), []).append(f"{name} -> {lib}")
    return links


def cycles(links):
    """The folder cycles (strongly connected sets of more than one folder)."""
    graph = {}
    for a, b in links:
        graph.setdefault(a, set()).add(b)
        graph.setdefault(b, set())
    index, low, stack, on, out = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on.add(v)
        for w in sorted(graph[v]):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            comp = []
            while True:
                w = stack.pop()
                on.discard(w)
                comp.append(w)
                if w == v:
                    break
            if len(comp) > 1:
                out.append(sorted(comp))

    for v in sorted(graph):
        if v not in index:
            visit(v)
    return out


def layer_errors(tree, mods, order):
    names = [folder for folder, _ in order]
    links = folder_links(mods)
    errors = []
    folders = {folder for folder, _ in mods.values()}
    for folder in sorted(folders - set(names)):
        errors.append(f"{tree}/{folder}: a library folder that {tree}/layers.txt does not place")
    for folder in sorted(set(names) - folders):
        errors.append(f"{tree}/layers.txt: '{folder}' holds no library of {tree}")
    if len(names) != len(set(names)):
        errors.append(f"{tree}/layers.txt: a folder is placed twice")
    for folder, purpose in order:
        if not purpose:
            errors.append(f"{tree}/layers.txt: '{folder}' has no line of purpose")
    for comp in cycles(links):
        errors.append(f"{tree}: folder cycle {' <-> '.join(comp)}")
    rank = {folder: i for i, folder in enumerate(names)}
    for (a, b), how in sorted(links.items()):
        if a in rank and b in rank and rank[b] > rank[a]:
            errors.append(f"upward link {tree}/{a} -> {tree}/{b} ({', '.join(how)}): "
                          f"'{b}' lies above '{a}' in {tree}/layers.txt")
    return errors


def map_bounds(tree):
    return (f"<!-- folder map of {tree}/: {tree}/layers.txt, bottom first "
            f"(scripts/check-layers.py --write) -->", f"<!-- end of the folder map of {tree}/ -->")


def folder_map(tree, order):
    rows = ["| Folder | What it holds |", "|---|---|"]
    rows += [f"| `{tree}/{folder}` | {purpose} |" for folder, purpose in order]
    return rows


def readme_map(text, tree):
    """(start, end) line indexes of the tree's map between its markers, or None."""
    lines = text.splitlines()
    first, last = map_bounds(tree)
    if lines.count(first) != 1 or lines.count(last) != 1:
        return None
    start, end = lines.index(first) + 1, lines.index(last)
    return (start, end) if start <= end else None


def main():
    text = README.read_text()
    errors = []
    for tree, reader in TREES:
        root = Path(tree)
        order = layers(root)
        mods = reader(root)
        if "--graph" in sys.argv:
            links = folder_links(mods)
            names = [folder for folder, _ in order]
            print(f"{tree}/ (bottom first)")
            for folder in names:
                below = sorted({b for (a, b) in links if a == folder},
                               key=lambda f: names.index(f) if f in names else -1)
                print(f"  {folder}: {' '.join(below)}")
            continue
        errors += layer_errors(tree, mods, order)
        bounds = readme_map(text, tree)
        if bounds is None:
            errors.append(f"README.md: no folder map of {tree}/ (its markers: {map_bounds(tree)})")
            continue
        lines = text.splitlines()
        if "--write" in sys.argv:
            lines[bounds[0]:bounds[1]] = folder_map(tree, order)
            text = "\n".join(lines) + "\n"
        elif lines[bounds[0]:bounds[1]] != folder_map(tree, order):
            errors.append(f"README.md: the folder map of {tree}/ is not {tree}/layers.txt "
                          f"(scripts/check-layers.py --write makes it so)")
    if "--write" in sys.argv and not errors:
        README.write_text(text)
    for error in errors:
        print(error, file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
