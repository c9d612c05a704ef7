// Datagram protocol over the LAN drivers: fragmented reliable messages,
// sequenced unreliable ones, and the connectionless control packets.
#pragma once

#include "net/net_main.h"

constexpr int MAX_NET_LANDRIVERS = 1;
extern net_landriver_t net_landrivers[MAX_NET_LANDRIVERS];
extern int net_numlandrivers;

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
