#!/usr/bin/env bash
# The crash report's build identifier follows the checkout without a new configure. A scratch
# repository of this tree's files is configured once per generator (Ninja, Makefiles); then,
# building only the identifier's target:
#   first build       the identifier names the scratch HEAD
#   after a commit    it names the new HEAD; the one file compiled, CMake not run again
#   nothing changed   nothing compiled, the identifier as it was
#   no checkout       "unknown"
set -euo pipefail
: "${KV_SOURCE:?}" "${KV_DEPS_PREFIX:?}"
if [ ! -e "$KV_SOURCE/.git" ]; then
    echo "build revision: SKIPPED: $KV_SOURCE is no git checkout, so its files cannot be listed"
    exit 77
fi
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kestrovan-revision.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
src=$scratch/src
fail() {
    echo "build revision: FAILED: $*"
    [ -f "$scratch/build.log" ] && { echo "--- last build"; cat "$scratch/build.log"; }
    exit 1
}
git_here() { git -C "$src" -c user.name=kestrovan -c user.email=kestrovan@localhost "$@"; }

# The tree as it is now (tracked files and new ones not ignored), committed in a repository of its own.
mkdir -p "$src"
(cd "$KV_SOURCE" && git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -f "$f" ] && printf '%s\0' "$f"; done | xargs -0 cp --parents -t "$src")
git_here init -q
git_here add -A
git_here commit -qm first

# shellcheck disable=SC1091
. "$KV_DEPS_PREFIX/env.sh"

# One generator's tree, configured once, its identifier's target built alone each time.
check_generator() {
    generator=$1 build=$2
    cmake -S "$src" -B "$build" -G "$generator" -DKESTROVAN_TESTS=OFF >"$scratch/configure.log" 2>&1 ||
        { cat "$scratch/configure.log"; fail "$generator: configure"; }
    object=$build/runtime/debug/CMakeFiles/kv_build_id.dir/build_id.cpp.o

    first=$(build_id)
    [ "${first%% *}" = "$(git_here rev-parse --short HEAD)" ] ||
        fail "$generator: first build: $first for HEAD $(git_here rev-parse --short HEAD)"

    git_here commit -q --allow-empty -m "after the $generator build"
    second=$(build_id)
    head=$(git_here rev-parse --short HEAD)
    [ "${second%% *}" = "$head" ] || fail "$generator: after a commit: $second for HEAD $head"
    [ "$(compiled)" = 1 ] || fail "$generator: after a commit $(compiled) files compiled, not the one"
    [ "$(configured)" = 0 ] || fail "$generator: after a commit CMake ran again"

    again=$(build_id)
    [ "$again" = "$second" ] || fail "$generator: without a commit the identifier changed: $again after $second"
    [ "$(compiled)" = 0 ] || fail "$generator: without a commit $(compiled) files compiled"

    mv "$src/.git" "$scratch/moved.git"
    outside=$(build_id)
    mv "$scratch/moved.git" "$src/.git"
    [ "${outside%% *}" = unknown ] || fail "$generator: outside a checkout: $outside"

    echo "build revision ($generator): $first, after a commit $second (one file compiled, no configure)," \
         "unchanged without one, then $outside outside a checkout"
}

# Builds the identifier's target; prints the identifier the object carries.
build_id() {
    cmake --build "$build" --target kv_build_id >"$scratch/build.log" 2>&1 || fail "$generator: build"
    grep -ao '[0-9a-z]* ([A-Z][a-z][a-z] [ 0-9][0-9] [0-9]\{4\} [0-9:]\{8\})' "$object" | head -n 1
}
compiled() { grep -c 'Building CXX object' "$scratch/build.log" || true; }
configured() { grep -c -e 'Re-running CMake' -e 'Configuring done' "$scratch/build.log" || true; }

# Ninja orders the header before the file from its own dependency; Makefiles only from the targets'.
check_generator Ninja "$src/build"
check_generator "Unix Makefiles" "$src/build-make"
