# Freestanding guest programs built with the cross tools of the build root.
#
# kx_ppc_guest(name SOURCES ... [LINKER_SCRIPT file] [FLAGS ...] [LIBGCC])
# kx_m68k_guest(name SOURCES ... [LINKER_SCRIPT file] [FLAGS ...])
#
# Each makes a target `name` whose ELF is at $<TARGET_PROPERTY:name,ELF>
# (also in the variable name_ELF in the caller's scope). Without a linker
# script the program is laid out as a static Linux executable, so the same
# file runs under qemu-user and on our own cores' test harnesses.

find_program(KX_PPC_GCC powerpc-linux-gnu-gcc)
find_program(KX_PPC_OBJCOPY powerpc-linux-gnu-objcopy)
find_program(KX_M68K_GCC m68k-linux-gnu-gcc)
find_program(KX_M68K_OBJCOPY m68k-linux-gnu-objcopy)
find_program(KX_QEMU_PPC qemu-ppc)
find_program(KX_QEMU_M68K qemu-m68k)

set(KX_GUEST_DIR ${CMAKE_CURRENT_LIST_DIR}/../tests/guest)

function(kx__guest arch compiler default_flags)
  set(name ${ARGV3})
  cmake_parse_arguments(G "LIBGCC" "LINKER_SCRIPT" "SOURCES;FLAGS;DEPENDS" ${ARGN})
  if(NOT compiler)
    message(FATAL_ERROR "guest program ${name}: no ${arch} cross compiler")
  endif()
  if(NOT G_LINKER_SCRIPT)
    set(G_LINKER_SCRIPT ${KX_GUEST_DIR}/${arch}/linux.ld)
  endif()
  set(elf ${CMAKE_CURRENT_BINARY_DIR}/${name}.elf)
  set(srcs "")
  foreach(s ${G_SOURCES})
    get_filename_component(abs ${s} ABSOLUTE)
    list(APPEND srcs ${abs})
  endforeach()
  set(libs "")
  if(G_LIBGCC)
    set(libs -lgcc)
  endif()
  add_custom_command(OUTPUT ${elf}
    COMMAND ${compiler} ${default_flags} ${G_FLAGS} -I${KX_GUEST_DIR}/${arch}
            -T ${G_LINKER_SCRIPT} ${srcs} ${libs} -o ${elf}
    DEPENDS ${srcs} ${G_LINKER_SCRIPT} ${G_DEPENDS}
    COMMENT "guest program ${name} (${arch})"
    VERBATIM COMMAND_EXPAND_LISTS)
  add_custom_target(${name} ALL DEPENDS ${elf})
  set_property(TARGET ${name} PROPERTY ELF ${elf})
  set(${name}_ELF ${elf} PARENT_SCOPE)
endfunction()

function(kx_ppc_guest name)
  kx__guest(ppc "${KX_PPC_GCC}"
    "-mcpu=603;-mbig-endian;-ffreestanding;-fno-builtin;-nostdlib;-static;-O2;-Wall;-Werror;-fno-pic;-no-pie;-Wl,--build-id=none"
    ${name} ${ARGN})
  set(${name}_ELF ${${name}_ELF} PARENT_SCOPE)
endfunction()

function(kx_m68k_guest name)
  kx__guest(m68k "${KX_M68K_GCC}"
    "-m68000;-ffreestanding;-fno-builtin;-nostdlib;-static;-O2;-Wall;-Werror;-fno-pic;-no-pie;-Wl,--build-id=none"
    ${name} ${ARGN})
  set(${name}_ELF ${${name}_ELF} PARENT_SCOPE)
endfunction()
