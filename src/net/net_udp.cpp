/*
 * Moves game packets over non-blocking IPv4 datagram sockets and converts addresses between
 * net_addr_t, sockaddr_in and text. UDP_Init comes first: it settles the option addresses and this
 * machine's own address, opens the control socket on a port the system picks, and prepares the
 * broadcast address. UDP_Listen opens and closes a second socket on net_hostport, which
 * UDP_CheckNewConnections polls. The globals tie these together: bindAddr steers each socket
 * opened, localAddr and myAddr decide what UDP_GetSocketAddr reports, and myAddr also completes
 * shortened addresses. Reads and writes return 0 when the call would block.
 */
#include "net/net_udp.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/common.h"
#include "core/errors.h"
#include "core/host_state.h"
#include "core/print.h"
#include "core/strlcpy.h"
#include "core/sys.h"

static constexpr uint32_t ADDR_NONE = 0xffffffff;

int net_controlsocket = -1;
int net_acceptsocket = -1;
// Unlike the two sockets above, 0 rather than -1 stands for "none" here.
int net_broadcastsocket = 0;
uint32_t myAddr;
uint32_t bindAddr = ADDR_NONE;
uint32_t localAddr = ADDR_NONE;
char ifname[16];
static net_addr_t broadcastaddr;

static sockaddr_in ToSockaddr(const net_addr_t* a)
{
    sockaddr_in s;
    // The bytes are copied straight across, so net_addr_t must keep the size and field layout of
    // sockaddr_in.
    static_assert(sizeof(s) == sizeof(*a));
    memcpy(&s, a, sizeof(s));
    return s;
}

static void FromSockaddr(const sockaddr_in& s, net_addr_t* a)
{
    memcpy(a, &s, sizeof(*a));
}

static const char* DottedText(uint32_t ip)
{
    // Shared by all calls: a second call overwrites the first text, so use one result per print.
    static char text[INET_ADDRSTRLEN];
    in_addr a;
    a.s_addr = ip;
    inet_ntop(AF_INET, &a, text, sizeof(text));
    return text;
}

// An address given with an option: dotted form only, else the program stops.
static uint32_t OptionAddress(const char* option)
{
    int i = COM_CheckParm(option);
    // An option that is missing, or is the last word with no value after it, yields ADDR_NONE
    // without an error.
    if (!i || i >= COM_Argc() - 1)
        return ADDR_NONE;
    in_addr a;
    if (inet_pton(AF_INET, COM_Argv(i + 1), &a) != 1)
        Sys_Error("%s: %s is not a valid IP address", "UDP_Init", COM_Argv(i + 1));
    return a.s_addr;
}

// The first interface whose address is not 127.0.0.1 becomes this machine's address.
static void ScanInterfaces()
{
    ifaddrs* list;
    // On failure myAddr keeps the address UDP_Init found through the host name, and ifname stays
    // empty.
    if (getifaddrs(&list) == -1)
        return;
    for (ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
        if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_INET)
            continue;
        uint32_t ip = reinterpret_cast<sockaddr_in*>(ifa->ifa_addr)->sin_addr.s_addr;
        CON_Printf(CON_DEVELOPER | CON_NOREFRESH, "%s: %s\n", ifa->ifa_name, DottedText(ip));
        if (ip == htonl(INADDR_LOOPBACK))
            continue;
        myAddr = ip;
        x_strlcpy(ifname, ifa->ifa_name, sizeof(ifname));
        CON_Printf(CON_NOREFRESH, "Local address: %s (%s)\n", DottedText(ip), ifname);
        break;
    }
    freeifaddrs(list);
}

int UDP_Init()
{
    if (COM_CheckParm("-noudp"))
        return -1;

    char buff[64];
    if (gethostname(buff, sizeof(buff)) == -1) {
        CON_Printf(CON_NOREFRESH, "%s: gethostname failed, UDP disabled (errno: %i)\n", "UDP_Init",
                   errno);
        return -1;
    }
    // gethostname may leave a truncated name without its terminator.
    buff[sizeof(buff) - 1] = 0;

    addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(buff, nullptr, &hints, &found) != 0 || !found) {
        CON_Printf(CON_NOREFRESH, "%s: gethostbyname failed, UDP disabled (errno: %i)\n",
                   "UDP_Init", errno);
        return -1;
    }
    myAddr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);

    // Only a host name still at "UNNAMED" is replaced, by at most the first 15 characters of the
    // machine's name.
    if (strcmp(hostname.string, "UNNAMED") == 0) {
        buff[15] = 0;
        Cvar_Set("hostname", buff);
    }

    // Must be settled before the first UDP_OpenSocket, which binds to bindAddr. "-bindip" is
    // consulted only when "-ip" gave nothing.
    bindAddr = OptionAddress("-ip");
    if (bindAddr == ADDR_NONE)
        bindAddr = OptionAddress("-bindip");
    if (bindAddr != ADDR_NONE)
        CON_Printf(CON_NOREFRESH, "Binding to IP Interface Address of %s\n", DottedText(bindAddr));
    localAddr = OptionAddress("-localip");
    if (localAddr != ADDR_NONE)
        CON_Printf(CON_NOREFRESH, "Advertising %s as the local IP in response packets\n",
                   DottedText(localAddr));

    // Port 0 lets the system choose a free port.
    net_controlsocket = UDP_OpenSocket(0);
    if (net_controlsocket == -1) {
        CON_Printf(CON_NOREFRESH, "%s: Unable to open control socket, UDP disabled\n", "UDP_Init");
        return -1;
    }

    ifname[0] = 0;
    // An address given by option makes the scan needless; otherwise the scan may replace the
    // myAddr taken from the host name.
    if (bindAddr == ADDR_NONE && localAddr == ADDR_NONE && !COM_CheckParm("-noifscan"))
        ScanInterfaces();

    broadcastaddr = {};
    broadcastaddr.family = AF_INET;
    // All bits are set, so no byte order conversion is needed.
    broadcastaddr.ip = INADDR_BROADCAST;
    broadcastaddr.port = htons(static_cast<uint16_t>(net_hostport));

    net_addr_t addr;
    // Runs after the scan because an unbound socket address is reported as myAddr.
    UDP_GetSocketAddr(net_controlsocket, &addr);
    x_strlcpy(my_tcpip_address, UDP_AddrToString(&addr), sizeof(my_tcpip_address));
    if (char* colon = strrchr(my_tcpip_address, ':'))
        *colon = 0;

    CON_Printf(CON_NOREFRESH, "UDP Initialized\n");
    tcpipAvailable = 1;
    return net_controlsocket;
}

void UDP_Shutdown()
{
    UDP_Listen(0);
    if (net_controlsocket != -1)
        UDP_CloseSocket(net_controlsocket);
    net_controlsocket = -1;
}

// A nonzero state opens the accept socket, zero closes it; repeating either is harmless. An open
// socket keeps its port, so a changed net_hostport takes effect only after closing and listening
// again.
void UDP_Listen(int state)
{
    if (state) {
        if (net_acceptsocket != -1)
            return;
        net_acceptsocket = UDP_OpenSocket(net_hostport);
        if (net_acceptsocket != -1)
            return;
        // A server that starts without its port has nothing to serve; a
        // typed "port" or "listen" on a busy port must not end the program.
        if (!host_initialized)
            Sys_Error("%s: Unable to open accept socket", "UDP_Listen");
        CON_Printf(0, "%s: Unable to open accept socket\n", "UDP_Listen");
        return;
    }
    if (net_acceptsocket == -1)
        return;
    UDP_CloseSocket(net_acceptsocket);
    net_acceptsocket = -1;
}

int UDP_OpenSocket(int port)
{
    int s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == -1)
        return -1;
    int yes = 1;
    // Non-blocking mode is what lets UDP_Read and UDP_Write return 0 instead of waiting. The
    // failure paths here close the descriptor so that it does not leak.
    if (ioctl(s, FIONBIO, &yes) == -1) {
        close(s);
        return -1;
    }
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = bindAddr != ADDR_NONE ? bindAddr : INADDR_ANY;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == -1) {
        close(s);
        return -1;
    }
    return s;
}

int UDP_CloseSocket(int socket)
{
    // The system may hand the same number to a later socket, which would then pass for one with
    // SO_BROADCAST already set. Clearing it also lets another socket take over broadcasting.
    if (socket == net_broadcastsocket)
        net_broadcastsocket = 0;
    return close(socket);
}

int UDP_Connect(int, net_addr_t*) { return 0; }

int UDP_CheckNewConnections()
{
    // Returns the accept socket when data waits, leaving the packet queued for UDP_Read; otherwise
    // -1.
    if (net_acceptsocket == -1)
        return -1;
    int available = 0;
    if (ioctl(net_acceptsocket, FIONREAD, &available) == -1)
        Sys_Error("UDP: ioctlsocket (FIONREAD) failed");
    if (available)
        return net_acceptsocket;
    // absorb an empty packet
    uint8_t none;
    recvfrom(net_acceptsocket, &none, 0, 0, nullptr, nullptr);
    return -1;
}

int UDP_Read(int socket, uint8_t* buf, int len, net_addr_t* addr)
{
    sockaddr_in from = {};
    socklen_t fromlen = sizeof(from);
    ssize_t ret = recvfrom(socket, buf, len, 0, reinterpret_cast<sockaddr*>(&from), &fromlen);
    if (ret == -1) {
        // ECONNREFUSED reports the fate of an earlier send, not a broken socket, so it counts as
        // nothing received. On this path and on -1, addr is left untouched.
        if (errno == EWOULDBLOCK || errno == EAGAIN || errno == ECONNREFUSED)
            return 0;
        return -1;
    }
    FromSockaddr(from, addr);
    return static_cast<int>(ret);
}

int UDP_Write(int socket, const uint8_t* buf, int len, const net_addr_t* addr)
{
    sockaddr_in to = ToSockaddr(addr);
    ssize_t ret = sendto(socket, buf, len, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    if (ret == -1) {
        // The packet was not sent; 0 tells the caller this is not an error.
        if (errno == EWOULDBLOCK || errno == EAGAIN)
            return 0;
        return -1;
    }
    return static_cast<int>(ret);
}

int UDP_Broadcast(int socket, const uint8_t* buf, int len)
{
    // The first socket to broadcast claims the role until UDP_CloseSocket releases it; a different
    // one meanwhile stops the program. The claim is recorded only after setsockopt succeeds, so a
    // failed attempt is retried on the next call.
    if (socket != net_broadcastsocket) {
        if (net_broadcastsocket != 0)
            Sys_Error("Attempted to use multiple broadcasts sockets");
        int yes = 1;
        if (setsockopt(socket, SOL_SOCKET, SO_BROADCAST, &yes, sizeof(yes)) == -1) {
            CON_Printf(0, "Unable to make socket broadcast capable\n");
            return -1;
        }
        net_broadcastsocket = socket;
    }
    // the game port as it stands now ("port" may have moved it)
    broadcastaddr.port = htons(static_cast<uint16_t>(net_hostport));
    return UDP_Write(socket, buf, len, &broadcastaddr);
}

const char* UDP_AddrToString(const net_addr_t* addr)
{
    static char buffer[22];
    uint8_t b[4];
    // ip is in network byte order, so its bytes in memory already stand in written order.
    memcpy(b, &addr->ip, 4);
    snprintf(buffer, sizeof(buffer), "%d.%d.%d.%d:%d", b[0], b[1], b[2], b[3], ntohs(addr->port));
    return buffer;
}

// Reads a decimal number of 1 to digits characters no greater than max.
static const char* ReadNumber(const char* p, int digits, long max, long* out)
{
    long n = 0;
    int k = 0;
    while (isdigit(static_cast<unsigned char>(*p)) && k < digits) {
        n = n * 10 + (*p++ - '0');
        k++;
    }
    // A digit left over means the number was too long: "1234" with digits 3 stops after 123 and is
    // refused. The digit limit also keeps n from overflowing; out is written only on success.
    if (k == 0 || isdigit(static_cast<unsigned char>(*p)) || n > max)
        return nullptr;
    *out = n;
    return p;
}

int UDP_StringToAddr(const char* string, net_addr_t* addr)
{
    long part[5];
    const char* p = string;
    for (int i = 0; i < 5; i++) {
        p = ReadNumber(p, i < 4 ? 3 : 5, i < 4 ? 255 : 65535, &part[i]);
        if (!p)
            return -1;
        // Parts 0 to 2 must end in '.', part 3 in ':' and the port at the end of the string, so
        // trailing text is refused. addr is not touched until all five parts pass.
        char sep = i < 3 ? '.' : i == 3 ? ':' : 0;
        if (*p != sep)
            return -1;
        if (sep)
            p++;
    }
    *addr = {};
    addr->family = AF_INET;
    uint8_t b[4] = {static_cast<uint8_t>(part[0]), static_cast<uint8_t>(part[1]),
                    static_cast<uint8_t>(part[2]), static_cast<uint8_t>(part[3])};
    memcpy(&addr->ip, b, 4);
    addr->port = htons(static_cast<uint16_t>(part[4]));
    return 0;
}

int UDP_GetSocketAddr(int socket, net_addr_t* addr)
{
    sockaddr_in s = {};
    socklen_t len = sizeof(s);
    getsockname(socket, reinterpret_cast<sockaddr*>(&s), &len);
    FromSockaddr(s, addr);
    // The port stays the socket's own; only the IP is replaced. localAddr wins outright, while
    // myAddr stands in just for a wildcard or loopback address, which other machines could not
    // use.
    if (localAddr != ADDR_NONE)
        addr->ip = localAddr;
    else if (addr->ip == 0 || addr->ip == htonl(INADDR_LOOPBACK))
        addr->ip = myAddr;
    return 0;
}

int UDP_GetNameFromAddr(const net_addr_t* addr, char* name)
{
    sockaddr_in s = ToSockaddr(addr);
    char host[NI_MAXHOST];
    // NI_NAMEREQD makes the lookup fail when no name exists, so the fallback below supplies the
    // numeric text with its port. name must have room for NET_NAMELEN bytes.
    if (getnameinfo(reinterpret_cast<sockaddr*>(&s), sizeof(s), host, sizeof(host), nullptr, 0,
                    NI_NAMEREQD) == 0) {
        x_strlcpy(name, host, NET_NAMELEN);
        return 0;
    }
    x_strlcpy(name, UDP_AddrToString(addr), NET_NAMELEN);
    return 0;
}

// "7" is host 7 of this machine's network, "1.2.3.4:26000" a full address.
static int PartialIPAddress(const char* in, net_addr_t* hostaddr)
{
    char buff[256];
    // The added leading '.' lets the loop treat the first number like those after it.
    buff[0] = '.';
    x_strlcpy(buff + 1, in, sizeof(buff) - 1);
    const char* b = buff;
    uint32_t addr = 0;
    uint32_t mask = 0xffffffff;
    while (*b == '.') {
        b++;
        int num = 0;
        int run = 0;
        while (*b >= '0' && *b <= '9') {
            num = num * 10 + (*b++ - '0');
            // Three digits at most, which also keeps num from overflowing.
            if (++run > 3)
                return -1;
        }
        if (*b != '.' && *b != ':' && *b != 0)
            return -1;
        if (num > 255)
            return -1;
        // Each number read frees one more low byte from myAddr. "7" leaves mask 0xffffff00 and
        // "2.9" leaves 0xffff0000; four numbers clear it entirely.
        mask <<= 8;
        addr = (addr << 8) + static_cast<uint32_t>(num);
    }
    // Without a ":port" suffix the current game port applies.
    long port = net_hostport;
    if (*b == ':') {
        char* end;
        port = strtol(b + 1, &end, 10);
        if (end == b + 1 || *end || port < 0 || port > 65535)
            return -1;
    }
    *hostaddr = {};
    hostaddr->family = AF_INET;
    hostaddr->port = htons(static_cast<uint16_t>(port));
    hostaddr->ip = (myAddr & htonl(mask)) | htonl(addr);
    return 0;
}

int UDP_GetAddrFromName(const char* name, net_addr_t* addr)
{
    // the partial-address reader works on a 256-byte copy behind a '.'
    if (strlen(name) > 254)
        return -1;
    // A leading digit selects the numeric reader, and its failure is final: such a name is not
    // passed to the resolver.
    if (name[0] >= '0' && name[0] <= '9')
        return PartialIPAddress(name, addr);

    addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || !found)
        return -1;
    *addr = {};
    addr->family = AF_INET;
    addr->port = htons(static_cast<uint16_t>(net_hostport));
    // Takes the first IPv4 result; hints rule out other families, which makes the cast valid.
    addr->ip = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return 0;
}

// Returns 0 for equal addresses, 1 for the same host on another port, and -1 for different hosts,
// so a nonzero result alone does not mean another machine.
int UDP_AddrCompare(const net_addr_t* addr1, const net_addr_t* addr2)
{
    if (addr1->family != addr2->family || addr1->ip != addr2->ip)
        return -1;
    if (addr1->port != addr2->port)
        return 1;
    return 0;
}

int UDP_GetSocketPort(const net_addr_t* addr) { return ntohs(addr->port); }

int UDP_SetSocketPort(net_addr_t* addr, int port)
{
    // Callers pass host byte order; only the low 16 bits are kept.
    addr->port = htons(static_cast<uint16_t>(port));
    return 0;
}
