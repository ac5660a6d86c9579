/* Booted from the start-up test disc: reports on the BIOS TTY, waits for the first vblank
 * it sees with interrupts off, and returns. */
int printf(const char* fmt, ...);

#define I_STAT (*(volatile unsigned*)0x1F801070)

int main(void) {
    printf("startup-disc: running\n");
    __asm__ volatile("mtc0 $zero, $12");
    I_STAT = ~1u;
    while (!(I_STAT & 1u)) {
    }
    printf("startup-disc: first vblank\n");
    return 0;
}
