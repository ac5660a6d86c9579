/* Contents of the A, B and C call tables; empty slots get the unimplemented
 * reports when the kernel is installed. */
#include "openbios.h"

/* Maps BIOS call numbers to routines through three constant arrays of 32-bit addresses, in which a
   slot's index is the call number. Slots without an entry hold zero. The prototypes serve only to
   take addresses, and F turns each one into a plain number, so the kernel's k_ routines and the
   rom_ routines look alike once stored. Several routines sit under two numbers or in two tables,
   so changing one of them can alter more than one call. */
#define F(fn) ((u32)(fn))

/* The cast in F discards the signature, so the compiler cannot notice a routine placed under a
   number whose callers pass other arguments. Check the argument order by hand when adding an
   entry. */
void* rom_memmove(void*, const void*, unsigned);
int rom_memcmp(const void*, const void*, unsigned);
void* rom_memchr(const void*, int, unsigned);
/* The source comes first and the destination second, the reverse of rom_memmove, so the two cannot
   stand in for each other in a slot. */
void rom_bcopy(const void*, void*, unsigned);
void rom_bzero(void*, unsigned);
unsigned rom_strlen(const char*);
char* rom_strcpy(char*, const char*);
char* rom_strncpy(char*, const char*, unsigned);
char* rom_strcat(char*, const char*);
char* rom_strncat(char*, const char*, unsigned);
int rom_strcmp(const char*, const char*);
int rom_strncmp(const char*, const char*, unsigned);
char* rom_strchr(const char*, int);
char* rom_strrchr(const char*, int);
char* rom_strstr(const char*, const char*);
int rom_toupper(int);
int rom_tolower(int);
int rom_abs(int);
/* Fills both 0x0C and 0x0D of the A table, so callers of either number get the same signed
   conversion. */
long rom_strtol(const char*, char**, int);
int rom_atoi(const char*);
int rom_rand(void);
void rom_srand(u32);
void rom_init_heap(void*, unsigned);
void* rom_malloc(unsigned);
void rom_free(void*);
void* rom_calloc(unsigned, unsigned);
void* rom_realloc(void*, unsigned);
int rom_putchar(int);
int rom_puts(const char*);
void rom_exit(int);
void rom_load_exec(const char*, u32, u32);
void rom_set_conf(u32, u32, u32);
void rom_get_conf(u32*, u32*, u32*);
/* Fills A slots 0x55, 0x56, 0x70 and 0x72. A slot holding this routine is not empty, so those
   calls do not end in the unimplemented report. */
int rom_nothing(void);
/* The second argument carries more than the access mode: card.c creates its save with 1 << 16
   combined with the create flag, so the upper half has to reach the routine intact. */
int rom_open(const char*, u32);
int rom_lseek(int, int, int);
int rom_read(int, u8*, u32);
int rom_write(int, u8*, u32);
int rom_close(int);
int rom_get_errno(void);
int rom_get_file_error(int);
u8* rom_firstfile(const char*, u8*);
u8* rom_nextfile(u8*);
int rom_erase(const char*);
int rom_rename(const char*, const char*);
/* Takes a device name rather than a file path; card.c passes "bu00:" when opening the save fails
   for want of a format. */
int rom_format(const char*);
int rom_load(const char*, struct exec_info*);
u32 rom_load_test(const char*, struct exec_info*);
int rom_cd_reinit(void);
int rom_cd_get_lbn(const char*);
int rom_cd_read_sector(u32, u32, void*);
int rom_cd_get_status(void);
int rom_card_info(int);
int rom_card_load(int);
/* Reading and writing share one argument list, so swapping them would compile without a word. In
   the B table the write is at 0x4E and the read at 0x4F, the opposite of the order here. */
int rom_card_read(int, u32, u8*);
int rom_card_write(int, u32, u8*);
void rom_init_card(int);
void rom_start_card(void);
void rom_stop_card(void);
/* Answers both 0x5C and 0x5D of the B table, so the two calls cannot differ in behaviour unless
   one gets its own routine. */
int rom_card_status(int);
int rom_new_card(void);
int rom_init_pad(u8*, u32, u8*, u32);
int rom_legacy_pad_start(u32, u32*);
u32 rom_legacy_pad_buttons(void);
char* rom_strpbrk(const char*, const char*);
unsigned rom_strspn(const char*, const char*);
unsigned rom_strcspn(const char*, const char*);
char* rom_strtok(char*, const char*);
void rom_qsort(void*, unsigned, unsigned, int (*)(const void*, const void*));
void* rom_bsearch(const void*, const void*, unsigned, unsigned, int (*)(const void*, const void*));
/* Stands in both B slots 0x51 and 0x53, which therefore give callers the same result. */
int rom_no_font(void);
int rom_isatty(int);
int rom_getc(int);
int rom_putc(int, int);
void rom_init_call_vectors(void);
void rom_set_mem_size(u32);
u32 rom_card_auto_format(u32);
int rom_start_pad(void);
void rom_stop_pad(void);
void rom_gpu_gp1(u32);
int rom_gpu_cw(u32);
void rom_gpu_cwp(const u32*, u32);
u32 rom_gpu_status(void);
void rom_gpu_dw(u32, u32, u32, u32, const u32*);
void rom_gpu_send_dma(u32, u32, u32, u32, const u32*);
void rom_gpu_send_list(const u32*);
void rom_gpu_abort_dma(void);
int rom_gpu_sync(void);

/* Declared without arguments or a result because just the address is used here; the prototype does
   not describe how programs call it. */
KCALL void k_setjmp(void);
KCALL void k_longjmp(void);
/* The A table takes its memcpy and memset from the kernel's routines, while the neighbouring
   memory and string calls use rom_ ones. */
KCALL void* k_memcpy(void*, const void*, u32);
KCALL void* k_memset(void*, int, u32);
KCALL int k_deliver_event(u32, u32);
KCALL u32 k_open_event(u32, u32, u32, u32);
KCALL int k_close_event(u32);
KCALL int k_wait_event(u32);
KCALL int k_test_event(u32);
KCALL int k_enable_event(u32);
KCALL int k_disable_event(u32);
KCALL int k_undeliver_event(u32, u32);
KCALL u32 k_open_thread(u32, u32, u32);
KCALL int k_close_thread(u32);
KCALL void k_change_thread(void);
KCALL int k_set_rcnt(u32, u32, u32);
KCALL u32 k_get_rcnt(u32);
KCALL int k_start_rcnt(u32);
KCALL int k_stop_rcnt(u32);
KCALL int k_reset_rcnt(u32);
KCALL u32 k_change_clear_rcnt(u32, u32);
KCALL void k_return_from_exception(void);
KCALL void k_set_default_exit(void);
KCALL void k_set_custom_exit(u32);
KCALL u32 k_get_b0_table(void);
KCALL u32 k_get_c0_table(void);
/* The second argument is a chain node in the caller's own memory, such as the static four-word
   array in cd.c. It must stay in place for as long as it is linked. */
KCALL int k_enq_int_rp(u32, u32*);
KCALL int k_deq_int_rp(u32, u32*);
/* The two puts calls have separate routines: B slot 0x3F leads here, A slot 0x3E to rom_puts. A
   change to one does not reach the other. */
KCALL int k_puts(const char*);
KCALL u32 k_change_clear_pad(u32);

/* Designated indexes make the order of the lines irrelevant, which is why 0x0E and 0x0F can stand
   before 0x0C. If an index is named twice, the later entry replaces the earlier one, so look for
   an existing line before adding a number. An index at or past OPENBIOS_A_COUNT does not compile. */
const u32 rom_atable[OPENBIOS_A_COUNT] = {
    [0x00] = F(rom_open),
    [0x01] = F(rom_lseek),
    [0x02] = F(rom_read),
    [0x03] = F(rom_write),
    [0x04] = F(rom_close),
    [0x06] = F(rom_exit),
    [0x07] = F(rom_isatty),
    [0x08] = F(rom_getc),
    [0x09] = F(rom_putc),
    [0x0E] = F(rom_abs),
    [0x0F] = F(rom_abs),
    [0x0C] = F(rom_strtol),
    [0x0D] = F(rom_strtol),
    [0x10] = F(rom_atoi),
    [0x11] = F(rom_atoi),
    [0x13] = F(k_setjmp),
    [0x14] = F(k_longjmp),
    [0x15] = F(rom_strcat),
    [0x16] = F(rom_strncat),
    [0x17] = F(rom_strcmp),
    [0x18] = F(rom_strncmp),
    [0x19] = F(rom_strcpy),
    [0x1A] = F(rom_strncpy),
    [0x1B] = F(rom_strlen),
    [0x1C] = F(rom_strchr),
    [0x1D] = F(rom_strrchr),
    [0x1E] = F(rom_strchr),
    [0x1F] = F(rom_strrchr),
    [0x20] = F(rom_strpbrk),
    [0x21] = F(rom_strspn),
    [0x22] = F(rom_strcspn),
    [0x23] = F(rom_strtok),
    [0x24] = F(rom_strstr),
    [0x25] = F(rom_toupper),
    [0x26] = F(rom_tolower),
    [0x27] = F(rom_bcopy),
    [0x28] = F(rom_bzero),
    [0x29] = F(rom_memcmp),
    [0x2A] = F(k_memcpy),
    [0x2B] = F(k_memset),
    [0x2C] = F(rom_memmove),
    [0x2D] = F(rom_memcmp),
    [0x2E] = F(rom_memchr),
    [0x2F] = F(rom_rand),
    [0x30] = F(rom_srand),
    [0x31] = F(rom_qsort),
    [0x33] = F(rom_malloc),
    [0x34] = F(rom_free),
    [0x36] = F(rom_bsearch),
    [0x37] = F(rom_calloc),
    [0x38] = F(rom_realloc),
    [0x39] = F(rom_init_heap),
    [0x3A] = F(rom_exit),
    [0x3C] = F(rom_putchar),
    [0x3E] = F(rom_puts),
    [0x3F] = F(rom_printf),
    [0x41] = F(rom_load_test),
    [0x42] = F(rom_load),
    [0x43] = F(rom_exec),
    [0x44] = F(rom_flush_cache),
    [0x45] = F(rom_init_call_vectors),
    [0x46] = F(rom_gpu_dw),
    [0x47] = F(rom_gpu_send_dma),
    [0x48] = F(rom_gpu_gp1),
    [0x49] = F(rom_gpu_cw),
    [0x4A] = F(rom_gpu_cwp),
    [0x4B] = F(rom_gpu_send_list),
    [0x4C] = F(rom_gpu_abort_dma),
    [0x4D] = F(rom_gpu_status),
    [0x4E] = F(rom_gpu_sync),
    [0x51] = F(rom_load_exec),
    [0x54] = F(rom_cd_reinit),
    [0x55] = F(rom_nothing),
    [0x56] = F(rom_nothing),
    [0x70] = F(rom_nothing),
    [0x71] = F(rom_cd_reinit),
    [0x72] = F(rom_nothing),
    [0x9C] = F(rom_set_conf),
    [0x9D] = F(rom_get_conf),
    [0x9F] = F(rom_set_mem_size),
    [0xA4] = F(rom_cd_get_lbn),
    [0xA5] = F(rom_cd_read_sector),
    [0xA6] = F(rom_cd_get_status),
    [0xAB] = F(rom_card_info),
    [0xAC] = F(rom_card_load),
    [0xAD] = F(rom_card_auto_format),
};

/* The file calls repeat those of the A table 0x32 higher: open is 0x00 there and 0x32 here, putc
   0x09 there and 0x3B here. Both tables name the same routines, so a file opened through one can
   be used through the other. The shift does not hold beyond that group: putchar is 0x3C in A and
   0x3D here. */
const u32 rom_btable[OPENBIOS_B_COUNT] = {
    [0x02] = F(k_set_rcnt),
    [0x03] = F(k_get_rcnt),
    [0x04] = F(k_start_rcnt),
    [0x05] = F(k_stop_rcnt),
    [0x06] = F(k_reset_rcnt),
    [0x07] = F(k_deliver_event),
    [0x08] = F(k_open_event),
    [0x09] = F(k_close_event),
    [0x0A] = F(k_wait_event),
    [0x0B] = F(k_test_event),
    [0x0C] = F(k_enable_event),
    [0x0D] = F(k_disable_event),
    [0x0E] = F(k_open_thread),
    [0x0F] = F(k_close_thread),
    [0x10] = F(k_change_thread),
    [0x12] = F(rom_init_pad),
    [0x13] = F(rom_start_pad),
    [0x14] = F(rom_stop_pad),
    [0x15] = F(rom_legacy_pad_start),
    [0x16] = F(rom_legacy_pad_buttons),
    [0x17] = F(k_return_from_exception),
    [0x18] = F(k_set_default_exit),
    [0x19] = F(k_set_custom_exit),
    [0x20] = F(k_undeliver_event),
    [0x32] = F(rom_open),
    [0x33] = F(rom_lseek),
    [0x34] = F(rom_read),
    [0x35] = F(rom_write),
    [0x36] = F(rom_close),
    [0x38] = F(rom_exit),
    [0x39] = F(rom_isatty),
    [0x3A] = F(rom_getc),
    [0x3B] = F(rom_putc),
    [0x3D] = F(rom_putchar),
    [0x3F] = F(k_puts),
    [0x41] = F(rom_format),
    [0x42] = F(rom_firstfile),
    [0x43] = F(rom_nextfile),
    [0x44] = F(rom_rename),
    [0x45] = F(rom_erase),
    [0x4A] = F(rom_init_card),
    [0x4B] = F(rom_start_card),
    [0x4C] = F(rom_stop_card),
    [0x4E] = F(rom_card_write),
    [0x4F] = F(rom_card_read),
    [0x50] = F(rom_new_card),
    [0x51] = F(rom_no_font),
    [0x53] = F(rom_no_font),
    [0x54] = F(rom_get_errno),
    [0x55] = F(rom_get_file_error),
    [0x56] = F(k_get_c0_table),
    [0x57] = F(k_get_b0_table),
    [0x5B] = F(k_change_clear_pad),
    [0x5C] = F(rom_card_status),
    [0x5D] = F(rom_card_status),
};

/* Just three slots are filled: linking and unlinking an interrupt handler, and the root counter
   clear setting. The rest stay zero. */
const u32 rom_ctable[OPENBIOS_C_COUNT] = {
    [0x02] = F(k_enq_int_rp),
    [0x03] = F(k_deq_int_rp),
    [0x0A] = F(k_change_clear_rcnt),
};
