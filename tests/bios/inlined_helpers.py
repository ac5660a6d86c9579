"""Compiled code (the BIOS's units at -Og, the game's at -O1 with fewer passes) inlines no small
function but what is forced inline: a helper of the runtime's headers that is not becomes a call at
every store, load or interrupt check that uses it. Such a helper leaves its own copy in the object, a
weak definition.

    inlined_helpers.py [--nm NM] OBJECT...

lists every function the objects define weakly and exits 1 when there is one, 0 when there is none.
"""
import subprocess
import sys


def out_of_line(objects, nm="nm"):
    """(object, function) for each weak function definition in the objects."""
    found = []
    for obj in objects:
        out = subprocess.run([nm, "-C", "--defined-only", obj], capture_output=True, text=True, check=True).stdout
        for line in out.splitlines():
            parts = line.split(None, 2)
            if len(parts) == 3 and parts[1] == "W":
                found.append((obj, parts[2]))
    return found


def main(argv):
    nm = "nm"
    if argv[:1] == ["--nm"]:
        nm, argv = argv[1], argv[2:]
    argv = [obj for arg in argv for obj in arg.split(";") if obj]  # a CMake list is one argument
    if not argv:
        print("inlined_helpers: no object files given")
        return 2
    found = out_of_line(argv, nm)
    for obj, name in found:
        print("%s: %s stays a call (force it inline in its header)" % (obj, name))
    print("%d objects, %d helpers left out of line" % (len(argv), len(found)))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
