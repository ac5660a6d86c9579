"""A stand-in for the recompiler tool, for driving the launcher's Generate & rebuild without a real
compile. KV_STANDIN_DIR names a folder with its orders and records:

- generate writes the game's dispatch source and the BIOS backend into the project;
- rebuild, while the file "hang" is there, removes the product (as a relink does) and "builds" as a
  build tool does: compilers in sessions and process groups of their own, one that ignores SIGTERM,
  and a daemon whose parent is gone; it lists them, itself and its parent ("kind pid" lines) in
  "compilers.txt" and waits for ever;
- rebuild with the file "leave" starts the same, none of them holding its output, and ends at once;
- rebuild without either copies the file "product" into the build folder as the product.
"""
import json
import os
import shutil
import subprocess
import sys
import time

orders = os.environ["KV_STANDIN_DIR"]


def option(name):
    args = sys.argv[2:]
    return args[args.index(name) + 1] if name in args else None


def phase(message, pct):
    print(json.dumps({"event": "phase", "phase": "build", "message": message, "pct": pct}), flush=True)


def start_daemon(quiet):
    r, w = os.pipe()
    first = os.fork()
    if first == 0:
        os.setsid()
        if os.fork() == 0:
            os.close(r)
            os.write(w, str(os.getpid()).encode())
            os.close(w)
            if quiet:
                null = os.open(os.devnull, os.O_RDWR)
                for fd in (0, 1, 2):
                    os.dup2(null, fd)
            os.execvp("sleep", ["sleep", "900"])
        os._exit(0)
    os.close(w)
    pid = int(os.read(r, 32))
    os.waitpid(first, 0)
    return pid


def rebuild():
    exe = os.path.join(option("--build-dir"), option("--exe-basename"))
    os.makedirs(os.path.dirname(exe), exist_ok=True)
    hang, leave = (os.path.exists(os.path.join(orders, name)) for name in ("hang", "leave"))
    if not hang and not leave:
        shutil.copy(os.path.join(orders, "product"), exe)
        os.chmod(exe, 0o755)
        phase("linked", 0.9)
        return 0
    if os.path.lexists(exe):
        os.remove(exe)
    out = subprocess.DEVNULL if leave else None

    def start(argv, **how):
        return subprocess.Popen(argv, stdout=out, stderr=out, **how).pid

    started = [("session", start(["sleep", "900"], start_new_session=True)),
               ("session", start(["sleep", "900"], start_new_session=True)),
               ("group", start(["sleep", "900"], process_group=0)),
               ("deaf", start(["sh", "-c", "trap '' TERM; exec sleep 900"], process_group=0)),
               ("daemon", start_daemon(leave)),
               ("tool", os.getpid()),
               ("runner", os.getppid())]
    with open(os.path.join(orders, "compilers.txt.part"), "w") as f:
        f.write("".join("%s %d\n" % s for s in started))
    os.rename(os.path.join(orders, "compilers.txt.part"), os.path.join(orders, "compilers.txt"))
    phase("build 1/4", 0.3)
    while hang:
        time.sleep(60)
    return 0


def generate():
    root = option("--project-root")
    for rel in ("generated/" + option("--gen-marker"), "kestrovan/generated/OpenBIOS_dispatch.c"):
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write("/* stand-in */\n")
    phase("generated", 0.9)
    return 0


sys.exit(generate() if sys.argv[1] == "generate" else rebuild())
