# Every dependency is found here; a missing one stops configuration with one line naming it.
set(_kv_install_hint "run scripts/install-deps.sh and source ~/.cache/kestrovan-deps/prefix/env.sh")

# The install step's prefix (scripts/install-deps.sh: DEPS_PREFIX, else DEPS_ROOT/prefix, else the
# cache folder) is searched without its env.sh sourced first, so that a configure the build driver
# starts for a product, or one started by hand, finds what the run and test commands find.
if(NOT "$ENV{DEPS_PREFIX}" STREQUAL "")
  set(_kv_deps_prefix "$ENV{DEPS_PREFIX}")
elseif(NOT "$ENV{DEPS_ROOT}" STREQUAL "")
  set(_kv_deps_prefix "$ENV{DEPS_ROOT}/prefix")
elseif(NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(_kv_deps_prefix "$ENV{XDG_CACHE_HOME}/kestrovan-deps/prefix")
else()
  set(_kv_deps_prefix "$ENV{HOME}/.cache/kestrovan-deps/prefix")
endif()
string(FIND ":$ENV{PKG_CONFIG_PATH}:" ":${_kv_deps_prefix}/lib/pkgconfig:" _kv_deps_seen)
if(EXISTS "${_kv_deps_prefix}/lib/pkgconfig/imgui.pc" AND _kv_deps_seen EQUAL -1)
  set(ENV{PKG_CONFIG_PATH} "${_kv_deps_prefix}/lib/pkgconfig:$ENV{PKG_CONFIG_PATH}")
  list(PREPEND CMAKE_PREFIX_PATH "${_kv_deps_prefix}")
endif()

macro(kv_require found name)
  if(NOT ${found})
    message(FATAL_ERROR "kestrovan: missing dependency ${name}; ${_kv_install_hint}")
  endif()
endmacro()

find_package(PkgConfig QUIET)
kv_require(PKG_CONFIG_FOUND "pkg-config")

find_package(ZLIB QUIET)
kv_require(ZLIB_FOUND "zlib (zlib1g-dev)")
find_package(fmt 9 QUIET)
kv_require(fmt_FOUND "{fmt} 9 (libfmt-dev)")
find_package(toml11 3 QUIET)
kv_require(toml11_FOUND "toml11 3 (libtoml11-dev)")
pkg_check_modules(STB QUIET IMPORTED_TARGET stb)
kv_require(STB_FOUND "stb (libstb-dev)")
find_package(SDL3 3.2 QUIET CONFIG)
kv_require(SDL3_FOUND "SDL3 3.2")
pkg_check_modules(IMGUI QUIET IMPORTED_TARGET imgui)
kv_require(IMGUI_FOUND "Dear ImGui")
pkg_check_modules(LIBCHDR QUIET IMPORTED_TARGET libchdr)
kv_require(LIBCHDR_FOUND "libchdr")
find_package(Threads REQUIRED)

if(KESTROVAN_TESTS)
  find_package(GTest QUIET)
  kv_require(GTest_FOUND "GoogleTest (libgtest-dev)")
endif()
if(KESTROVAN_BENCH)
  find_package(benchmark QUIET)
  kv_require(benchmark_FOUND "Google Benchmark (libbenchmark-dev)")
endif()

find_program(MIPSEL_GCC mipsel-linux-gnu-gcc)
find_program(MIPSEL_OBJCOPY mipsel-linux-gnu-objcopy)
kv_require(MIPSEL_GCC "mipsel-linux-gnu-gcc (gcc-mipsel-linux-gnu)")
kv_require(MIPSEL_OBJCOPY "mipsel-linux-gnu-objcopy (binutils-mipsel-linux-gnu)")
# The build starts Python for every guest program and asset; a version manager's shim in front of
# the interpreter (a shell script that looks the version up on each start) costs seconds of CPU a
# start, so the build and the tests run the interpreter the shim leads to. The shim is asked once,
# before FindPython, which would otherwise start it several times on every configure.
if(NOT Python3_EXECUTABLE)
  find_program(_kv_python3 NAMES python3)
  if(_kv_python3)
    execute_process(COMMAND ${_kv_python3} -c "import sys; print(sys.executable)"
      OUTPUT_VARIABLE _kv_python3_real OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _kv_python3_rc)
    if(_kv_python3_rc EQUAL 0 AND EXISTS "${_kv_python3_real}")
      # A plain variable: asked again at each configure, so that a removed version is not kept.
      set(Python3_EXECUTABLE ${_kv_python3_real})
    endif()
  endif()
endif()
find_package(Python3 3.9 QUIET COMPONENTS Interpreter)
kv_require(Python3_FOUND "python3")

message(STATUS "kestrovan deps: SDL3 ${SDL3_VERSION}, Dear ImGui ${IMGUI_VERSION}, libchdr ${LIBCHDR_VERSION}, "
               "fmt ${fmt_VERSION}, toml11 ${toml11_VERSION}, zlib ${ZLIB_VERSION_STRING}")

# The versions the program reports about itself.
set(KESTROVAN_DEP_VERSIONS
    "SDL3 ${SDL3_VERSION}, Dear ImGui ${IMGUI_VERSION}, libchdr ${LIBCHDR_VERSION}, {fmt} ${fmt_VERSION}, toml11 ${toml11_VERSION}, zlib ${ZLIB_VERSION_STRING}")
