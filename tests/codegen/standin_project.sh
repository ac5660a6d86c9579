# Sourced by tests that drive the launcher's Generate & rebuild without a real compile: the build
# installed as a player has it, its demo the build driver's project with the stand-in tool
# (tests/codegen/standin_build_tool.py) in place of the recompiler, and a portable toolchain pack
# wrapping the system's tools in $XDG_DATA_HOME. KV_STANDIN_DIR names the stand-in's orders.
# shellcheck shell=bash

# standin_project HOME: the install into HOME, the tool swapped, the pack laid out.
standin_project() {
    local home=$1 pack tool
    : "${KV_BUILD:?}" "${KV_SOURCE:?}" "${XDG_DATA_HOME:?}" "${KV_STANDIN_DIR:?}"
    cmake --install "$KV_BUILD" --prefix "$home" >/dev/null
    # The installed tool is a link into the source tree: the link goes, the tree stays.
    rm "$home/demo/kestrovan/kestrovan_cli.py"
    cp "$KV_SOURCE/tests/codegen/standin_build_tool.py" "$home/demo/kestrovan/kestrovan_cli.py"
    pack=$XDG_DATA_HOME/orvelin/toolchains/cmake-clang-v1/1.0.14
    mkdir -p "$pack/bin"
    for tool in cmake clang ld.lld; do
        printf '#!/bin/sh\nexec %s "$@"\n' "$(command -v "$tool")" >"$pack/bin/$tool"
        chmod +x "$pack/bin/$tool"
    done
    printf '{\n  "version": "1.0.14"\n}\n' >"$pack/orvelin-toolchain.json"
    ln -s "$pack" "$XDG_DATA_HOME/orvelin/toolchains/cmake-clang-v1/latest"
}
