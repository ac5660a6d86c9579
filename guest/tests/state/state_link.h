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

/* What each round saw, one word per round (what a fresh process that continues from a state must
   see again), then the result words. The run ends after as many rounds as the first word of
   DATA.BIN says (0: never) with the stack pointer STATE_LOG_SP_OFFSET bytes into the log, so the
   40 words an exit trace dumps around it are this log. */
#define STATE_LOG_ADDR 0x801F0000
#define STATE_LOG_WORDS 40
#define STATE_LOG_RESULTS 32 /* log[32..39] = result words 0..7 */
#define STATE_END_ROUND 12 /* the test discs' usual round count */
#define STATE_LOG_SP_OFFSET 64

#endif
