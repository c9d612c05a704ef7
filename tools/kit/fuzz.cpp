/*
 * Feeds byte strings to the engine's parsers and reports each as parsed or refused. A table pairs
 * each target's set-up function with its per-input function, and fuzz_start() must run the set-up
 * before the first input. Targets use either a small engine set-up on a temporary directory or a
 * complete dedicated server with an in-memory network driver; the two share globals, so one
 * process can hold just one of them. File-based targets write the input into the game tree, load
 * it under guarded() and then undo the load. fuzz_seeds() supplies starting inputs per target.
 */
#include "kit/fuzz.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <string>

#include "core/cfgfile.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/errors.h"
#include "core/host_state.h"
#include "core/seismfs.h"
#include "core/wad.h"
#include "core/zone.h"
#include "kit/alias.h"
#include "kit/client_level.h"
#include "kit/map_builder.h"
#include "kit/pak.h"
#include "kit/progs_asm.h"
#include "kit/sample.h"
#include "kit/sprite.h"
#include "kit/wad.h"
#include "kit/wal.h"
#include "host/host.h"
#include "models/model.h"
#include "net/net.h"
#include "net/net_dgrm.h"
#include "net/protocol.h"
#include "progs/pr_edict.h"
#include "render/render.h"
#include "server/server.h"

namespace kit {

namespace {

// Root of the temporary game tree. Empty means that neither engine set-up has begun, which
// fuzz_start() and fuzz_engine_start() both test.
std::string base_dir;
// Text of the latest caught error. It is not cleared on success, so after a parsed input it still
// holds an older text.
std::string last_error;

std::string game_file(const std::string& rel) { return base_dir + "/rira1/" + rel; }

// Replaces the file's whole content, creating its directories first. A failed open aborts, because
// the target would otherwise run on a missing or earlier file. Size 0 leaves an empty file.
void put(const std::string& path, const uint8_t* data, size_t size)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        std::abort();
    if (size)
        std::fwrite(data, 1, size, f);
    std::fclose(f);
}

std::vector<uint8_t> bytes_of(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Runs one parse; the engine's error paths are clean ends.
template <typename F>
FuzzOutcome guarded(F&& f)
{
    // Just the engine's three error types become a refusal. Any other exception passes through to
    // the caller, so it is not mistaken for a rejected input.
    try {
        f();
        return FuzzOutcome::Parsed;
    } catch (const HostError& e) {
        last_error = e.what();
    } catch (const HostEndGame& e) {
        last_error = e.what();
    } catch (const SysError& e) {
        last_error = e.what();
    }
    return FuzzOutcome::Refused;
}

// Back to the state fuzz_engine_start left: no models, nothing on the hunk
// above the host's mark, an empty cache.
void forget_loads()
{
    Hunk_FreeToLowMark(host_hunklevel);
    Cache_Flush();
    // Targets reuse fixed file names, so a model entry left here could satisfy the next
    // Mod_ForName() with data whose hunk memory was already released.
    std::memset(mod_known, 0, sizeof(mod_known));
    mod_numknown = 0;
}

void no_start() {}

FuzzOutcome load_model(const char* rel, const uint8_t* data, size_t size)
{
    put(game_file(rel), data, size);
    const FuzzOutcome out = guarded([&] {
        model_t* mod = Mod_ForName(rel, 1);
        if (mod->type == mod_alias)
            Mod_Extradata(mod);  // alias models load into the cache
    });
    // Runs after a refusal too, since a load broken off by an exception can leave hunk memory and
    // a model entry behind.
    forget_loads();
    return out;
}

FuzzOutcome one_map(const uint8_t* d, size_t n) { return load_model("maps/fuzz.bsp", d, n); }
FuzzOutcome one_alias(const uint8_t* d, size_t n) { return load_model("progs/fuzz.mdl", d, n); }
FuzzOutcome one_sprite(const uint8_t* d, size_t n) { return load_model("progs/fuzz.spr", d, n); }

// An external texture replaces the fixture room's wall texture.
FuzzOutcome one_texture(const uint8_t* d, size_t n)
{
    put(game_file("textures/wall1.wal"), d, n);
    // The switch must be on before the map loads, as the texture is looked up during that load. It
    // is turned off and the file removed afterwards so that other map loads do not pick up this
    // input.
    r_texture_external.integer = 1;
    const FuzzOutcome out = guarded([] { Mod_ForName("maps/test.bsp", 1); });
    r_texture_external.integer = 0;
    std::filesystem::remove(game_file("textures/wall1.wal"));
    forget_loads();
    return out;
}

// The progs and entities targets both come through start_progs(); the flag keeps PR_Init() to one
// call per process.
bool progs_started = false;

void start_progs()
{
    if (progs_started)
        return;
    progs_started = true;
    PR_Init();
}

FuzzOutcome one_progs(const uint8_t* d, size_t n)
{
    put(game_file("progs.dat"), d, n);
    const FuzzOutcome out = guarded([] { PR_LoadProgs("start"); });
    PR_ClearProgs();
    forget_loads();
    return out;
}

// The entity program: a field of every type the entity text can set, and
// two spawn functions that do nothing.
std::vector<uint8_t> entity_program()
{
    ProgsBuilder b;
    b.NewField("message", TYPE_STRING);
    b.NewField("count", TYPE_FLOAT);
    b.NewField("mangle", TYPE_VECTOR);
    b.NewField("owner_ent", TYPE_ENTITY);
    b.NewField("th_fn", TYPE_FUNCTION);
    // The class names in the entity text select these functions. The ok_map.ent seed uses both,
    // plus "no_such_thing", which has no function here.
    for (const char* name : {"worldspawn", "info_thing"}) {
        Func f = b.Function(name);
        b.Begin(f);
        b.End();
    }
    return b.Bytes();
}

std::vector<uint8_t> entity_progs;

void start_entities()
{
    start_progs();
    entity_progs = entity_program();
}

FuzzOutcome one_entities(const uint8_t* d, size_t n)
{
    // one_progs() writes its inputs to the same path, so the known program is put back before each
    // run.
    put(game_file("progs.dat"), entity_progs.data(), entity_progs.size());
    std::string text(reinterpret_cast<const char*>(d), n);
    text = text.c_str();  // the loader reads a NUL-terminated lump
    const FuzzOutcome out = guarded([&] {
        // The entity text is read against the loaded program's fields and functions, so loading
        // the program has to come first.
        PR_LoadProgs("start");
        std::memset(&sv, 0, sizeof(sv));
        svs.maxclients = 1;
        sv.time = 1.0;
        ED_ReserveEdicts();
        // Counts the text after the cut at the first NUL: the five bytes a, b, NUL, c, d give 2.
        entity_file_size = static_cast<int>(text.size());
        ED_LoadFromFile(text.c_str());
    });
    PR_ClearProgs();
    // The server state is wiped before forget_loads() releases the hunk, so it does not keep
    // pointers into freed memory.
    std::memset(&sv, 0, sizeof(sv));
    forget_loads();
    return out;
}

// An archive read as the only one of a game directory, a member looked up,
// then the directory left again.
FuzzOutcome one_pak(const uint8_t* d, size_t n)
{
    put(base_dir + "/fuzzpak/pak0.pak", d, n);
    const FuzzOutcome out = guarded([] {
        FS_Gamedir("fuzzpak");
        FILE* f = nullptr;
        // A member that is not found is no error: the file is simply not closed and the input can
        // still count as parsed.
        if (FS_OpenFile("a.txt", &f) >= 0 && f)
            std::fclose(f);
        FS_LoadTempFile("b.txt");
    });
    // Needed after a refusal as well, or the next input would start with this archive's directory
    // still in use. The result is ignored, so a failure here does not change the outcome, though
    // it does replace last_error.
    guarded([] { FS_Gamedir("rira1"); });
    forget_loads();
    return out;
}

FuzzOutcome one_wad(const uint8_t* d, size_t n)
{
    put(game_file("gfx.wad"), d, n);
    const FuzzOutcome out = guarded([] {
        W_LoadWadFile("gfx.wad");
        int size = 0;
        for (const char* name : {"conback", "num_0", "pause"})
            W_GetLump(name, &size);
    });
    forget_loads();
    return out;
}

// The names must match the list in one_config() and the config seeds; otherwise those lines would
// no longer reach a registered variable.
cvar_t fuzz_var_a = {"fuzz_a", const_cast<char*>("0"), 0, 0, 0, nullptr};
cvar_t fuzz_var_b = {"fuzz_b", const_cast<char*>("x"), 0, 0, 0, nullptr};

void start_config()
{
    Cvar_RegisterVariable(&fuzz_var_a);
    Cvar_RegisterVariable(&fuzz_var_b);
}

// A configuration file read as the start-up reads it (the listed variables
// picked out), and each line tokenised and given to the variables as the
// command buffer does when it is run.
FuzzOutcome one_config(const uint8_t* d, size_t n)
{
    put(game_file("config.cfg"), d, n);
    return guarded([&] {
        static const char* names[] = {"fuzz_a", "fuzz_b", "vid_mode"};
        if (CFG_OpenConfig("config.cfg") == 0) {
            CFG_ReadCvars(names, 3);
            CFG_CloseConfig();
        }
        std::string text(reinterpret_cast<const char*>(d), n);
        size_t at = 0;
        while (at < text.size()) {
            size_t eol = text.find('\n', at);
            // Takes the text up to the newline, or the rest if there is none. "a\n\nb" gives "a",
            // "" and "b", while a newline at the very end adds no extra empty line.
            std::string line = text.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
            at = eol == std::string::npos ? text.size() : eol + 1;
            Cmd_TokenizeString(line.c_str());
            Cvar_Command();
        }
        Cmd_TokenizeString("");
    });
}

// ---- the client's targets: server messages and demo files --------------------

ParseTarget* svc_target;
// Like svc_target, created on the first start and kept until the process ends, so successive
// inputs run against one object.
DemoTarget* demo_target;

void start_svc()
{
    if (!svc_target)
        svc_target = new ParseTarget();
}

void start_demo()
{
    if (!demo_target)
        demo_target = new DemoTarget();
}

// Whatever arrives, the client's counts stay inside their tables.
void check_client()
{
    // A broken invariant is a defect in the client and not a rejected input, so it aborts the
    // process where the fuzzer will notice it.
    const std::string broken = ParseTarget::broken_invariant();
    if (!broken.empty()) {
        std::fprintf(stderr, "fuzz: the client broke an invariant: %s\n", broken.c_str());
        std::abort();
    }
}

FuzzOutcome client_outcome(ParseTarget::Outcome o)
{
    // Indexed by the outcome's numeric value, so the texts must stay in the order of
    // ParseTarget::Outcome and cover each of its values.
    static const char* const ends[] = {"", "a recoverable error", "the end of the game", "a fatal error"};
    if (o == ParseTarget::Parsed)
        return FuzzOutcome::Parsed;
    last_error = ends[o];
    return FuzzOutcome::Refused;
}

// One message, read with no level and then on the fixture level.
FuzzOutcome one_svc(const uint8_t* d, size_t n)
{
    const FuzzOutcome bare = client_outcome(svc_target->run(d, n, false));
    check_client();
    const FuzzOutcome level = client_outcome(svc_target->run(d, n, true));
    check_client();
    // Both runs take place whatever the first one gives. A refusal without a level decides the
    // result; if the second run fails too, last_error holds the second text.
    return bare == FuzzOutcome::Parsed ? level : bare;
}

FuzzOutcome one_demo(const uint8_t* d, size_t n)
{
    const FuzzOutcome out = client_outcome(demo_target->run(d, n, 200));
    check_client();
    return out;
}

// ---- the game targets: a dedicated server in this process --------------------
//
// A LAN driver row in memory takes UDP's place: one peer at 10.0.0.2 whose
// packets the target queues; every reliable fragment the server sends to it
// is acknowledged at once, everything else the server writes is dropped.

struct LanSocket {
    // queue holds packets waiting for the server to read, oldest first.
    int port = 0;
    std::deque<std::vector<uint8_t>> queue;
};
std::map<int, LanSocket> lan_sockets;
// Descriptors start at 1 and are not reused, which keeps them apart from -1, the mark for no
// socket.
int lan_next_fd = 1;
int lan_control = -1;
int lan_data = -1;  // the server's socket of the peer's connection
constexpr uint32_t kPeerIp = 0x0200000A;  // 10.0.0.2, network order
// Also in network order: swap16() turns 0x3930 into 0x3039, which is port 12345.
constexpr uint16_t kPeerPort = 0x3930;

uint32_t big_endian(const uint8_t* b)
{
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}
void put_big_endian(std::vector<uint8_t>& b, uint32_t w)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        b.push_back(static_cast<uint8_t>(w >> shift));
}
// Swaps the two low bytes, so it converts in both directions: 26000 is 0x6590 and becomes 0x9065,
// and a second swap restores it.
uint16_t swap16(int v) { return static_cast<uint16_t>((v >> 8 & 0xFF) | (v & 0xFF) << 8); }

int lan_init()
{
    lan_control = lan_next_fd++;
    lan_sockets[lan_control].port = 26000;
    return lan_control;
}
void lan_shutdown() {}
void lan_listen(int) {}
int lan_open(int port)
{
    lan_sockets[lan_next_fd].port = port;
    // The server opens a socket for an accepted connection, and this is how the peer learns where
    // to send. peer_join() checks it to see whether its request was answered.
    lan_data = lan_next_fd;
    return lan_next_fd++;
}
int lan_close(int socket)
{
    lan_sockets.erase(socket);
    // Closing an older socket must not wipe the record of a newer connection.
    if (socket == lan_data)
        lan_data = -1;
    return 0;
}
int lan_connect(int, net_addr_t*) { return 0; }
// Names the control socket while a packet waits there and gives -1 otherwise. Packets on
// connection sockets are not reported here.
int lan_check_new()
{
    auto it = lan_sockets.find(lan_control);
    return it != lan_sockets.end() && !it->second.queue.empty() ? lan_control : -1;
}
int lan_read(int socket, uint8_t* buf, int len, net_addr_t* addr)
{
    auto it = lan_sockets.find(socket);
    if (it == lan_sockets.end() || it->second.queue.empty())
        return 0;
    std::vector<uint8_t> p = std::move(it->second.queue.front());
    it->second.queue.pop_front();
    // One call consumes one whole packet, as with UDP: bytes beyond len are lost and not kept for
    // the next read. An unknown socket or empty queue gives 0.
    const int n = std::min(len, static_cast<int>(p.size()));
    if (n > 0)
        std::memcpy(buf, p.data(), static_cast<size_t>(n));
    *addr = net_addr_t{2, kPeerPort, kPeerIp, {}};
    return n;
}
int lan_write(int socket, const uint8_t* buf, int len, const net_addr_t*)
{
    // A packet begins with a word of flags and length, then a sequence number, hence the minimum
    // of 8 bytes. The acknowledgement repeats the sequence: a fragment numbered 5 is answered by
    // NETFLAG_ACK | 8 and then 5. Without it the server would keep waiting and resend the
    // fragment.
    if (len >= 8 && socket == lan_data && (big_endian(buf) & NETFLAG_DATA)) {
        std::vector<uint8_t> ack;
        put_big_endian(ack, NETFLAG_ACK | 8);
        put_big_endian(ack, big_endian(buf + 4));
        lan_sockets[socket].queue.push_back(ack);
    }
    return len;
}
int lan_broadcast(int, const uint8_t*, int len) { return len; }
const char* lan_addr_to_string(const net_addr_t* a)
{
    // One shared buffer: the next call overwrites the text, so a caller that needs it longer must
    // copy it.
    static char text[32];
    const uint32_t ip = a->ip;
    std::snprintf(text, sizeof(text), "%u.%u.%u.%u:%u", ip & 0xFF, ip >> 8 & 0xFF, ip >> 16 & 0xFF, ip >> 24,
                  unsigned(swap16(a->port)));
    return text;
}
int lan_string_to_addr(const char*, net_addr_t* a)
{
    *a = net_addr_t{2, kPeerPort, kPeerIp, {}};
    return 0;
}
int lan_socket_addr(int socket, net_addr_t* a)
{
    auto it = lan_sockets.find(socket);
    *a = net_addr_t{2, swap16(it != lan_sockets.end() ? it->second.port : 0), 0x0100000A, {}};
    return 0;
}
int lan_name_from_addr(const net_addr_t* a, char* name)
{
    std::strcpy(name, lan_addr_to_string(a));
    return 0;
}
int lan_compare(const net_addr_t* a, const net_addr_t* b)
{
    // -1 means another host, 1 the same host on another port, 0 the same address.
    if (a->ip != b->ip)
        return -1;
    return a->port != b->port ? 1 : 0;
}
int lan_port(const net_addr_t* a) { return swap16(a->port); }
int lan_set_port(net_addr_t* a, int port)
{
    a->port = swap16(port);
    return 0;
}

void queue_to(int socket, const std::vector<uint8_t>& packet)
{
    // A packet for a socket that does not exist, such as lan_data at -1, is dropped silently, so
    // senders need not check first.
    auto it = lan_sockets.find(socket);
    if (it != lan_sockets.end())
        it->second.queue.push_back(packet);
}

// The peer's own numbering for its two streams. peer_join() sets both back to 0 with each request
// because a new connection counts from the start.
uint32_t peer_reliable_seq = 0;
uint32_t peer_unreliable_seq = 0;

void run_frames(int n)
{
    for (int i = 0; i < n; i++)
        Host_Frame(0.05f);
}

// A reliable command of the peer in one fragment.
void peer_send_reliable(const std::string& command)
{
    std::vector<uint8_t> body = {clc_command};
    body.insert(body.end(), command.begin(), command.end());
    body.push_back(0);
    std::vector<uint8_t> packet;
    // The length includes the 8 header bytes. "begin" makes a body of 1 + 5 + 1 = 7 bytes and so a
    // length of 15. NETFLAG_EOM marks the message as complete in this one fragment.
    put_big_endian(packet, NETFLAG_DATA | NETFLAG_EOM | static_cast<uint32_t>(8 + body.size()));
    put_big_endian(packet, peer_reliable_seq++);
    packet.insert(packet.end(), body.begin(), body.end());
    queue_to(lan_data, packet);
    run_frames(3);
}

bool peer_in_game()
{
    return sv.active && svs.clients && svs.clients[0].active && svs.clients[0].spawned && lan_data >= 0;
}

// Connects the peer and takes it through the signon into the game.
void peer_join()
{
    // Does nothing when the peer is already in the game, so targets can call it before each input
    // to recover from a dropped connection. It gives up after three tries without reporting it;
    // start_game() checks for itself.
    for (int attempt = 0; attempt < 3 && !peer_in_game(); attempt++) {
        std::vector<uint8_t> req = {0, 0, 0, 0, CCREQ_CONNECT};
        const std::string game = "ZIZAROR";
        req.insert(req.end(), game.begin(), game.end());
        req.push_back(0);
        req.push_back(5);
        // The first four bytes were reserved because the size is known just now: 5 + 7 + 1 + 1 =
        // 14 bytes, stored with the control flag, highest byte first.
        const uint32_t head = NETFLAG_CTL | static_cast<uint32_t>(req.size());
        for (int k = 0; k < 4; k++)
            req[static_cast<size_t>(k)] = static_cast<uint8_t>(head >> (24 - 8 * k));
        // Cleared before the request, so a socket number found after the frames belongs to this
        // attempt and not to an earlier connection.
        lan_data = -1;
        peer_reliable_seq = peer_unreliable_seq = 0;
        queue_to(lan_control, req);
        run_frames(3);
        if (lan_data < 0)
            continue;
        // The signon steps depend on this order. Each send runs three frames, which lets the
        // server handle one step before the next arrives.
        peer_send_reliable("prespawn");
        peer_send_reliable("spawn ");
        peer_send_reliable("begin");
    }
}

bool game_started = false;

void start_game()
{
    if (game_started)
        return;
    game_started = true;
    char dir[] = "/tmp/ironwake-fuzz-game-XXXXXX";
    // mkdtemp() writes the chosen name over the X characters, so dir has to be a writable array.
    if (!mkdtemp(dir))
        std::abort();
    base_dir = dir;
    write_sample(base_dir);

    // Static, as are argv and parms, because the engine keeps pointers to them after this function
    // returns.
    static char args[][16] = {"ironwake", "-dedicated", "-nosound"};
    static char* argv[] = {args[0], args[1], args[2], nullptr};
    static hostparms_t parms;
    parms.basedir = base_dir.data();
    parms.userdir = base_dir.data();
    parms.argc = 3;
    parms.argv = argv;
    parms.memsize = 64 << 20;
    parms.membase = std::aligned_alloc(64, static_cast<size_t>(parms.memsize));
    host_parms = &parms;
    isDedicated = 1;  // as the program's entry sets it from "-dedicated"

    // Installed before Host_Init() so that network start-up finds this row. lan_string_to_addr
    // fills two slots, as both lookups answer with the peer's fixed address.
    net_landrivers[0] = {"FUZZLAN",          0,           0,         lan_init,           lan_shutdown,
                         lan_listen,         lan_open,    lan_close, lan_connect,        lan_check_new,
                         lan_read,           lan_write,   lan_broadcast, lan_addr_to_string, lan_string_to_addr,
                         lan_socket_addr,    lan_name_from_addr, lan_string_to_addr, lan_compare, lan_port,
                         lan_set_port};
    Host_Init();
    Cbuf_AddText("map demo1\n");
    // The map command is just queued text until frames run, and the peer can join only once the
    // level is up.
    run_frames(2);
    peer_join();
    if (!peer_in_game()) {
        std::fprintf(stderr, "fuzz: the peer did not get into the game\n");
        std::abort();
    }
}

// A remote peer may send anything: the server must neither stop nor fail.
template <typename F>
void must_survive(F&& f)
{
    // Where guarded() treats an engine error as a refusal, here it counts as a server failure and
    // aborts the process.
    try {
        f();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "the server failed on a peer's input: %s\n", e.what());
        std::abort();
    }
}

// One message of the peer in an unreliable packet.
FuzzOutcome one_clc(const uint8_t* d, size_t n)
{
    bool stayed = false;
    must_survive([&] {
        // An earlier input may have got the peer dropped, so it rejoins first.
        peer_join();
        n = std::min<size_t>(n, MAX_DATAGRAM);
        std::vector<uint8_t> packet;
        // The length counts the 8 header bytes, so a single clc_nop gives 9. Input beyond
        // MAX_DATAGRAM was cut off above.
        put_big_endian(packet, NETFLAG_UNRELIABLE | static_cast<uint32_t>(8 + n));
        put_big_endian(packet, peer_unreliable_seq++);
        packet.insert(packet.end(), d, d + n);
        queue_to(lan_data, packet);
        run_frames(2);
        // The peer losing its place after the message is what marks the input as refused.
        stayed = peer_in_game();
    });
    return stayed ? FuzzOutcome::Parsed : FuzzOutcome::Refused;
}

// A raw packet: the first byte's low bit sends it to the connection's
// socket, else to the control socket.
FuzzOutcome one_datagram(const uint8_t* d, size_t n)
{
    if (n < 1)
        return FuzzOutcome::Refused;
    must_survive([&] {
        if (d[0] & 1)
            peer_join();
        // The selector byte is not sent: a 3-byte input yields a 2-byte packet. At most 1450 bytes
        // follow it.
        queue_to(d[0] & 1 ? lan_data : lan_control, std::vector<uint8_t>(d + 1, d + std::min<size_t>(n, 1 + 1450)));
        run_frames(2);
    });
    return FuzzOutcome::Parsed;
}

// The slot written at start-up, file by file, in name order.
std::vector<std::pair<std::string, std::vector<uint8_t>>> saved_slot;

std::string slot_dir() { return base_dir + "/rira1/s0"; }

void start_save()
{
    start_game();
    Cbuf_AddText("save s0\n");
    run_frames(1);
    // Iterating a directory that does not exist would throw; this way a failed save reaches the
    // check for an empty slot below.
    if (std::filesystem::is_directory(slot_dir()))
        for (const auto& entry : std::filesystem::directory_iterator(slot_dir())) {
            std::vector<uint8_t> bytes;
            if (FILE* f = std::fopen(entry.path().c_str(), "rb")) {
                for (int c; (c = std::fgetc(f)) != EOF;)
                    bytes.push_back(static_cast<uint8_t>(c));
                std::fclose(f);
            }
            saved_slot.push_back({entry.path().filename().string(), bytes});
        }
    // Directory order is unspecified, and one_save() picks a file by its index. Sorting by name
    // keeps an input's first byte tied to the same file.
    std::sort(saved_slot.begin(), saved_slot.end());
    if (saved_slot.empty()) {
        std::fprintf(stderr, "fuzz: \"save s0\" wrote nothing\n");
        std::abort();
    }
}

// The slot as saved with one file replaced - the first byte picks which, the
// rest is its text - then "load s0".
FuzzOutcome one_save(const uint8_t* d, size_t n)
{
    if (n < 1)
        return FuzzOutcome::Refused;
    // Clears whatever the previous input or the game left, so the slot holds exactly the saved set
    // with one file exchanged.
    std::filesystem::remove_all(slot_dir());
    // With five saved files a first byte of 7 picks index 2. start_save() aborts on an empty slot,
    // so the divisor is not 0.
    const size_t pick = d[0] % saved_slot.size();
    for (size_t i = 0; i < saved_slot.size(); i++) {
        const std::vector<uint8_t>& b = saved_slot[i].second;
        if (i == pick)
            put(slot_dir() + "/" + saved_slot[i].first, d + 1, n - 1);
        else
            put(slot_dir() + "/" + saved_slot[i].first, b.data(), b.size());
    }
    // A save is the operator's own file: an error in it may end a dedicated
    // server (its errors are fatal), which is a clean end here.
    bool loaded = false;
    const FuzzOutcome out = guarded([&] {
        Cbuf_AddText("load s0\n");
        run_frames(1);
        loaded = sv.active;
    });
    // A failed load can leave no level running, so the known map is started again for the next
    // input.
    if (!sv.active) {
        Cbuf_AddText("map demo1\n");
        run_frames(1);
    }
    return loaded && out == FuzzOutcome::Parsed ? FuzzOutcome::Parsed : FuzzOutcome::Refused;
}

}  // namespace

const std::vector<FuzzTarget>& fuzz_targets()
{
    // Built once and kept for the life of the process, so pointers from fuzz_target() stay valid.
    // The names are also the keys that fuzz_seeds() compares against.
    static const std::vector<FuzzTarget> targets = {
        {"map", false, no_start, one_map},
        {"alias", false, no_start, one_alias},
        {"sprite", false, no_start, one_sprite},
        {"texture", false, no_start, one_texture},
        {"progs", false, start_progs, one_progs},
        {"entities", false, start_entities, one_entities},
        {"pak", false, no_start, one_pak},
        {"wad", false, no_start, one_wad},
        {"config", false, start_config, one_config},
        {"svc", false, start_svc, one_svc},
        {"demo", false, start_demo, one_demo},
        {"clc", true, start_game, one_clc},
        {"datagram", true, start_game, one_datagram},
        {"save", true, start_save, one_save},
    };
    return targets;
}

const std::string& fuzz_last_error() { return last_error; }

const FuzzTarget* fuzz_target(const std::string& name)
{
    for (const FuzzTarget& t : fuzz_targets())
        if (name == t.name)
            return &t;
    return nullptr;
}

bool fuzz_start(const FuzzTarget& target)
{
    // Refuses to mix the two set-ups. After "map", base_dir is set and game_started is false, so
    // "clc" gets false; after "clc", "map" does too. A first call passes, as does another target
    // of the same kind.
    if (game_started != target.game && (game_started || !base_dir.empty()))
        return false;
    if (!target.game)
        fuzz_engine_start();
    target.start();
    return true;
}

void fuzz_engine_start()
{
    if (!base_dir.empty())
        return;
    char dir[] = "/tmp/ironwake-fuzz-XXXXXX";
    if (!mkdtemp(dir))
        std::abort();
    base_dir = dir;
    std::filesystem::create_directories(base_dir + "/rira1");
    write_client_level(base_dir + "/rira1");

    static char program[] = "ironwake";
    static char option[] = "-noriftways";
    static char* argv[] = {program, option, nullptr};
    // Carries no memory block of its own, since the engine's memory is handed straight to
    // Memory_Init() below.
    static hostparms_t parms{base_dir.data(), base_dir.data(), 2, argv, nullptr, 0};
    host_parms = &parms;

    static std::vector<uint8_t> block(48 << 20);
    // Comes before the other set-up calls because they may allocate from the engine's memory.
    Memory_Init(block.data(), static_cast<int>(block.size()));
    Cbuf_Init();
    Cmd_Init();
    start_client_engine();
}

std::vector<CorpusEntry> fuzz_seeds(const std::string& target)
{
    // An unknown target name gives an empty list. Names beginning with ok_ mark well-formed inputs
    // and bad_ marks damaged ones.
    std::vector<CorpusEntry> out;
    auto add = [&](const std::string& name, const std::vector<uint8_t>& b) { out.push_back({name, b}); };
    auto cut = [](std::vector<uint8_t> b, size_t n) {
        // Shortens but never pads: a limit beyond the size leaves the bytes as they are.
        b.resize(std::min(b.size(), n));
        return b;
    };
    if (target == "map") {
        const std::vector<uint8_t> room = build_map_bytes(map_room());
        add("ok_room.bsp", room);
        add("bad_cut.bsp", cut(room, room.size() / 2));
    } else if (target == "alias") {
        const std::vector<uint8_t> m = alias_simple().build();
        add("ok_simple.mdl", m);
        add("ok_simple_bkpo.mdl", alias_simple(true).build());
        add("bad_cut.mdl", cut(m, 90));
    } else if (target == "sprite") {
        const std::vector<uint8_t> s = sprite_single(8, 8).build();
        add("ok_single.spr", s);
        add("bad_cut.spr", cut(s, 40));
    } else if (target == "texture") {
        add("ok_wall1.wal", wal_texture("wall1", 16, 16, 7).build());
        Wal odd = wal_texture("wall1", 16, 16, 7);
        // Changed after the pixels were made for a width of 16, so the stated width and the data
        // disagree.
        odd.width = 24;
        add("bad_width.wal", odd.build());
    } else if (target == "progs") {
        const std::vector<uint8_t> p = entity_program();
        add("ok_entities.dat", p);
        add("bad_cut.dat", cut(p, 60));
    } else if (target == "entities") {
        add("ok_map.ent", bytes_of("{ \"classname\" \"worldspawn\" \"message\" \"The Hall\" }\n"
                                   "{ \"classname\" \"info_thing\" \"count\" \"3\" \"mangle\" \"0 90 0\"\n"
                                   "  \"owner_ent\" \"0\" \"th_fn\" \"info_thing\" \"spawnflags\" \"256\" }\n"
                                   "{ \"classname\" \"no_such_thing\" \"angle\" \"45\" }\n"));
        add("bad_unclosed.ent", bytes_of("{ \"classname\" \"worldspawn\"\n{ \"count\""));
    } else if (target == "pak") {
        add("ok_two.pak", PakWriter().add("a.txt", "hello\n").add("b.txt", "world\n").bytes());
        PakRaw raw = PakWriter().add("a.txt", "hello\n").raw();
        raw.dirlen = 1000000;
        add("bad_dirlen.pak", raw.serialise());
    } else if (target == "wad") {
        add("ok_two.wad", WadWriter()
                              .add_pic("num_0", 4, 4, std::vector<uint8_t>(16, 3))
                              .add("conback", std::vector<uint8_t>(32, 1))
                              .add("pause", std::vector<uint8_t>(8, 2))
                              .bytes());
        WadRaw raw = WadWriter().add("pause", std::vector<uint8_t>(8, 1)).raw();
        raw.numlumps = 70000;
        add("bad_numlumps.wad", raw.serialise());
    } else if (target == "clc") {
        add("ok_nop.bin", {clc_nop});
        // The four bytes after clc_move are the little-endian float 1.0 (0x3F800000).
        add("ok_move.bin", {clc_move, 0, 0, 0x80, 0x3F, 0, 64, 0, 200, 0, 0, 0, 0, 0, 2, 0, 128});
        std::vector<uint8_t> say = {clc_command};
        for (char c : std::string("say hello"))
            say.push_back(static_cast<uint8_t>(c));
        say.push_back(0);
        add("ok_say.bin", say);
        add("ok_inventory.bin", {clc_inv_select, 3});
        add("bad_unknown.bin", {9});
        add("bad_cut_move.bin", {clc_move, 0, 0});
    } else if (target == "datagram") {
        auto control = [](uint8_t code, const std::string& text, bool version) {
            std::vector<uint8_t> b = {0, 0, 0, 0, 0, code};
            b.insert(b.end(), text.begin(), text.end());
            b.push_back(0);
            if (version)
                b.push_back(5);
            // Byte 0 is the target's selector, where 0 means the control socket, so it is left out
            // of the length and the header starts at byte 1. "ZIZAROR" with a version makes 15
            // bytes in all and a length of 14.
            const uint32_t head = NETFLAG_CTL | static_cast<uint32_t>(b.size() - 1);
            for (int k = 0; k < 4; k++)
                b[static_cast<size_t>(1 + k)] = static_cast<uint8_t>(head >> (24 - 8 * k));
            return b;
        };
        add("ok_server_info.bin", control(CCREQ_SERVER_INFO, "ZIZAROR", true));
        add("ok_rule_info.bin", control(CCREQ_RULE_INFO, "", false));
        std::vector<uint8_t> players = control(CCREQ_PLAYER_INFO, "", false);
        players.pop_back();  // the player number, not a text
        players.push_back(0);
        add("ok_player_info.bin", players);
        std::vector<uint8_t> nop = {1};
        put_big_endian(nop, NETFLAG_UNRELIABLE | 9);
        put_big_endian(nop, 1000);
        nop.push_back(clc_nop);
        add("ok_unreliable_nop.bin", nop);
        std::vector<uint8_t> longer = {1};
        // Claims 40 bytes while the packet carries 9, to exercise the length check.
        put_big_endian(longer, NETFLAG_DATA | NETFLAG_EOM | 40);
        put_big_endian(longer, 3);
        longer.push_back(clc_nop);
        add("bad_length.bin", longer);
    } else if (target == "save") {
        // The files of a slot that the game itself saved.
        if (fuzz_start(*fuzz_target("save")))
            for (size_t i = 0; i < saved_slot.size(); i++) {
                // The leading byte is the file's index, from which one_save() picks the same file
                // again. If the other set-up already runs, fuzz_start() returns false and there
                // are no seeds.
                std::vector<uint8_t> b = {static_cast<uint8_t>(i)};
                b.insert(b.end(), saved_slot[i].second.begin(), saved_slot[i].second.end());
                add("ok_" + saved_slot[i].first, b);
                add("bad_cut_" + saved_slot[i].first, cut(b, b.size() / 2));
            }
    } else if (target == "svc") {
        out = client_corpus();
    } else if (target == "demo") {
        out = demo_corpus();
    } else if (target == "config") {
        add("ok_config.cfg", bytes_of("fuzz_a \"5\"\nfuzz_b \"two words\" // note\nbind k \"+jump\"\nvid_mode 2\n"));
        add("bad_quotes.cfg", bytes_of("fuzz_a \"unterminated\nfuzz_b\n\"\"\"\n"));
    }
    return out;
}

}  // namespace kit
