// Loopback driver: the local client and the local server of one process.
#pragma once

#include "net/net.h"

extern qsocket_t* loop_client;
extern qsocket_t* loop_server;
extern int localconnectpending;

int Loop_Init();
void Loop_Listen(int state);
void Loop_SearchForHosts(int xmit);
qsocket_t* Loop_Connect(const char* host);
qsocket_t* Loop_CheckNewConnections();
int Loop_GetMessage(qsocket_t* sock);
int Loop_SendMessage(qsocket_t* sock, sizebuf_t* data);
int Loop_SendUnreliableMessage(qsocket_t* sock, sizebuf_t* data);
int Loop_CanSendMessage(qsocket_t* sock);
int Loop_CanSendUnreliableMessage(qsocket_t* sock);
void Loop_Close(qsocket_t* sock);
void Loop_Shutdown();
