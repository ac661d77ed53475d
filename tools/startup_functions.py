#!/usr/bin/env python3
"""Lists the functions of our libraries that a start of Harrowin runs before
its main window shows, for the libraries' startup order (cmake:
pellora_startup_order). Runs the Release build's Harrowin under callgrind on
the offscreen platform in a fresh HOME, stops it at the shown line and writes
the functions of each library in the order they first appear. It records a
few seconds past the shown line: the core's first events (the peer lists,
plugin and status events) race the first frame, and in a start at full speed
their handlers often run before it; listed last, they sit just behind the
start's code instead of anywhere in the library:

  tools/startup_functions.py build/release/bin

writes ui/startup_functions.txt (libApp.so) and core/startup_functions.txt
(liblibpellora.so). Needs valgrind.
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

SOURCE = Path(__file__).resolve().parent.parent
# How long past the shown line, under callgrind, a start is recorded.
AFTER_SHOWN_S = 3
LISTS = {"libApp.so": SOURCE / "ui" / "startup_functions.txt",
         "liblibpellora.so": SOURCE / "core" / "startup_functions.txt"}


def record(bindir: Path, out: Path) -> list:
    home = tempfile.mkdtemp()
    env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=home, PELLORA_TMP_DIR=home, QT_QPA_PLATFORM="offscreen",
               PELLORA_APP_ENTRY_MARKER="1")
    proc = subprocess.Popen(["valgrind", "--tool=callgrind", "--separate-threads=yes", "--demangle=no",
                             f"--callgrind-out-file={out}/cg.%p", str(bindir / "Harrowin")],
                            env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        for line in proc.stdout:
            if "shown" in line:
                time.sleep(AFTER_SHOWN_S)
                subprocess.run(["callgrind_control", "-d", str(proc.pid)], capture_output=True)
                break
    finally:
        proc.send_signal(signal.SIGKILL)
        proc.wait()
        shutil.rmtree(home, ignore_errors=True)
    return sorted(p for p in out.iterdir() if re.search(r"\.\d+-\d+$", p.name))


def functions(files: list, library: str) -> list:
    names, seen = [], set()
    for path in files:
        objects, fns, current = {}, {}, None
        for line in path.read_text(errors="replace").splitlines():
            m = re.match(r"(c?)(ob|fn)=\((\d+)\)(?: (.*))?$", line)
            if not m:
                continue
            call, kind, key, name = m.groups()
            table = objects if kind == "ob" else fns
            if name:
                table[key] = name
            if call:
                continue
            if kind == "ob":
                current = objects.get(key)
            elif current and current.endswith("/" + library):
                fn = fns.get(key)
                # Callgrind marks a function's recursion depth with a
                # quote and a number; the linker knows the bare name.
                fn = re.sub(r"'\d+$", "", fn) if fn else fn
                if fn and not fn.startswith("0x") and fn not in seen:
                    seen.add(fn)
                    names.append(fn)
    return names


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    bindir = Path(sys.argv[1]).resolve()
    with tempfile.TemporaryDirectory() as out:
        files = record(bindir, Path(out))
        if not files:
            print("no callgrind output: did Harrowin show its window?", file=sys.stderr)
            return 1
        for library, target in LISTS.items():
            names = functions(files, library)
            target.write_text("".join(n + "\n" for n in names))
            print(f"{target.relative_to(SOURCE)}: {len(names)} functions")
    return 0


if __name__ == "__main__":
    sys.exit(main())
