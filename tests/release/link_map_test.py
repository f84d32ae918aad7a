#!/usr/bin/env python3
"""The map reader against excerpts of GNU ld maps: what counts as code, and
maps it must refuse rather than read in part."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import link_map  # noqa: E402

GCC = "/usr/lib/gcc/x86_64-w64-mingw32/12-posix"
HEAD = """Archive member included to satisfy reference by file (symbol)

libkuvo_core.a(run.cc.obj)    main.cc.obj (kuvo::runProgram(int, char16_t const* const*))

Discarded input sections

 .text          0x0000000000000000       0x40 %(gcc)s/libstdc++.a(unused.o)

Linker script and memory map

LOAD %(gcc)s/crtbegin.o
""" % {"gcc": GCC}
TEXT = """
.text           0x0000000140001000      0x200
 *(.text)
 .text          0x0000000140001000       0x20 %(gcc)s/crtbegin.o
                0x0000000140001000                __gcc_register_frame
 .text          0x0000000140001020       0x60 libkuvo_core.a(run.cc.obj)
                0x0000000140001020                kuvo::runProgram(int, char16_t const* const*)
 .text          0x0000000140001080        0x0 %(gcc)s/libgcc.a(_ctors.o)
 *fill*         0x0000000140001080        0x8 
 .text$_ZNSt9exceptionD2Ev
                0x0000000140001088       0x18 %(gcc)s/libstdc++.a(eh_exception.o)
 .text.startup  0x00000001400010a0       0x10 %(gcc)s/crtend.o
                0x00000001400010b0        0x8 LONG 0xffffffffffffffff
 *(.ctors)
 .ctors         0x00000001400010b8        0x8 %(gcc)s/libstdc++.a(eh_alloc.o)
                0x00000001400010c0        0x8 LONG 0x0

.data           0x0000000140002000      0x200
 .data          0x0000000140002000       0x40 %(gcc)s/libgcc.a(emutls.o)
""" % {"gcc": GCC}
CODE = {f"{GCC}/crtbegin.o": 0x20, "libkuvo_core.a": 0x60, f"{GCC}/libstdc++.a": 0x18,
        f"{GCC}/crtend.o": 0x10}


class CodeInputsTest(unittest.TestCase):
    def test_cases(self):
        wrapped = "                0x0000000140001088       0x18 %s/libstdc++.a(eh_exception.o)\n" % GCC
        cases = [
            # Code sections of objects and archive members, on one line or with
            # the name on its own; not zero-sized, discarded or constructor list
            # sections, nor what went into another output section.
            ("a whole map", HEAD + TEXT, CODE),
            # A line the reader did not take leaves a gap: the map is refused.
            ("a wrapped section without its size line", HEAD + TEXT.replace(wrapped, ""), None),
            ("an item whose address is not where the one before ended",
             HEAD + TEXT.replace("0x00000001400010a0       0x10", "0x00000001400010a8       0x10"),
             None),
            ("no memory map", HEAD.split("Linker script")[0], None),
        ]
        for name, text, expected in cases:
            with self.subTest(name):
                self.assertEqual(link_map.code_inputs(text), expected)


if __name__ == "__main__":
    unittest.main()
