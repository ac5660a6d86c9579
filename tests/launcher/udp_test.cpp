// UDP port probes and endpoint texts.
#include "launcher/launcher_udp_port.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

// Holds a UDP port bound on every local address for the test's duration; port 0 asks the
// system for a free one.
struct Held {
    int fd = -1, port = 0;
    explicit Held(int want = 0) {
        // No address reuse option is set, so while this socket is open another plain bind to the
        // same port fails, which is what the probes are tested against.
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        a.sin_port = htons(uint16_t(want));
        // A failed bind leaves fd at -1 and port at 0, so a test must check fd before it relies on
        // the port being held.
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            fd = -1;
            return;
        }
        // With port 0 requested, the number the system picked is known only after the bind, so it
        // is read back from the socket.
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Held() {
        if (fd >= 0) close(fd);
    }
};

TEST(LauncherUdp, ProbesSeeBoundPorts) {
    Held held;
    ASSERT_GE(held.fd, 0);
    EXPECT_EQ(launcher_udp_port_available(held.port), 0);
    // Out-of-range numbers must be refused before any narrowing to 16 bits: 65536 would become 0,
    // which bind accepts as a request for any free port.
    for (int bad : {0, -1, 65536, 100000}) EXPECT_EQ(launcher_udp_port_available(bad), 0) << bad;

    // The search steps over the held port to the next free one.
    const int next = launcher_udp_find_free_port(held.port, 32);
    EXPECT_GT(next, held.port);
    // A count of 1 covers the held port alone, so nothing is left to find.
    EXPECT_EQ(launcher_udp_find_free_port(held.port, 1), -1);
    // The probe closed its socket: the port it found can be bound again.
    EXPECT_EQ(launcher_udp_port_available(next), 1);
}

TEST(LauncherUdp, SearchNeverPassesTheLastPort) {
    // Six ports up to 65535: with all six held the search gives up instead of wrapping.
    std::vector<std::unique_ptr<Held>> held;
    for (int p = 65530; p <= 65535; ++p) held.push_back(std::make_unique<Held>(p));
    for (const auto& h : held)
        if (h->fd < 0) GTEST_SKIP() << "a port near 65535 is in use on this machine";
    EXPECT_EQ(launcher_udp_find_free_port(65530, 32), -1);
    // Destroying the last holder frees 65535 while 65530 to 65534 stay held.
    held.back().reset();
    EXPECT_EQ(launcher_udp_find_free_port(65530, 32), 65535);
    // Five ports from 65530 end at 65534, one short of the free port.
    EXPECT_EQ(launcher_udp_find_free_port(65530, 5), -1);
}

TEST(LauncherUdp, GuestBindText) {
    char out[32];
    const int first = launcher_udp_find_free_port(7778, 32);
    if (first < 0) GTEST_SKIP() << "ports 7778..7809 are all in use";
    ASSERT_EQ(launcher_udp_prepare_guest_bind(out, 16), 0);
    EXPECT_EQ(std::string(out), "0.0.0.0:" + std::to_string(first));
    EXPECT_EQ(launcher_udp_prepare_guest_bind(out, 15), -1);
    EXPECT_EQ(launcher_udp_prepare_guest_bind(nullptr, 32), -1);
    {
        Held h(first);
        ASSERT_GE(h.fd, 0);
        ASSERT_EQ(launcher_udp_prepare_guest_bind(out, sizeof out), 0);
        EXPECT_NE(std::string(out), "0.0.0.0:" + std::to_string(first));
    }
}

TEST(LauncherEndpoint, PortOfText) {
    // The number after the last colon counts, with leading blanks and trailing text tolerated; a
    // missing, non-numeric or out-of-range port gives 7777.
    const struct {
        const char* text;
        int port;
    } cases[] = {{"10.0.0.2:6000", 6000}, {"10.0.0.2:", 7777},   {"10.0.0.2:70000", 7777}, {"10.0.0.2", 7777},
                 {"", 7777},              {nullptr, 7777},       {"h: 8080", 8080},        {"h:8080x", 8080},
                 {"h:0", 7777},           {"h:65535", 65535},    {"h:-5", 7777},           {"a:b:9000", 9000},
                 {"h:abc", 7777},         {"h:99999999999", 7777}};
    for (const auto& c : cases) EXPECT_EQ(launcher_endpoint_port(c.text), c.port) << (c.text ? c.text : "(null)");
}

TEST(LauncherEndpoint, SetPort) {
    const struct {
        const char* before;
        size_t capacity;
        int port;
        int result;
        const char* after;
    } cases[] = {
        {":7777", 64, 8000, 0, "0.0.0.0:8000"},
        {"10.0.0.2:6000", 64, 7001, 0, "10.0.0.2:7001"},
        {"lobby.example", 64, 9, 0, "lobby.example:9"},
        {"", 64, 80, 0, "0.0.0.0:80"},
        {"a:b:9000", 64, 1, 0, "a:b:1"},
        {"10.0.0.2:6000", 64, 0, -1, "10.0.0.2:6000"},  // nothing written
        {"10.0.0.2:6000", 64, 65536, -1, "10.0.0.2:6000"},
        {"10.0.0.2:6000", 3, 80, -1, "10.0.0.2:6000"},
        {"10.0.0.2:6000", 10, 7001, -1, "10.0.0.2:"},   // did not fit: cut
    };
    for (const auto& c : cases) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s", c.before);
        EXPECT_EQ(launcher_endpoint_set_port(buf, c.capacity, c.port), c.result) << c.before;
        EXPECT_STREQ(buf, c.after) << c.before;
    }
    // The host part keeps at most 63 characters.
    char buf[128];
    // The 80-character host is cut to 63 although the buffer has room, and the call still reports
    // success.
    std::string host(80, 'h');
    std::snprintf(buf, sizeof buf, "%s:1", host.c_str());
    EXPECT_EQ(launcher_endpoint_set_port(buf, sizeof buf, 2), 0);
    EXPECT_EQ(std::string(buf), std::string(63, 'h') + ":2");
    EXPECT_EQ(launcher_endpoint_set_port(nullptr, 64, 80), -1);
}

}  // namespace
