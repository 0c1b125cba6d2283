#!/usr/bin/env python3
"""tools/check_layers.py on a small tree of two layers: an include of the
layer below and of a base folder passes and writes the stamp; an include of
the layer above is refused with its one line, and no stamp is written."""

import pathlib
import subprocess
import sys
import tempfile
import unittest

CHECK = pathlib.Path(__file__).resolve().parent / "check_layers.py"

TABLE = """\
[paths]
include_root = ..
base = platform
checked = updater

[low]
owns = updater/low/*
uses =

[high]
owns = updater/high/*
uses = low
"""


class CheckLayers(unittest.TestCase):
    def tree(self, files):
        root = pathlib.Path(self.enterContext(tempfile.TemporaryDirectory()))
        for name, text in {"src/updater/layers.ini": TABLE, "src/platform/files.h": "#pragma once\n",
                           **files}.items():
            (root / name).parent.mkdir(parents=True, exist_ok=True)
            (root / name).write_text(text, encoding="utf-8")
        return root

    def run_check(self, root):
        stamp = root / "layers.checked"
        done = subprocess.run([sys.executable, str(CHECK), str(root / "src/updater/layers.ini"), "--stamp", str(stamp)],
                              capture_output=True, text=True, timeout=60)
        return done, stamp.exists()

    def test_an_include_of_the_layer_below_passes(self):
        root = self.tree({"src/updater/low/a.h": '#include "platform/files.h"\n',
                          "src/updater/high/b.cpp": '#include "b.h"\n#include "updater/low/a.h"\n',
                          "src/updater/high/b.h": "#pragma once\n"})
        done, stamped = self.run_check(root)
        self.assertEqual((done.returncode, done.stderr, stamped), (0, "", True))

    def test_an_include_of_the_layer_above_is_refused(self):
        root = self.tree({"src/updater/low/a.cpp": '#include "updater/high/b.h"\n',
                          "src/updater/high/b.h": '#include "updater/low/a.h"\n',
                          "src/updater/low/a.h": "#pragma once\n"})
        done, stamped = self.run_check(root)
        self.assertEqual((done.returncode, stamped), (1, False))
        self.assertEqual(done.stderr, "src/updater/low/a.cpp: includes updater/high/b.h of high, "
                                      "which low may not use\n")


if __name__ == "__main__":
    unittest.main()
