/* CD-ROM drive driven directly, as a game's CD library does: commands answered through an
 * interrupt handler on the kernel's chain, data sectors moved by DMA channel 3 into a ring.
 * While the BIOS reads files itself the handler steps aside (cd_release / cd_claim). */
#ifndef KV_CD_H
#define KV_CD_H

#include "kv_hw.h"

#define CD_RING_SLOTS 16

#define CD_MODE_CDDA 0x01
#define CD_MODE_REPORT 0x04
#define CD_MODE_FILTER 0x08
#define CD_MODE_XA 0x40
#define CD_MODE_SPEED2X 0x80

void cd_init(void);
void cd_claim(void);   /* take the drive's interrupt for the demo's handler */
void cd_release(void); /* stop, 2048-byte sectors, interrupt back to polling for the BIOS */

int cd_set_mode(u8 mode);
int cd_set_filter(u8 file, u8 channel);
int cd_read_stream(u32 lba); /* ReadS from lba; sectors then arrive in the ring */
int cd_pause(void);
int cd_play_track(int track); /* CD-DA */
int cd_track_count(void);
void cd_set_volume(u8 left, u8 right); /* CD audio into the SPU */

/* Ring of delivered sectors (2048 bytes each). */
const u32* cd_ring_peek(void);
void cd_ring_pop(void);
u32 cd_sectors_lost(void);
int cd_play_ended(void); /* the drive reported the end of the track */

#endif
