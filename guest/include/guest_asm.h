/* Shared definitions for guest assembly programs. */
#ifndef KESTROVAN_GUEST_ASM_H
#define KESTROVAN_GUEST_ASM_H

#define I_STAT 0x1F801070
#define I_MASK 0x1F801074

/* A test program reports its end by storing a result word here (RAM, physical 0x1FF000). */
#define GUEST_RESULT_ADDR 0x801FF000
#define GUEST_DONE_MAGIC 0x600DD0E5

#endif
