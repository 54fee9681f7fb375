#!/usr/bin/env python3
"""Checks that the folders of the client kit (kit/) and of the second driver (skf2/) are layers,
and that the README's folder maps say so.

Each tree's layers.txt lists its folders bottom first, each with one line of purpose. The
libraries and their links come from a configured tree's target map (kv-targets.txt, written by
cmake/KvTargetMap.cmake when the tree is configured, scripts/kv_targets.py): each target of the
tree's folders with what it names in target_link_libraries, whatever the visibility. A kit
target's folder is its top folder below kit/, a second-driver target's its CMakeLists.txt's
folder below skf2/; targets at a tree's own root (the kit's deliverables and their helpers) are
of no folder. The script fails on a link between folders that runs upward in layers.txt or
closes a cycle, on a folder that layers.txt does not place, and on a README folder map that is
not layers.txt's list in its order with its lines.

Usage (from the repository's root):
  scripts/check-layers.py [BUILD_DIR]            check both trees over the configured tree
                                                 BUILD_DIR (default build-test) and the README
  scripts/check-layers.py --graph [BUILD_DIR]    print each tree's folder graph in layer order
  scripts/check-layers.py --write                rewrite the README's folder maps from layers.txt"""
import sys
from pathlib import Path

from kv_targets import MAP, read_targets

README = Path("README.md")
# Each tree: how a target's folder is found from its folder below the tree.
TREES = [("kit", lambda parts: parts[0]), ("skf2", lambda parts: "/".join(parts))]


def modules(targets, tree, folder_of):
    """{target: (folder, [linked names])} of the targets defined in the tree's folders."""
    root = Path(tree).resolve()
    found = {}
    for t in targets.values():
        below = Path(t.dir).resolve()
        if root not in below.parents:
            continue
        folder = folder_of(below.relative_to(root).parts)
        found[t.name] = (folder, list(t.links))
    return found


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
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    write, graph = "--write" in sys.argv, "--graph" in sys.argv
    targets = None
    if not write:
        build = Path(args[0] if args else "build-test")
        targets = read_targets(build)
        if targets is None:
            print(f"{build}: no {MAP}; configure the tree first", file=sys.stderr)
            return 1
    text = README.read_text()
    errors = []
    for tree, folder_of in TREES:
        order = layers(Path(tree))
        if graph:
            links = folder_links(modules(targets, tree, folder_of))
            names = [folder for folder, _ in order]
            print(f"{tree}/ (bottom first)")
            for folder in names:
                below = sorted({b for (a, b) in links if a == folder},
                               key=lambda f: names.index(f) if f in names else -1)
                print(f"  {folder}: {' '.join(below)}")
            continue
        if not write:
            errors += layer_errors(tree, modules(targets, tree, folder_of), order)
        bounds = readme_map(text, tree)
        if bounds is None:
            errors.append(f"README.md: no folder map of {tree}/ (its markers: {map_bounds(tree)})")
            continue
        lines = text.splitlines()
        if write:
            lines[bounds[0]:bounds[1]] = folder_map(tree, order)
            text = "\n".join(lines) + "\n"
        elif lines[bounds[0]:bounds[1]] != folder_map(tree, order):
            errors.append(f"README.md: the folder map of {tree}/ is not {tree}/layers.txt "
                          f"(scripts/check-layers.py --write makes it so)")
    if write and not errors:
        README.write_text(text)
    for error in errors:
        print(error, file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
