// A scripted network driver for client tests without a server: it takes the
// place of the network's driver table while it lives. Connects to any host
// succeed (or fail, when refused), incoming messages come from a queue, and
// what the client sends is captured.
//
//   kit::ScriptedNet net;
//   net.queue(1, builder.data);          // a reliable message
//   CL_EstablishConnection("server");    // connects through the script
//   CL_ReadFromServer();                 // parses it
//   net.reliable.back();                 // what CL_SendCmd sent
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

struct qsocket_t;

namespace kit {

class ScriptedNet {
public:
    struct Incoming {
        int kind;  // 1 reliable, 2 unreliable, -1 the connection is lost
        std::vector<uint8_t> bytes;
    };

    ScriptedNet();
    ~ScriptedNet();
    ScriptedNet(const ScriptedNet&) = delete;
    ScriptedNet& operator=(const ScriptedNet&) = delete;

    void queue(int kind, const std::vector<uint8_t>& bytes) { incoming.push_back({kind, bytes}); }

    // Script: what the connection does.
    bool refuse = false;        // connects fail
    int can_send = 1;           // NET_CanSendMessage
    int send_result = 1;        // NET_SendMessage
    int unreliable_result = 1;  // NET_SendUnreliableMessage
    std::deque<Incoming> incoming;

    // Record: what the client did.
    std::vector<std::string> connects;
    std::vector<std::vector<uint8_t>> reliable;
    std::vector<std::vector<uint8_t>> unreliable;
    int closes = 0;

    // The one connection the script hands out.
    qsocket_t* socket();
};

}  // namespace kit
