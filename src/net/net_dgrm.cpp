#include "net/net_dgrm.h"

net_landriver_t net_landrivers[MAX_NET_LANDRIVERS] = {{"UDP", 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};
int net_numlandrivers = MAX_NET_LANDRIVERS;

int Datagram_Init() { return -1; }
void Datagram_Listen(int) {}
void Datagram_SearchForHosts(int) {}
qsocket_t* Datagram_Connect(const char*) { return nullptr; }
qsocket_t* Datagram_CheckNewConnections() { return nullptr; }
int Datagram_GetMessage(qsocket_t*) { return -1; }
int Datagram_SendMessage(qsocket_t*, sizebuf_t*) { return -1; }
int Datagram_SendUnreliableMessage(qsocket_t*, sizebuf_t*) { return -1; }
int Datagram_CanSendMessage(qsocket_t*) { return 0; }
int Datagram_CanSendUnreliableMessage(qsocket_t*) { return 1; }
void Datagram_Close(qsocket_t*) {}
void Datagram_Shutdown() {}
