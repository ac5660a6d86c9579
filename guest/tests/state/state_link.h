/* Shared by the save-state guest program and its host tests: where the program reports. */
#ifndef STATE_LINK_H
#define STATE_LINK_H

/* Words in the result area (GUEST_RESULT_ADDR). */
#define STATE_RES_LOOPS 1   /* rounds completed */
#define STATE_RES_ERRORS 2  /* CD or card replies that were not the expected ones */
#define STATE_RES_CD_SUM 3  /* running checksum of the sectors read */
#define STATE_RES_CARD_SUM 4
#define STATE_RES_PHASE 5  /* what the round is doing: one of STATE_PHASE_* */

#define STATE_PHASE_VBLANK 0 /* waiting for the vblank that starts the next round */
#define STATE_PHASE_CARD 1
#define STATE_PHASE_DRAW 2
#define STATE_PHASE_SPU 3
#define STATE_PHASE_CD 4

#define STATE_CARD_SECTORS 4 /* card sectors read per round */
#define STATE_CD_SECTORS 6   /* disc sectors read per round */
#define STATE_SPU_WORDS 32768 /* words uploaded to sound RAM per round (48 cycles each) */

#endif
