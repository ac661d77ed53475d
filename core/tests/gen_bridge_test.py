#!/usr/bin/env python3
"""A handler compiles only against its own function's argument struct.

Generates the core side from a two-function table into a temporary folder
and compiles (syntax only) one handler file three ways: as written, with a
handler taking the other function's struct, and with a field read as the
wrong type. Only the first may compile, so it is the mismatch that fails.

  gen_bridge_test.py --generator gen_bridge.py --compiler c++ --include DIR...
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import unittest

TABLE = [
    {"name": "set_name", "method": "setName", "mode": "async",
     "args": [{"name": "name", "type": "text"}, {"name": "force", "type": "bool"}], "result": "void"},
    {"name": "get_count", "method": "getCount", "mode": "sync",
     "args": [{"name": "display", "type": "i32"}], "result": "i32"},
]

HANDLERS = r"""#include "call_args.h"
#include "dispatch.h"

#include <string>

namespace core {

void registerAll(Handlers& h)
{
#if defined(WRONG_STRUCT)
    h.on<args::set_name>([](const args::get_count& a) { return Value::of(int64_t{a.display}); });
#elif defined(WRONG_FIELD_TYPE)
    h.on<args::set_name>([](const args::set_name& a) { return Value::of(int64_t{a.name}); });
#else
    h.on<args::set_name>([](const args::set_name& a) { return Value::of(a.name + (a.force ? "!" : "")); });
#endif
    h.on<args::get_count>([](const args::get_count& a) { return Value::of(int64_t{a.display}); });
}

} // namespace core
"""

OPTIONS = None


def line_of(needle):
    return next(n for n, line in enumerate(HANDLERS.splitlines(), start=1) if needle in line)


class HandlerTypes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        table = os.path.join(cls.dir.name, "table.json")
        with open(table, "w", encoding="utf-8") as f:
            json.dump(TABLE, f)
        cls.gen = os.path.join(cls.dir.name, "gen")
        subprocess.run([sys.executable, OPTIONS.generator, "--table", table, "--core-out", cls.gen],
                       check=True)
        cls.source = os.path.join(cls.dir.name, "handlers.cpp")
        with open(cls.source, "w", encoding="utf-8") as f:
            f.write(HANDLERS)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def compile(self, *defines):
        cmd = [OPTIONS.compiler, "-std=c++20", "-fsyntax-only", "-Wall", "-Wextra", "-Werror",
               "-I", self.gen] + [flag for d in OPTIONS.include for flag in ("-I", d)]
        cmd += ["-D" + d for d in defines] + [self.source]
        return subprocess.run(cmd, capture_output=True, text=True)

    def test_handlers_of_their_own_struct_compile(self):
        result = self.compile()
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_a_handler_taking_another_functions_struct_does_not_compile(self):
        result = self.compile("WRONG_STRUCT")
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("argument struct of its own function", result.stderr)

    def test_a_field_read_as_the_wrong_type_does_not_compile(self):
        result = self.compile("WRONG_FIELD_TYPE")
        self.assertNotEqual(result.returncode, 0)
        # The error is reported at the handler that misreads the field.
        self.assertIn("handlers.cpp:%d:" % line_of("int64_t{a.name}"), result.stderr)


def main():
    global OPTIONS
    ap = argparse.ArgumentParser()
    ap.add_argument("--generator", required=True)
    ap.add_argument("--compiler", required=True)
    ap.add_argument("--include", action="append", default=[])
    OPTIONS, rest = ap.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
