"""A stand-in for the recompiler tool, for driving the launcher's Generate & rebuild without a real
compile. KV_STANDIN_DIR names a folder with its orders and records:

- generate writes the game's dispatch source and the BIOS backend into the project;
- rebuild, while the file "hang" is there, removes the product (as a relink does) and "builds" as a
  build tool does: compilers in sessions and process groups of their own, one that ignores SIGTERM,
  and a daemon whose parent is gone; it lists them in "compilers.txt" and waits for ever;
- rebuild without "hang" copies the file "product" into the build folder as the product.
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


def start_daemon():
    r, w = os.pipe()
    first = os.fork()
    if first == 0:
        os.setsid()
        if os.fork() == 0:
            os.close(r)
            os.write(w, str(os.getpid()).encode())
            os.close(w)
            os.execvp("sleep", ["sleep", "900"])
        os._exit(0)
    os.close(w)
    pid = int(os.read(r, 32))
    os.waitpid(first, 0)
    return pid


def rebuild():
    exe = os.path.join(option("--build-dir"), option("--exe-basename"))
    os.makedirs(os.path.dirname(exe), exist_ok=True)
    if not os.path.exists(os.path.join(orders, "hang")):
        shutil.copy(os.path.join(orders, "product"), exe)
        os.chmod(exe, 0o755)
        phase("linked", 0.9)
        return 0
    if os.path.lexists(exe):
        os.remove(exe)
    started = [("session", subprocess.Popen(["sleep", "900"], start_new_session=True)),
               ("session", subprocess.Popen(["sleep", "900"], start_new_session=True)),
               ("group", subprocess.Popen(["sleep", "900"], process_group=0)),
               ("deaf", subprocess.Popen(["sh", "-c", "trap '' TERM; exec sleep 900"], process_group=0))]
    lines = ["%s %d" % (kind, p.pid) for kind, p in started] + ["daemon %d" % start_daemon()]
    with open(os.path.join(orders, "compilers.txt.part"), "w") as f:
        f.write("\n".join(lines) + "\n")
    os.rename(os.path.join(orders, "compilers.txt.part"), os.path.join(orders, "compilers.txt"))
    phase("build 1/4", 0.3)
    while True:
        time.sleep(60)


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
