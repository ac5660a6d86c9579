#!/usr/bin/env bash
# Build everything and run kestrovan on its bundled default. Arguments go to kestrovan.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh"
exec "${KESTROVAN_BUILD_DIR:-$root/build}/runtime/kestrovan" "$@"
