/* The shell: shows who we are and returns, so that the ROM goes on to boot; when the
 * ROM found nothing to boot it comes back here and the shell stays. */
int shell_printf(const char* fmt, ...);

int shell_main(int stay) {
    if (!stay) {
        shell_printf("OpenBIOS shell\n");
        return 0;
    }
    shell_printf("OpenBIOS shell: no disc to start, waiting\n");
    for (;;) {
    }
}
