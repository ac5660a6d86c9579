/* The OpenBIOS ROM: ROM code at 0xBFC00000, the shell run at 0x80030000 from
 * ROM offset 0xA500 and the kernel run at 0x500 from ROM offset 0x1E4D4.
 * Objects are matched by their name prefix (rom_, shell_, kern_). */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(_reset)

MEMORY
{
  rom   (rx)  : ORIGIN = 0xBFC00000, LENGTH = 0xA500
  shell (rwx) : ORIGIN = 0x80030000, LENGTH = 0x13D44
  kern  (rwx) : ORIGIN = 0x00000500, LENGTH = 0x46A0
  kbss  (rw)  : ORIGIN = 0x00006000, LENGTH = 0x2000
  rbss  (rw)  : ORIGIN = 0x00008000, LENGTH = 0x4000
}

SECTIONS
{
  .rom : {
    KEEP(*/rom_start.o(.text.boot))
    */rom_*.o(.text .text.*)
    /* A zero gap between code and data keeps table pointers unambiguous. */
    . = ALIGN(16); LONG(0) LONG(0) LONG(0) LONG(0)
    */rom_*.o(.rodata .rodata.* .rodata1)
    . = ALIGN(4);
  } > rom
  .rom_data : { */rom_*.o(.data .data.* .sdata .sdata.*) } > rom
  .rom_bss (NOLOAD) : {
    __rombss_start = .;
    */rom_*.o(.bss .bss.* .sbss .sbss.* COMMON)
    . = ALIGN(4);
    __rombss_end = .;
  } > rbss

  .shell : AT(0xBFC0A500) {
    __shell_start = .;
    KEEP(*/shell_start.o(.text.start))
    */shell_*.o(.text .text.*)
    . = ALIGN(16); LONG(0) LONG(0) LONG(0) LONG(0)
    */shell_*.o(.rodata .rodata.* .rodata1 .data .data.* .sdata .sdata.*)
    . = ALIGN(4);
    __shell_end = .;
  } > shell
  .shell_bss (NOLOAD) : { */shell_*.o(.bss .bss.* .sbss .sbss.* COMMON) } > shell

  .kernel : AT(0xBFC1E4D4) {
    __kernel_start = .;
    */kern_*.o(.text .text.*)
    . = ALIGN(16); LONG(0) LONG(0) LONG(0) LONG(0)
    */kern_*.o(.rodata .rodata.* .rodata1)
    . = ALIGN(4);
    __kernel_end = .;
  } > kern
  .kernel_data : { */kern_*.o(.data .data.* .sdata .sdata.*) } > kern
  .kbss (NOLOAD) : {
    __kbss_start = .;
    */kern_*.o(.bss .bss.* .sbss .sbss.* COMMON)
    . = ALIGN(4);
    __kbss_end = .;
  } > kbss

  __shell_load = LOADADDR(.shell);
  __shell_size = __shell_end - __shell_start;
  __kernel_load = LOADADDR(.kernel);
  __kernel_size = __kernel_end - __kernel_start;

  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.note*) *(.gnu.attributes) *(.eh_frame*) *(.mdebug*) }
}

ASSERT(SIZEOF(.rom_data) == 0, "ROM code must not have writable data")
ASSERT(SIZEOF(.shell_bss) == 0, "the shell must not have bss")
ASSERT(SIZEOF(.kernel_data) == 0, "kernel data belongs in kernel bss")
ASSERT(__kbss_end <= 0x8000, "kernel bss overruns the ROM variables")
ASSERT(__rombss_end <= 0xC000, "ROM variables overrun the exception stack")
