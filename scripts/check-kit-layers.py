#!/usr/bin/env python3
"""Checks that the kit's folders are layers: reads every kit module (kit_add_module in
kit/**/CMakeLists.txt, its LIBS and any target_link_libraries of it), maps each to its top
folder, and fails on a link between folders that runs upward in kit/layers.txt or closes a
cycle, or on a folder that kit/layers.txt does not place.
Usage: scripts/check-kit-layers.py [--graph]   (from the repository's root; --graph prints the
folder graph in layer order instead of checking only)."""
import re
import sys
from pathlib import Path

KIT = Path("kit")


def modules():
    """{module: (folder, [linked names])} of every kit module."""
    found = {}
    for lists in sorted(KIT.glob("**/CMakeLists.txt")):
        folder = lists.relative_to(KIT).parts[0]
        text = re.sub(r"#[^\n]*", "", lists.read_text())
        for call in re.finditer(r"kit_add_module\(\s*(\w+)(.*?)\)", text, re.S):
            words = call.group(2).split()
            libs = []
            if "LIBS" in words:
                for word in words[words.index("LIBS") + 1:]:
                    if word in ("SOURCES", "PER_BUILD", "EXPORTS"):
                        break
                    libs.append(word)
            found[call.group(1)] = (folder, libs)
        for call in re.finditer(r"target_link_libraries\(\s*(\w+)(.*?)\)", text, re.S):
            if call.group(1) in found:
                found[call.group(1)][1].extend(
                    w for w in call.group(2).split() if w not in ("PUBLIC", "PRIVATE", "INTERFACE"))
    return found


def layers():
    order = []
    for line in (KIT / "layers.txt").read_text().splitlines():
        name = line.split("#", 1)[0].strip()
        if name:
            order.append(name)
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


def main():
    mods = modules()
    order = layers()
    links = folder_links(mods)
    if "--graph" in sys.argv:
        for folder in order:
            below = sorted({b for (a, b) in links if a == folder}, key=order.index)
            print(f"{folder}: {' '.join(below)}")
        return 0
    errors = []
    folders = {folder for folder, _ in mods.values()}
    for folder in sorted(folders - set(order)):
        errors.append(f"kit/{folder}: a module folder that kit/layers.txt does not place")
    for folder in sorted(set(order) - folders):
        errors.append(f"kit/layers.txt: '{folder}' holds no kit module")
    if len(order) != len(set(order)):
        errors.append("kit/layers.txt: a folder is placed twice")
    for comp in cycles(links):
        errors.append(f"folder cycle: {' <-> '.join(comp)}")
    rank = {folder: i for i, folder in enumerate(order)}
    for (a, b), how in sorted(links.items()):
        if a in rank and b in rank and rank[b] > rank[a]:
            errors.append(f"upward link kit/{a} -> kit/{b} ({', '.join(how)}): "
                          f"'{b}' lies above '{a}' in kit/layers.txt")
    for error in errors:
        print(error, file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
