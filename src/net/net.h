// Network front end: the connection pool, the driver table, the network
// clock, timed poll procedures, the server search and its list.
#pragma once

#include <cstdint>

#include "core/cvar.h"
#include "core/sizebuf.h"

constexpr int NET_MAXMESSAGE = 16384;   // largest reliable message, and net_message
constexpr int MAX_DATAGRAM = 1024;      // largest unreliable message over the datagram driver
constexpr int NET_NAMELEN = 64;
constexpr int HOSTCACHESIZE = 8;
constexpr int MAX_NET_DRIVERS = 2;

// A network address in the layout of the system's IPv4 socket address.
struct net_addr_t {
    int16_t family;     // 2: IPv4
    uint16_t port;      // network byte order
    uint32_t ip;        // network byte order
    uint8_t zero[8];
};
static_assert(sizeof(net_addr_t) == 16);

struct qsocket_t {
    qsocket_t* next;
    double connecttime;
    double lastMessageTime;
    double lastSendTime;

    int disconnected;
    int canSend;
    int sendNext;

    int driver;
    int landriver;
    int socket;
    void* driverdata;

    uint32_t ackSequence;
    uint32_t sendSequence;
    uint32_t unreliableSendSequence;
    int sendMessageLength;
    uint8_t sendMessage[NET_MAXMESSAGE];

    uint32_t receiveSequence;
    uint32_t unreliableReceiveSequence;
    int receiveMessageLength;
    uint8_t receiveMessage[NET_MAXMESSAGE];

    net_addr_t addr;
    char address[NET_NAMELEN];
};

struct net_driver_t {
    const char* name;
    int initialized;
    int (*Init)();
    void (*Listen)(int state);
    void (*SearchForHosts)(int xmit);
    qsocket_t* (*Connect)(const char* host);
    qsocket_t* (*CheckNewConnections)();
    int (*QGetMessage)(qsocket_t* sock);
    int (*QSendMessage)(qsocket_t* sock, sizebuf_t* data);
    int (*SendUnreliableMessage)(qsocket_t* sock, sizebuf_t* data);
    int (*CanSendMessage)(qsocket_t* sock);
    int (*CanSendUnreliableMessage)(qsocket_t* sock);
    void (*Close)(qsocket_t* sock);
    void (*Shutdown)();
    int controlSock;
};

// A row of the LAN driver table under the datagram driver.
struct net_landriver_t {
    const char* name;
    int initialized;
    int controlSock;
    int (*Init)();
    void (*Shutdown)();
    void (*Listen)(int state);
    int (*OpenSocket)(int port);
    int (*CloseSocket)(int socket);
    int (*Connect)(int socket, net_addr_t* addr);
    int (*CheckNewConnections)();
    int (*Read)(int socket, uint8_t* buf, int len, net_addr_t* addr);
    int (*Write)(int socket, const uint8_t* buf, int len, const net_addr_t* addr);
    int (*Broadcast)(int socket, const uint8_t* buf, int len);
    const char* (*AddrToString)(const net_addr_t* addr);
    int (*StringToAddr)(const char* string, net_addr_t* addr);
    int (*GetSocketAddr)(int socket, net_addr_t* addr);
    int (*GetNameFromAddr)(const net_addr_t* addr, char* name);
    int (*GetAddrFromName)(const char* name, net_addr_t* addr);
    int (*AddrCompare)(const net_addr_t* addr1, const net_addr_t* addr2);
    int (*GetSocketPort)(const net_addr_t* addr);
    int (*SetSocketPort)(net_addr_t* addr, int port);
};

struct pollprocedure_t {
    pollprocedure_t* next;
    double nextTime;
    void (*procedure)(void* arg);
    void* arg;
};

struct hostcache_t {
    char name[16];
    char map[16];
    char cname[32];
    int users;
    int maxusers;
    int driver;
    int ldriver;
    net_addr_t addr;
};

// What this layer reads from, or sets in, the server, the client and the
// menus. The entries read and set their records; tests replace them.
struct net_hooks_t {
    int (*maxclients)();                 // the server's client count ("maxplayers")
    int (*maxclientslimit)();            // size of the server's client array (at least 4)
    void (*setmaxclients)(int n);        // "maxplayers" changes the client count
    int (*serveractive)();               // a local server runs a level
    const char* (*levelname)();          // the server's map name
    qsocket_t* (*clientconnection)(int slot);  // connection of an active client slot, or NULL
    // The n-th active client (counting from 0): its name, colours, frags and
    // connection; 0 when there is none.
    int (*playerinfo)(int n, const char** name, int* colors, int* frags, qsocket_t** sock);
    void (*updatescreen)();              // redraw during a long connect
    // A datagram connect ended. On failure reason is the text for the menus
    // (at most 31 characters; NULL leaves their last reason), and the menus
    // go back to their screen when they asked to; success clears that request.
    void (*connectresult)(int accepted, const char* reason);
    void (*forwardtoserver)();           // send the command being run to the server
};
extern net_hooks_t net_hooks;

// The clock behind net_time and the poll procedures, and the short pause of
// the busy-wait loops; tests replace both with a fake clock.
extern double (*net_clock)();
extern void (*net_sleep)();

extern net_driver_t net_drivers[MAX_NET_DRIVERS];
extern int net_numdrivers;
extern int net_driverlevel;

extern qsocket_t* net_activeSockets;
extern qsocket_t* net_freeSockets;
extern int net_numsockets;
extern int net_activeconnections;

extern double net_time;
extern sizebuf_t net_message;
extern int net_hostport;
extern int DEFAULTnet_hostport;
extern int listening;

extern int messagesSent;
extern int messagesReceived;
extern int unreliableMessagesSent;
extern int unreliableMessagesReceived;

extern int slistInProgress;
extern int slistSilent;
extern int slistLocal;
extern int slistLastShown;
extern double slistStartTime;

extern hostcache_t hostcache[HOSTCACHESIZE];
extern int hostCacheCount;

extern pollprocedure_t* pollProcedureList;
extern pollprocedure_t slistSendProcedure;
extern pollprocedure_t slistPollProcedure;

// Set by the UDP driver; the IPX names stay empty (no IPX on this platform).
extern char my_tcpip_address[NET_NAMELEN];
extern char my_ipx_address[NET_NAMELEN];
extern int tcpipAvailable;
extern int ipxAvailable;

extern cvar_t net_messagetimeout;
extern cvar_t hostname;
extern cvar_t net_allowmultiple;

void NET_Init();
void NET_Shutdown();
void NET_Poll();
double SetNetTime();

qsocket_t* NET_CheckNewConnections();
qsocket_t* NET_Connect(const char* host);
int NET_GetMessage(qsocket_t* sock);
int NET_SendMessage(qsocket_t* sock, sizebuf_t* data);
int NET_SendUnreliableMessage(qsocket_t* sock, sizebuf_t* data);
int NET_CanSendMessage(qsocket_t* sock);
int NET_SendToAll(sizebuf_t* data, double blocktime);
void NET_Close(qsocket_t* sock);

qsocket_t* NET_NewQSocket();
void NET_FreeQSocket(qsocket_t* sock);

void SchedulePollProcedure(pollprocedure_t* proc, double timeOffset);
void NET_Slist_f();
void Slist_Send(void* arg);
void Slist_Poll(void* arg);
void PrintSlistHeader();
void PrintSlist();
void PrintSlistTrailer();
