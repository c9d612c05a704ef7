/*
 * Replaces the engine's network globals with a one-entry driver table whose callbacks read a
 * script and record what the client does. The constructor saves the globals and installs the
 * fakes, and the destructor puts them back. The callbacks are plain functions, so they reach the
 * script through the file-level active pointer. Because active and saved exist once, only one
 * ScriptedNet may live at a time.
 */
#include "kit/net_script.h"

#include <cstring>
#include <memory>

#include "net/net.h"

namespace kit {

namespace {

ScriptedNet* active;
std::unique_ptr<qsocket_t> sock;
double clock_now;
uint8_t message_storage[NET_MAXMESSAGE];

struct Saved {
    net_driver_t drivers[MAX_NET_DRIVERS];
    int numdrivers;
    double (*clock)();
    void (*sleep)();
    sizebuf_t message;
    qsocket_t* activeSockets;
    qsocket_t* freeSockets;
    int hostCacheCount;
} saved;

double fake_clock() { return clock_now; }
// Time moves only when the caller sleeps, so a loop that waits for a timeout ends without real
// delay: 20 sleeps make one second. The clock is not reset between scripts.
void fake_sleep() { clock_now += 0.05; }

int D_Init() { return 0; }
void D_Listen(int) {}
void D_Search(int) {}
qsocket_t* D_Accept() { return nullptr; }

// Records the attempt even when it is refused. The one socket is wiped before it is filled, so
// nothing carries over from an earlier connection, and it is then put at the head of the active
// list.
qsocket_t* D_Connect(const char* host)
{
    active->connects.push_back(host ? host : "");
    if (active->refuse)
        return nullptr;
    *sock = qsocket_t{};
    sock->driver = 0;
    sock->canSend = 1;
    // The copy stops one byte short, so the zero left by the wipe above terminates a long name.
    strncpy(sock->address, host ? host : "", sizeof(sock->address) - 1);
    sock->next = net_activeSockets;
    net_activeSockets = sock.get();
    return sock.get();
}

// Hands out one queued entry per call and returns 0 once the queue is empty. net_message is
// replaced only for a positive kind; a lost connection (-1) leaves its contents alone.
int D_Get(qsocket_t*)
{
    if (active->incoming.empty())
        return 0;
    ScriptedNet::Incoming in = active->incoming.front();
    active->incoming.pop_front();
    if (in.kind > 0) {
        SZ_Clear(&net_message);
        if (!in.bytes.empty())
            SZ_Write(&net_message, in.bytes.data(), static_cast<int>(in.bytes.size()));
    }
    return in.kind;
}

std::vector<uint8_t> bytes_of(const sizebuf_t* data)
{
    return std::vector<uint8_t>(data->data, data->data + data->cursize);
}

// The message is captured before the scripted result is returned, so a send scripted to fail still
// appears in the record.
int D_Send(qsocket_t*, sizebuf_t* data)
{
    active->reliable.push_back(bytes_of(data));
    return active->send_result;
}

int D_SendU(qsocket_t*, sizebuf_t* data)
{
    active->unreliable.push_back(bytes_of(data));
    return active->unreliable_result;
}

int D_CanSend(qsocket_t*) { return active->can_send; }
int D_CanSendU(qsocket_t*) { return 1; }
void D_Close(qsocket_t*) { active->closes++; }
void D_Shutdown() {}

}  // namespace

ScriptedNet::ScriptedNet()
{
    active = this;
    // Created once and kept after the script is gone, so pointers to it stay valid from one script
    // to the next.
    if (!sock)
        sock = std::make_unique<qsocket_t>();
    memcpy(saved.drivers, net_drivers, sizeof(net_drivers));
    saved.numdrivers = net_numdrivers;
    saved.clock = net_clock;
    saved.sleep = net_sleep;
    saved.message = net_message;
    saved.activeSockets = net_activeSockets;
    saved.freeSockets = net_freeSockets;
    saved.hostCacheCount = hostCacheCount;

    net_drivers[0] = {"Scripted", 1, D_Init, D_Listen, D_Search, D_Connect, D_Accept, D_Get, D_Send, D_SendU,
                      D_CanSend, D_CanSendU, D_Close, D_Shutdown, 0};
    net_numdrivers = 1;
    net_clock = fake_clock;
    net_sleep = fake_sleep;
    net_activeSockets = nullptr;
    net_freeSockets = nullptr;
    hostCacheCount = 0;
    // Lends storage only if the engine has not allocated its own. The saved copy was taken before
    // this, so the destructor restores the null pointer.
    if (!net_message.data) {
        net_message.data = message_storage;
        net_message.maxsize = sizeof(message_storage);
    }
    SZ_Clear(&net_message);
}

ScriptedNet::~ScriptedNet()
{
    memcpy(net_drivers, saved.drivers, sizeof(net_drivers));
    net_numdrivers = saved.numdrivers;
    net_clock = saved.clock;
    net_sleep = saved.sleep;
    net_message = saved.message;
    net_activeSockets = saved.activeSockets;
    net_freeSockets = saved.freeSockets;
    hostCacheCount = saved.hostCacheCount;
    active = nullptr;
}

qsocket_t* ScriptedNet::socket() { return sock.get(); }

}  // namespace kit
