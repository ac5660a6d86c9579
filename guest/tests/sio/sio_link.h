/* Shared by the serial-port guest program and its host test: where the program reports. */
#ifndef SIO_LINK_H
#define SIO_LINK_H

/* Words in the result area (GUEST_RESULT_ADDR). */
#define SIO_RES_DONE 0        /* GUEST_DONE_MAGIC at the end */
#define SIO_RES_ERROR 1       /* 0, or the step that failed */
#define SIO_RES_POLLS 2       /* pad polls made */
#define SIO_RES_WRITE_FRAME 3 /* host frame number when the card write started */
#define SIO_RES_WRITE_END 4   /* the write's end byte */
#define SIO_RES_READ_END 5    /* the read-back's end byte */
#define SIO_RES_FLAG0 6       /* FLAG before the first write */
#define SIO_RES_FLAG1 7       /* FLAG after it */
#define SIO_RES_SECTORS 8     /* sectors read in the bulk mode */
#define SIO_RES_BAD_CHECKSUMS 9
#define SIO_RES_PAD_LOG 16    /* pairs (frame, buttons), SIO_PAD_POLLS of them */

#define SIO_PAD_POLLS 8
#define SIO_CARD_SECTOR 0x40

/* Words the host writes before and during the run. */
#define SIO_HOST_MODE 0x801FF800  /* 0: pad polls, then a card write and read-back; 1: bulk read */
#define SIO_HOST_FRAME 0x801FF804 /* the host's vblank count, updated at every vblank */
#define SIO_HOST_COUNT 0x801FF808 /* sectors for the bulk read; 0 means 128 */

#endif
