"""Reads a GNU ld map file (-Wl,-Map): which input files put code into the image.

An input file is an object given on the command line (`crt2u.o`) or an
archive of which members were taken (`libstdc++.a(eh_throw.o)`, reported as
`libstdc++.a`). It contributed code when one of its `.text` input sections
(`.text`, `.text$name`, `.text.startup`, ...) with a size above zero went into
the output `.text` section; sections the link discarded are not in the memory
map, and members of an archive that were not taken are not in it either.

Every byte of the output `.text` up to its last item must be accounted for by
a line read (input sections, fill, data statements such as the constructor
list's `LONG`), each starting where the one before ended: a map with a line
of another form than these (another linker's, a newer one's) is refused
rather than read in part.
"""

import re

_MEMORY_MAP = "\nLinker script and memory map\n"
# An output section at column 0: `.text  0x0000000140001000  0x30c00`.
_OUTPUT = re.compile(r"^(\.\S+)(?:\s+0x([0-9a-f]+)\s+0x([0-9a-f]+))?\s*$")
# An input section or fill on one line: ` .text  0x0000000140001000  0x530 /path/crt2u.o`,
# ` *fill*  0x0000000140019bf8  0x8`.
_ITEM = re.compile(r"^ (\S+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)(?:\s+(\S.*?))?\s*$")
# An input section's name alone, its address, size and file on the next line.
_NAME = re.compile(r"^ (\.\S+)\s*$")
# That next line, or a data statement: `  0x00000001400319d0  0x4 LONG 0x0`.
_REST = re.compile(r"^\s{2,}0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*?)\s*$")
_MEMBER = re.compile(r"^(.*\.a)\((.+)\)$")


def input_file(name):
    """The file an input section came from: the archive for an archive member."""
    member = _MEMBER.match(name)
    return member.group(1) if member else name


def _text_items(lines):
    """Yields (section, address, size, file) of each item of the output .text;
    section is None for a data statement, file None for fill."""
    inside = False
    pending = None
    for line in lines:
        found = _OUTPUT.match(line)
        if found:
            if inside:
                return
            inside = found.group(1) == ".text"
            if inside:
                yield ".text", int(found.group(2), 16), 0, None
            continue
        if not inside:
            continue
        name, pending = pending, None
        found = _ITEM.match(line)
        if found and not found.group(1).startswith("*("):
            section = None if found.group(1) == "*fill*" else found.group(1)
            yield section, int(found.group(2), 16), int(found.group(3), 16), found.group(4)
            continue
        found = _REST.match(line)
        if found:
            yield name, int(found.group(1), 16), int(found.group(2), 16), name and found.group(3)
            continue
        found = _NAME.match(line)
        if found:
            pending = found.group(1)


def code_inputs(text):
    """Maps each input file that put code into .text to its number of code bytes.

    Returns None when `text` is not a map of GNU ld that this reads whole.
    """
    start = text.find(_MEMORY_MAP)
    if start < 0:
        return None
    sizes = {}
    end = None
    for section, address, size, source in _text_items(text[start:].splitlines()):
        if end is None:
            end = address
        if size == 0:
            continue
        if address != end:
            return None
        end = address + size
        if source and section and (section == ".text" or section.startswith((".text$", ".text."))):
            path = input_file(source)
            sizes[path] = sizes.get(path, 0) + size
    return sizes
