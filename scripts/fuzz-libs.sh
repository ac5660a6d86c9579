#!/usr/bin/env bash
# Builds libchdr with coverage, ASan and UBSan for the fuzz build (tests/fuzz), so the fuzzers see
# and check the CHD parser and its codecs, not only our side of the calls. Static, so no
# LD_LIBRARY_PATH can swap the plain shared copy back in. Uses the source tarball that
# install-deps.sh keeps; zlib and zstd stay the system's, as in a normal build. Not part of CI.
#
#   scripts/fuzz-libs.sh          # once; prints the configure line of the fuzz build
#
#   DEPS_ROOT   the install-deps.sh cache (default: ${XDG_CACHE_HOME:-$HOME/.cache}/kestrovan-deps)
#   FUZZ_PREFIX install prefix (default: $DEPS_ROOT/fuzz-prefix)
set -euo pipefail

DEPS_ROOT=${DEPS_ROOT:-${XDG_CACHE_HOME:-$HOME/.cache}/kestrovan-deps}
FUZZ_PREFIX=${FUZZ_PREFIX:-$DEPS_ROOT/fuzz-prefix}
JOBS=${JOBS:-3}
FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -g -O1 -D_LARGEFILE64_SOURCE"

log() { printf '[fuzz-libs] %s\n' "$*" >&2; }

tgz=$(ls "$DEPS_ROOT"/src/libchdr_*.orig.tar.* 2>/dev/null | head -n1 || true)
[[ -n $tgz ]] || { log "no libchdr source under $DEPS_ROOT/src: run scripts/install-deps.sh first"; exit 1; }
stamp="$(basename "$tgz") $FLAGS"
if [[ -f $FUZZ_PREFIX/.stamp-libchdr && $(cat "$FUZZ_PREFIX/.stamp-libchdr") == "$stamp" ]]; then
  log "instrumented libchdr already in $FUZZ_PREFIX"
else
  src=$(mktemp -d "${TMPDIR:-/tmp}/fuzz-libchdr.XXXXXX")
  trap 'rm -rf "$src"' EXIT
  tar -xf "$tgz" -C "$src" --strip-components=1
  log "building $(basename "$tgz") instrumented"
  cmake -S "$src" -B "$src/_b" -G Ninja -DCMAKE_BUILD_TYPE=None \
    -DCMAKE_C_COMPILER=clang -DCMAKE_C_FLAGS="$FLAGS" -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
    -DBUILD_SHARED_LIBS=OFF -DWITH_SYSTEM_ZLIB=ON -DWITH_SYSTEM_ZSTD=ON >/dev/null
  cmake --build "$src/_b" -j "$JOBS" --target chdr-static >/dev/null
  rm -rf "$FUZZ_PREFIX"
  mkdir -p "$FUZZ_PREFIX/lib/pkgconfig" "$FUZZ_PREFIX/include"
  cp "$src/_b/libchdr-static.a" "$FUZZ_PREFIX/lib/libchdr-fuzz.a"
  cp "$(find "$src/_b" -name 'libchdr-lzma.a' | head -n1)" "$FUZZ_PREFIX/lib/libchdr-fuzz-lzma.a"
  cp -r "$src/include/libchdr" "$FUZZ_PREFIX/include/"
  # The same module name as the plain library, so the fuzz build finds this one first.
  cat > "$FUZZ_PREFIX/lib/pkgconfig/libchdr.pc" <<EOF
prefix=$FUZZ_PREFIX
libdir=\${prefix}/lib
includedir=\${prefix}/include/libchdr

Name: libchdr
Description: libchdr with coverage and sanitizers, for fuzzing
Version: $(basename "$tgz" | sed -E 's/^[^_]+_([0-9.]+).*$/\1/')
Libs: -L\${libdir} -lchdr-fuzz -lchdr-fuzz-lzma -lzstd -lz
Cflags: -I\${includedir} -I\${prefix}/include
EOF
  echo "$stamp" > "$FUZZ_PREFIX/.stamp-libchdr"
fi
cat <<EOF
configure the fuzz build with:
  PKG_CONFIG_PATH=$FUZZ_PREFIX/lib/pkgconfig:\$PKG_CONFIG_PATH CC=clang CXX=clang++ \\
    cmake -S . -B build-fuzz -G Ninja -DKESTROVAN_FUZZ=ON
EOF
