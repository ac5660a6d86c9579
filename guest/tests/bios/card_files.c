/* The memory-card file system on bu00: from an unformatted card: refused before format,
 * format, create, write, refused writes (past the end, not whole frames, card full),
 * list, read back, rename, delete, and the low-level calls with their events: _card_info,
 * _card_write and _card_read of one frame of the last (free) block, a read from the empty
 * second slot, _card_load. */
#include "bios_io.h"

struct dirent {
    char name[20];
    unsigned attr, size, next, head;
    char system[4];
};

/* A block and a little more: the chain into the second block is used. */
static unsigned char s_data[9216];
static unsigned char s_back[9216];

static unsigned list(char** text) {
    struct dirent e;
    unsigned n = 0;
    if (firstfile("bu00:*", &e)) {
        do {
            const char* p = e.name;
            unsigned v = e.size, k = 0;
            char digits[12];
            while (*p) *(*text)++ = *p++;
            *(*text)++ = ' ';
            do digits[k++] = (char)('0' + v % 10); while (v /= 10);
            while (k) *(*text)++ = digits[--k];
            *(*text)++ = '\n';
            n++;
        } while (nextfile(&e));
    }
    *(*text)++ = '|';
    **text = 0;
    return n;
}

int main(void) {
    char* text = RESULT_TEXT;
    unsigned i, ev, hw, hw_none;
    unsigned char frame[128], back[128];
    int fd;

    for (i = 0; i < sizeof s_data; i++) s_data[i] = (unsigned char)(i * 7 + 3);

    RESULT(0) = (unsigned)open("bu00:KVSAVE01", (2u << 16) | OPENBIOS_O_CREAT);
    RESULT(1) = (unsigned)GetLastError();
    RESULT(2) = (unsigned)format("bu00:");

    fd = open("bu00:KVSAVE01", (2u << 16) | OPENBIOS_O_CREAT);
    RESULT(3) = (unsigned)fd;
    RESULT(4) = (unsigned)write(fd, s_data, sizeof s_data);
    lseek(fd, 16384 - 128, 0);
    RESULT(5) = (unsigned)write(fd, s_data, 256); /* past the end */
    lseek(fd, 128, 0);
    RESULT(6) = (unsigned)write(fd, s_data + 1, 100); /* not whole frames */
    close(fd);

    fd = open("bu00:KVTEMP", (1u << 16) | OPENBIOS_O_CREAT);
    write(fd, s_data, 128);
    close(fd);
    RESULT(7) = (unsigned)open("bu00:KVHUGE", (13u << 16) | OPENBIOS_O_CREAT); /* 12 free */
    RESULT(8) = (unsigned)GetLastError();

    RESULT(9) = list(&text);

    fd = open("bu00:KVSAVE01", OPENBIOS_O_RDONLY);
    RESULT(10) = (unsigned)read(fd, s_back, sizeof s_back);
    RESULT(11) = crc32(s_back, sizeof s_back) == crc32(s_data, sizeof s_data);
    close(fd);

    RESULT(12) = (unsigned)rename("bu00:KVTEMP", "bu00:KVTEMP2");
    RESULT(13) = (unsigned)erase("bu00:KVTEMP2");
    RESULT(14) = (unsigned)open("bu00:KVTEMP2", OPENBIOS_O_RDONLY);
    RESULT(15) = list(&text);

    ev = OpenEvent(OPENBIOS_EV_SWCARD, OPENBIOS_EVSP_IOE, OPENBIOS_EV_MODE_READY, 0);
    EnableEvent(ev);
    _card_info(0);
    RESULT(16) = (unsigned)TestEvent(ev);

    InitCard(1);
    StartCard();
    hw = OpenEvent(OPENBIOS_EV_HWCARD, OPENBIOS_EVSP_IOE, OPENBIOS_EV_MODE_READY, 0);
    hw_none = OpenEvent(OPENBIOS_EV_HWCARD, OPENBIOS_EVSP_TIMEOUT, OPENBIOS_EV_MODE_READY, 0);
    EnableEvent(hw);
    EnableEvent(hw_none);
    for (i = 0; i < sizeof frame; i++) frame[i] = (unsigned char)(i ^ 0x5A);
    _card_write(0x00, 1023, frame);
    RESULT(17) = (unsigned)TestEvent(hw);
    _card_read(0x00, 1023, back);
    RESULT(18) = TestEvent(hw) == 1 && crc32(back, sizeof back) == crc32(frame, sizeof frame);
    _card_read(0x10, 0, back);
    RESULT(19) = (unsigned)TestEvent(hw_none);
    _card_load(0x00);
    RESULT(20) = (unsigned)TestEvent(ev);
    StopCard();

    printf("card files done\n");
    done();
    return 0;
}
