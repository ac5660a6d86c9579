# Script mode, run at every build: writes the source tree's revision (git's short hash, "unknown"
# outside a checkout or without git) into a header as KESTROVAN_BUILD_REV, and rewrites the header
# only when the revision changed. So a build after a commit compiles the one file that includes it,
# and a build without one compiles nothing.
#   cmake -DSOURCE_DIR=<tree> -DOUTPUT=<header> -P KestrovanBuildRevision.cmake
set(rev unknown)
# The tree's own checkout only, not one it happens to lie inside.
if(EXISTS "${SOURCE_DIR}/.git")
  execute_process(COMMAND git rev-parse --short HEAD WORKING_DIRECTORY "${SOURCE_DIR}"
                  OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE status)
  if(status EQUAL 0 AND found MATCHES "^[0-9a-f]+$")
    set(rev "${found}")
  endif()
endif()
set(text "#define KESTROVAN_BUILD_REV \"${rev}\"\n")
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
