# The product as a player gets it. `kestrovan_play` builds only what the run command plays (the
# executable with its pictures and fonts, our BIOS, the demo disc and its game.toml); the install
# rules lay that out in one folder: the executable, bios/, assets/ and demo/.
#
# Only program files are installed. What the program writes beside itself (cards, binds,
# settings, save states, remembered paths) is never an install target, so installing again over
# a player's folder replaces the program and leaves those files as they are.
add_custom_target(kestrovan_play DEPENDS kestrovan kestrovan_icon kestrovan_launcher_assets guest_openbios demo_disc demo_mod)

# SDL3 and libchdr come from the dependency cache, outside the build tree: the installed
# executable keeps finding them there.
set_target_properties(kestrovan PROPERTIES INSTALL_RPATH_USE_LINK_PATH TRUE)
install(TARGETS kestrovan RUNTIME DESTINATION .)
install(FILES ${KESTROVAN_OPENBIOS_BIN} DESTINATION bios)
install(DIRECTORY ${KESTROVAN_LAUNCHER_ASSETS}/ DESTINATION assets PATTERN .stamp EXCLUDE)
# game.toml's paths are relative to its folder (the .gitignore marks that folder as its root).
install(FILES ${CMAKE_BINARY_DIR}/demo/game.toml ${CMAKE_BINARY_DIR}/demo/kvdemo.cue ${CMAKE_BINARY_DIR}/demo/kvdemo.bin
              ${CMAKE_BINARY_DIR}/demo/KVDM_000.01 ${CMAKE_BINARY_DIR}/demo/.gitignore
        DESTINATION demo)
install(DIRECTORY ${CMAKE_BINARY_DIR}/demo/translations DESTINATION demo)
# Mod packages that ship with the program (the demo's own, off until enabled).
install(DIRECTORY $<TARGET_FILE_DIR:kestrovan>/mods/bundled/ DESTINATION mods/bundled)

# The installed demo is also the build driver's project for its disc: the launcher's first-run
# setup generates and rebuilds it into the compiled product. Beside game.toml and the disc go our
# BIOS image, which the tool compiles into the product, and the tool under kestrovan/ as links into
# this source tree, whose sources the product is built from. The tool writes the BIOS sources it
# generates into that folder, so the folder is the project's own and only its entries are links.
install(FILES ${KESTROVAN_OPENBIOS_BIN} DESTINATION demo/bios)
install(CODE "set(kv_tool_source \"${CMAKE_SOURCE_DIR}/kestrovan\")")
install(CODE [[
  set(kv_tool "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/demo/kestrovan")
  file(MAKE_DIRECTORY "${kv_tool}")
  file(GLOB kv_old LIST_DIRECTORIES true "${kv_tool}/*")
  foreach(kv_entry ${kv_old})
    if(IS_SYMLINK "${kv_entry}")
      file(REMOVE "${kv_entry}")
    endif()
  endforeach()
  file(GLOB kv_entries LIST_DIRECTORIES true RELATIVE "${kv_tool_source}" "${kv_tool_source}/*")
  foreach(kv_entry ${kv_entries})
    if(NOT kv_entry MATCHES "^(generated|__pycache__)$")
      file(CREATE_LINK "${kv_tool_source}/${kv_entry}" "${kv_tool}/${kv_entry}" SYMBOLIC)
    endif()
  endforeach()
]])
