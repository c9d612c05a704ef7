// UDP LAN driver: IPv4 datagram sockets, addresses and their text forms.
#pragma once

#include <cstdint>

#include "net/net.h"

extern int net_controlsocket;
extern int net_acceptsocket;
extern int net_broadcastsocket;
extern uint32_t myAddr;      // network byte order
extern uint32_t bindAddr;    // 255.255.255.255: none
extern uint32_t localAddr;   // 255.255.255.255: none
extern char ifname[16];

int UDP_Init();
void UDP_Shutdown();
void UDP_Listen(int state);
int UDP_OpenSocket(int port);
int UDP_CloseSocket(int socket);
int UDP_Connect(int socket, net_addr_t* addr);
int UDP_CheckNewConnections();
int UDP_Read(int socket, uint8_t* buf, int len, net_addr_t* addr);
int UDP_Write(int socket, const uint8_t* buf, int len, const net_addr_t* addr);
int UDP_Broadcast(int socket, const uint8_t* buf, int len);
const char* UDP_AddrToString(const net_addr_t* addr);
// Reads exactly "%d.%d.%d.%d:%d" with every number in range; -1 otherwise.
int UDP_StringToAddr(const char* string, net_addr_t* addr);
int UDP_GetSocketAddr(int socket, net_addr_t* addr);
int UDP_GetNameFromAddr(const net_addr_t* addr, char* name);
int UDP_GetAddrFromName(const char* name, net_addr_t* addr);
int UDP_AddrCompare(const net_addr_t* addr1, const net_addr_t* addr2);
int UDP_GetSocketPort(const net_addr_t* addr);
int UDP_SetSocketPort(net_addr_t* addr, int port);
