// Datagram protocol over the LAN drivers: fragmented reliable messages,
// sequenced unreliable ones, and the connectionless control packets.
#pragma once

#include <cstdint>

#include "net/net.h"

// Packet header: a big-endian word of flags and length, then a big-endian
// sequence number (data packets only).
constexpr int NET_HEADERSIZE = 8;
constexpr uint32_t NETFLAG_LENGTH_MASK = 0x0000ffff;
constexpr uint32_t NETFLAG_DATA = 0x00010000;
constexpr uint32_t NETFLAG_ACK = 0x00020000;
constexpr uint32_t NETFLAG_EOM = 0x00080000;
constexpr uint32_t NETFLAG_UNRELIABLE = 0x00100000;
constexpr uint32_t NETFLAG_CTL = 0x80000000;

constexpr const char* NET_GAMENAME = "ZIZAROR";
constexpr int NET_PROTOCOL_VERSION = 5;

enum : int {
    CCREQ_CONNECT = 0x01,
    CCREQ_SERVER_INFO = 0x02,
    CCREQ_PLAYER_INFO = 0x03,
    CCREQ_RULE_INFO = 0x04,
    CCREP_ACCEPT = 0x81,
    CCREP_REJECT = 0x82,
    CCREP_SERVER_INFO = 0x83,
    CCREP_PLAYER_INFO = 0x84,
    CCREP_RULE_INFO = 0x85,
};

constexpr int MAX_NET_LANDRIVERS = 1;
extern net_landriver_t net_landrivers[MAX_NET_LANDRIVERS];
extern int net_numlandrivers;
extern int net_landriverlevel;
extern int myDriverLevel;

extern int packetsSent;
extern int packetsReSent;
extern int packetsReceived;
extern int receivedDuplicateCount;
extern int shortPacketCount;
extern int droppedDatagrams;

extern uint32_t banAddr;   // network byte order; 0: nobody is banned
extern uint32_t banMask;

int Datagram_Init();
void Datagram_Listen(int state);
void Datagram_SearchForHosts(int xmit);
qsocket_t* Datagram_Connect(const char* host);
qsocket_t* Datagram_CheckNewConnections();
int Datagram_GetMessage(qsocket_t* sock);
int Datagram_SendMessage(qsocket_t* sock, sizebuf_t* data);
int Datagram_SendUnreliableMessage(qsocket_t* sock, sizebuf_t* data);
int Datagram_CanSendMessage(qsocket_t* sock);
int Datagram_CanSendUnreliableMessage(qsocket_t* sock);
void Datagram_Close(qsocket_t* sock);
void Datagram_Shutdown();
