# Guest (MIPS I) programs built with Debian's mipsel cross tools.
#
#   kestrovan_guest_program(NAME <name> SOURCES <files...> [LINKER_SCRIPT <ld>] [LOAD_ADDR <hex>] [NO_EXE])
#
# Produces <name>.elf, <name>.bin (raw image of the loadable bytes) and, unless NO_EXE,
# <name>.exe (PS-X EXE) in ${KESTROVAN_GUEST_DIR}; target guest_<name> builds them all.
set(KESTROVAN_GUEST_DIR ${CMAKE_BINARY_DIR}/guest-out)
set(KESTROVAN_GUEST_INCLUDE ${CMAKE_SOURCE_DIR}/guest/include)
set(KESTROVAN_GUEST_CFLAGS
    -march=r3000 -mabi=32 -mno-abicalls -fno-pic -G0 -msoft-float -ffreestanding -nostdlib
    -fno-builtin -O2 -Wall -Wextra -mno-llsc -fno-stack-protector -fno-pie -no-pie -static)
file(MAKE_DIRECTORY ${KESTROVAN_GUEST_DIR})

function(kestrovan_guest_program)
  cmake_parse_arguments(G "NO_EXE" "NAME;LINKER_SCRIPT;LOAD_ADDR" "SOURCES" ${ARGN})
  if(NOT G_LINKER_SCRIPT)
    set(G_LINKER_SCRIPT ${KESTROVAN_GUEST_INCLUDE}/exe.ld)
  endif()
  if(NOT G_LOAD_ADDR)
    set(G_LOAD_ADDR 0x80010000)
  endif()
  set(out ${KESTROVAN_GUEST_DIR}/${G_NAME})
  set(srcs)
  set(src_dirs)
  foreach(s IN LISTS G_SOURCES)
    get_filename_component(abs ${s} ABSOLUTE)
    list(APPEND srcs ${abs})
    get_filename_component(dir ${abs} DIRECTORY)
    list(APPEND src_dirs ${dir}/*.h ${dir}/*.inc)
  endforeach()
  # Headers beside the sources count too: a program's data tables live there.
  file(GLOB guest_headers CONFIGURE_DEPENDS ${KESTROVAN_GUEST_INCLUDE}/*.h ${KESTROVAN_GUEST_INCLUDE}/*.inc ${src_dirs})
  add_custom_command(
    OUTPUT ${out}.elf
    COMMAND ${MIPSEL_GCC} ${KESTROVAN_GUEST_CFLAGS} -I${KESTROVAN_GUEST_INCLUDE}
            -T ${G_LINKER_SCRIPT} -Wl,--defsym=__load_addr=${G_LOAD_ADDR} -Wl,--build-id=none
            -o ${out}.elf ${srcs}
    DEPENDS ${srcs} ${G_LINKER_SCRIPT} ${guest_headers}
    COMMENT "Guest ${G_NAME}.elf" VERBATIM)
  add_custom_command(
    OUTPUT ${out}.bin
    COMMAND ${MIPSEL_OBJCOPY} -O binary ${out}.elf ${out}.bin
    DEPENDS ${out}.elf VERBATIM)
  set(outs ${out}.elf ${out}.bin)
  if(NOT G_NO_EXE)
    add_custom_command(
      OUTPUT ${out}.exe
      COMMAND ${Python3_EXECUTABLE} ${KESTROVAN_CLI} mkexe ${out}.elf -o ${out}.exe
      DEPENDS ${out}.elf ${KESTROVAN_CLI} VERBATIM)
    list(APPEND outs ${out}.exe)
  endif()
  add_custom_target(guest_${G_NAME} ALL DEPENDS ${outs})
endfunction()
