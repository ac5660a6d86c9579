/* The shell: shows who we are and returns, so that the ROM goes on to boot. */
int shell_printf(const char* fmt, ...);

int shell_main(void) {
    shell_printf("OpenBIOS shell\n");
    return 0;
}
