"""The build's own target map, kv-targets.txt, which cmake/KvTargetMap.cmake writes into a tree
when it is configured: each target with its type, its CMakeLists.txt's folder, the include
directories and links it declares itself, and its sources. The layer checks read the rule from
here, as the build states it, never from the text of the CMakeLists.txt files."""
import os
from pathlib import Path

MAP = "kv-targets.txt"


class Target:
    def __init__(self, fields):
        self.name = fields["target"]
        self.type = fields["type"]
        self.dir = fields["dir"]
        self.includes = [os.path.normpath(d) for d in split(fields["includes"])]
        self.links = split(fields["links"])
        self.sources = [os.path.normpath(os.path.join(self.dir, s))
                        for s in split(fields["sources"])]


def split(value):
    # Links named from another folder than the target's carry CMake's ::@ scope markers.
    return [v for v in value.split(";") if v and not v.startswith("::@")]


def read_targets(build):
    """{name: Target} of the configured tree `build`; None when it has no target map yet."""
    path = Path(build) / MAP
    if not path.is_file():
        return None
    targets = {}
    for block in path.read_text().split("\n\n"):
        fields = dict(line.split("\t", 1) for line in block.splitlines() if "\t" in line)
        if "target" in fields:
            target = Target(fields)
            targets[target.name] = target
    return targets
