/* Disc boot. The CD-ROM support fills these in: read SYSTEM.CNF (BOOT, TCB,
 * EVENT, STACK), apply the counts with SetConf, and load the PS-X EXE named by
 * BOOT through the CD-ROM controller and DMA into RAM. Until then there is no
 * disc to boot and LoadExec finds no file. */
#include "openbios.h"

int openbios_boot_disc(struct boot_conf* conf, struct exec_info* info) {
    (void)conf;
    (void)info;
    return -1;
}

int openbios_load_exe(const char* path, struct exec_info* info) {
    (void)path;
    (void)info;
    return -1;
}
