#!/usr/bin/env python3
"""A stand-in cmake for the project tool's rebuild, for tests that drive it without a compile.

Every call but --version is recorded (one JSON list a line) in FAKE_CMAKE_LOG. Configuring writes a cache that
names the compiler (FAKE_CXX), the product's output name and the profile flags. Building writes
the product under the configured output name: a shell script that records how it was run and,
built with -fprofile-generate=DIR, leaves DIR/main.gcda when it exits (on its own or asked by
SIGTERM).

Orders from the environment:
- FAKE_NINJA: what ninja prints, "|" between lines; at WAIT it says nothing until FAKE_RELEASE
  exists.
- FAKE_FAIL_CONFIGURE: configuring fails (exit status 1).
- FAKE_RUNS_ON: the product runs until it is asked to exit; FAKE_NO_PROFILE: it leaves no profile;
  FAKE_TRAINING_STATUS: it exits with that status (after writing its profile); FAKE_TRAINING_SAYS:
  what it prints on stderr before it exits, "|" between lines.
- FAKE_END_TOOL=train or FAKE_END_TOOL=use-build, with FAKE_END_SIGNAL (TERM or INT): the product's
  run, or the build with -fprofile-use (after it has begun writing its output, as a link does),
  sends that signal to the tool that started it and then waits for ever with a child of its own.
  Each process that waits is listed ("kind pid" lines) in FAKE_PIDS.
"""
import json
import os
import signal
import subprocess
import sys
import time

PRODUCT = """#!/bin/sh
# The stop signal is caught before anything else: on a busy machine the training run may be asked
# to exit before an interpreter would have started.
profile() {
    for w in $flag_words; do
        case "$w" in -fprofile-generate=*) [ -n "$FAKE_NO_PROFILE" ] || : >"${w#-fprofile-generate=}/main.gcda" ;; esac
    done
}
trap 'profile; [ -n "$sleeper" ] && kill "$sleeper" 2>/dev/null; exit 0' TERM
flag_words=FLAGS
PYTHON -c 'import json, os, sys; open(sys.argv[1], "a").write(json.dumps(["product", os.getcwd()] + sys.argv[2:]) + "\\n")' LOG "$@"
if [ "$FAKE_END_TOOL" = train ]; then
    sleep 900 &
    sleeper=$!
    # Until it runs sleep, the child is a shell that would take a signal for this one's trap.
    until [ "$(cat /proc/$sleeper/comm 2>/dev/null)" = sleep ]; do :; done
    printf 'product %s\\nsleeper %s\\n' $$ "$sleeper" >>"$FAKE_PIDS"
    kill -"$FAKE_END_SIGNAL" "$PPID"
    wait "$sleeper"
elif [ -n "$FAKE_RUNS_ON" ]; then
    sleep 60 &
    sleeper=$!
    wait "$sleeper"
fi
profile
[ -z "$FAKE_TRAINING_SAYS" ] || printf '%s\\n' "$FAKE_TRAINING_SAYS" | tr '|' '\\n' >&2
exit "${FAKE_TRAINING_STATUS:-0}"
"""


def quoted(text):
    return "'%s'" % text.replace("'", "'\\''")


def cache_value(build, key):
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith(key + "="):
                return line.rstrip("\n").split("=", 1)[1]
    return ""


def build(folder):
    flags = cache_value(folder, "KESTROVAN_PGO_FLAGS")
    product = os.path.join(folder, cache_value(folder, "KESTROVAN_PRODUCT_EXE"))
    with open(product, "w") as f:
        f.write(PRODUCT.replace("PYTHON", quoted(sys.executable)).replace("LOG", quoted(os.environ["FAKE_CMAKE_LOG"]))
                .replace("FLAGS", quoted(flags)))
    os.chmod(product, 0o755)
    if os.environ.get("FAKE_END_TOOL") == "use-build" and "-fprofile-use" in flags:
        waiting = subprocess.Popen(["sleep", "900"])
        with open(os.environ["FAKE_PIDS"], "a") as f:
            f.write("cmake %d\ncompiler %d\n" % (os.getpid(), waiting.pid))
        os.kill(os.getppid(), getattr(signal, "SIG" + os.environ["FAKE_END_SIGNAL"]))
        waiting.wait()
    for line in os.environ.get("FAKE_NINJA", "[1/1] Linking Product").split("|"):
        if line == "WAIT":
            while not os.path.exists(os.environ["FAKE_RELEASE"]):
                time.sleep(0.05)
        else:
            print(line, flush=True)


def configure(a):
    if os.environ.get("FAKE_FAIL_CONFIGURE"):
        sys.exit(1)
    folder = a[a.index("-B") + 1]
    os.makedirs(folder, exist_ok=True)
    defined = dict(x[2:].split("=", 1) for x in a if x.startswith("-D"))
    with open(os.path.join(folder, "CMakeCache.txt"), "w") as f:
        f.write("CMAKE_CXX_COMPILER:FILEPATH=%s\nKESTROVAN_PRODUCT_EXE=%s\nKESTROVAN_PGO_FLAGS=%s\n"
                % (os.environ["FAKE_CXX"], defined.get("KESTROVAN_PRODUCT_EXE", ""),
                   defined.get("KESTROVAN_PGO_FLAGS", "")))


args = sys.argv[1:]
if args == ["--version"]:  # the launcher's check that a cmake works; not a call of the tool's
    print("cmake version 3.25.1")
    sys.exit(0)
with open(os.environ["FAKE_CMAKE_LOG"], "a") as log:
    log.write(json.dumps(["cmake"] + args) + "\n")
build(args[1]) if args[0] == "--build" else configure(args)
