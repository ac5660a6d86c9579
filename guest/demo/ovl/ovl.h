/* Code the demo loads from the disc while it runs: OVL/A.BIN and OVL/B.BIN are read into the same
 * RAM at OVL_BASE, one over the other, and called each frame through their first word. An
 * overlay only writes primitives into the buffer it is given (three words each: command and
 * colour, top-left corner, size); the scene links them in front of everything else. */
#ifndef DEMO_OVL_H
#define DEMO_OVL_H

#define OVL_BASE 0x80100000u
#define OVL_MAX_BYTES 4096
#define OVL_MAX_PRIMS 48

typedef unsigned int ovl_u32;
typedef int (*OvlEntry)(ovl_u32* prims, int t);

#define OVL_ENTRY __attribute__((section(".text.start"), used))

#endif
