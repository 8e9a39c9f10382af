"""Lists what the guest needs to run a Python program of Debian's: every module that the
named modules load (the source and its compiled file), and the typelibs and shared objects
the interpreter has mapped once they are loaded. Run by Debian's own interpreter with a
clean environment, as the guest runs it:

    env -i /usr/bin/python3 python_closure.py MODULE...

Each line is "file PATH" (copied as it is) or "elf PATH" (copied with the libraries it
loads). A module that cannot be imported here is one the program does without (udiskie's
password cache without keyutils); it is named on standard error.
"""

import importlib
import importlib.util
import os
import sys

for name in sys.argv[1:]:
    try:
        importlib.import_module(name)
    except ImportError as error:
        print(f"python_closure: {name} not loaded: {error}", file=sys.stderr)

files = set()
for name, module in list(sys.modules.items()):
    path = getattr(module, "__file__", None)
    if name == "__main__":
        continue
    if not path or not os.path.isabs(path):
        continue
    files.add(path)
    if path.endswith(".py"):
        compiled = importlib.util.cache_from_source(path)
        if os.path.exists(compiled):
            files.add(compiled)

mapped = set()
with open("/proc/self/maps") as maps:
    for line in maps:
        fields = line.split(maxsplit=5)
        if len(fields) == 6 and fields[5].startswith("/"):
            mapped.add(fields[5].strip())



def loader_name(path):
    """The name the loader opens a mapped library by: the link named for its SONAME
    (libglib-2.0.so.0 for libglib-2.0.so.0.7400.6), else the file itself."""
    folder, base = os.path.split(path)
    names = [
        name
        for name in os.listdir(folder)
        if name != base
        and base.startswith(name)
        and ".so." in name
        and os.path.realpath(os.path.join(folder, name)) == path
    ]
    return os.path.join(folder, min(names, key=len)) if names else path


for path in sorted(files):
    kind = "elf" if path.endswith(".so") else "file"
    print(kind, path)
for path in sorted(mapped - files):
    if path.endswith(".typelib"):
        print("file", path)
    elif ".so" in os.path.basename(path):
        print("elf", loader_name(path))
