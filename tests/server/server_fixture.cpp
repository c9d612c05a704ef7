/*
 * Runs a real server inside one test process, with the file system, the network and the clock
 * under the test's control. Start writes a pak from the sample's files, initialises the subsystems
 * and puts a recording driver in row 1 of the network table; TearDown undoes this so that the next
 * test begins afresh. Connect queues a socket that D_Accept later hands to the server, and from
 * then on the driver's functions log traffic in that socket's FakeConn. Both clocks read
 * fake_time, which reads and sleeps move on, so timeouts pass without real waiting. The level's
 * memory is freed down to hunk_mark, so what Start allocated outlives level changes.
 */
#include "server_fixture.h"

#include <cmath>
#include <cstring>
#include <filesystem>

#include "core/cmd.h"
#include "core/cvar.h"
#include "core/host_state.h"
#include "core/mathlib.h"
#include "core/seismfs.h"
#include "core/sys.h"
#include "core/zone.h"
#include "kit/pak.h"
#include "kit/progs_asm.h"
#include "kit/sample.h"
#include "models/model.h"
#include "net/net_loop.h"
#include "progs/pr_edict.h"
#include "progs/pr_exec.h"
#include "render/render.h"

namespace server_test {

Bytes& Bytes::b(int x)
{
    v.push_back(static_cast<uint8_t>(x));
    return *this;
}
// Low byte first, as b keeps only the lowest eight bits: s(300) appends 0x2C and then 0x01.
Bytes& Bytes::s(int x)
{
    b(x);
    return b(x >> 8);
}
Bytes& Bytes::l(int32_t x)
{
    s(x);
    return s(x >> 16);
}
// The closing zero is part of the text on the wire, so str("") still appends one byte.
Bytes& Bytes::str(const std::string& x)
{
    v.insert(v.end(), x.begin(), x.end());
    return b(0);
}
Bytes& Bytes::raw(const std::vector<uint8_t>& x)
{
    v.insert(v.end(), x.begin(), x.end());
    return *this;
}

double fake_time;

namespace {

// Sockets made by Connect that the server has not accepted yet, oldest first.
std::deque<qsocket_t*> pending;
// Level of the hunk that ClearMemory frees down to; Start sets it last and KeepAllocations raises
// it.
int hunk_mark;

double FakeClock() { return fake_time; }
void FakeSleep() { fake_time += FAKE_READ_TIME; }

// Valid only for sockets whose driverdata was set by Connect; a loopback socket has no FakeConn
// behind it.
FakeConn& Of(qsocket_t* s) { return *static_cast<FakeConn*>(s->driverdata); }

int D_Init() { return 0; }
void D_Listen(int) {}
void D_Search(int) {}
qsocket_t* D_Connect(const char*) { return nullptr; }
// Hands out one socket a call in the order of Connect, then null, which tells the caller that
// nobody else is waiting.
qsocket_t* D_Accept()
{
    if (pending.empty())
        return nullptr;
    qsocket_t* s = pending.front();
    pending.pop_front();
    return s;
}
// Delivers the next queued message through net_message and returns its type, or 0 when nothing is
// queued. Time moves on even for an empty read, so a loop that polls until a time limit comes to
// its end.
int D_Get(qsocket_t* s)
{
    FakeConn& c = Of(s);
    c.reads++;
    fake_time += FAKE_READ_TIME;
    if (c.inbound.empty())
        return 0;
    auto [type, bytes] = c.inbound.front();
    c.inbound.pop_front();
    SZ_Clear(&net_message);
    SZ_Write(&net_message, bytes.data(), static_cast<int>(bytes.size()));
    s->lastMessageTime = net_time;
    return type;
}
// A connection with canSend at 0 refuses the message and records nothing, so the reliable list
// holds just what was accepted.
int D_Send(qsocket_t* s, sizebuf_t* m)
{
    if (!Of(s).canSend)
        return -1;
    Of(s).reliable.emplace_back(m->data, m->data + m->cursize);
    return 1;
}
int D_SendU(qsocket_t* s, sizebuf_t* m)
{
    Of(s).unreliable.emplace_back(m->data, m->data + m->cursize);
    return 1;
}
int D_CanSend(qsocket_t* s) { return Of(s).canSend; }
int D_CanSendU(qsocket_t*) { return 1; }
// Counts instead of setting a flag, so a test that expects 1 also notices a second close.
void D_Close(qsocket_t* s) { Of(s).closed++; }
void D_Shutdown() {}

// The initialisers are positional and must keep the order of net_driver_t's members.
const net_driver_t recording_row = {"Recording", 0, D_Init, D_Listen, D_Search, D_Connect, D_Accept, D_Get,
                                    D_Send, D_SendU, D_CanSend, D_CanSendU, D_Close, D_Shutdown, 0};
// The driver table as it was before Start replaced row 1; TearDown copies it back.
net_driver_t saved_rows[MAX_NET_DRIVERS];

// The program's variable records back at their defaults before they are
// entered again (the registry's copies died with the last test's memory).
struct VarDefault {
    cvar_t* var;
    const char* def;
};
// The host's variables the server reads; the fixture enters these itself.
const VarDefault kHostVars[] = {
    {&developer, "0"}, {&skill, "1"}, {&coop, "0"}, {&deathmatch, "0"}, {&randomclass, "0"},
    {&teamplay, "0"},  {&pausable, "1"},
};
// Entered by the start-ups of the program loader, the network and the server.
const VarDefault kVars[] = {
    {&max_temp_edicts, "30"}, {&nomonsters, "0"}, {&gamecfg, "0"}, {&savedgamecfg, "0"},
    {&scratch1, "0"}, {&scratch2, "0"}, {&scratch3, "0"}, {&scratch4, "0"},
    {&saved1, "0"}, {&saved2, "0"}, {&saved3, "0"}, {&saved4, "0"},
    {&net_messagetimeout, "300"}, {&hostname, "UNNAMED"}, {&net_allowmultiple, "0"},
    {&sv_maxvelocity, "2000"}, {&sv_gravity, "800"}, {&sv_friction, "4"}, {&edgefriction, "2"},
    {&sv_stopspeed, "100"}, {&sv_maxspeed, "640"}, {&sv_accelerate, "10"}, {&sv_idealpitchscale, "0.8"},
    {&sv_idealrollscale, "0.8"}, {&sv_aim, "0.93"}, {&sv_nostep, "0"}, {&sv_walkpitch, "0"},
    {&sv_flypitch, "20"}, {&sv_sound_distance, "800"}, {&sv_update_player, "1"},
    {&sv_update_monsters, "1"}, {&sv_update_missiles, "1"}, {&sv_update_misc, "1"},
    {&sv_ce_scale, "0"}, {&sv_ce_max_size, "0"},
};
cvar_t playerclass = {"_cl_playerclass", const_cast<char*>("1"), 0, 0, 0, nullptr};
// The local player's name and colours, as the client enters them.
cvar_t player_name = {"_cl_name", const_cast<char*>("player"), 0, 0, 0, nullptr};
cvar_t player_color = {"_cl_color", const_cast<char*>("0"), 0, 0, 0, nullptr};

// The next pointers are cleared too, since they would still link to the previous test's registry.
void ResetVariables()
{
    for (const VarDefault& d : kHostVars) {
        d.var->string = const_cast<char*>(d.def);
        d.var->next = nullptr;
    }
    for (const VarDefault& d : kVars) {
        d.var->string = const_cast<char*>(d.def);
        d.var->next = nullptr;
    }
    for (cvar_t* v : {&playerclass, &player_name, &player_color})
        v->next = nullptr;
    playerclass.string = const_cast<char*>("1");
    player_name.string = const_cast<char*>("player");
    player_color.string = const_cast<char*>("0");
}

// Installed as the server's clearmemory hook. Models and program are cleared before the hunk
// memory above the mark is released. svs is left alone: its client array lies below the mark and
// must survive a change of level.
void ClearMemory()
{
    Mod_ClearAll();
    PR_ClearProgs();
    Hunk_FreeToLowMark(hunk_mark);
    std::memset(&sv, 0, sizeof(sv));
}

// Built on the first call and kept for the whole run, because every Start needs the list.
const std::vector<kit::SampleFile>& SampleFiles()
{
    static const std::vector<kit::SampleFile> files = kit::sample_files();
    return files;
}

} // namespace

// The map itself comes first, then its three submodels, then the sample's models in their own
// order; a comparison with the precache depends on this order.
std::vector<std::string> Demo1Models()
{
    std::vector<std::string> m = {"maps/demo1.bsp", "*1", "*2", "*3"};
    for (const char* name : kit::kSampleModels)
        m.push_back(name);
    return m;
}

std::vector<uint8_t> TestProgram(bool failing_farewell)
{
    kit::ProgsBuilder b(kit::Layout::v112);
    kit::Val self = b.Global(GlobalVar::this_ent);
    auto field = [&](FieldVar f) { return b.EngineField(f); };
    kit::Func worldspawn = b.Function("worldspawn");
    b.Begin(worldspawn);
    b.StoreField(self, field(FieldVar::frame), b.Float(300));
    b.StoreField(self, field(FieldVar::skin), b.Float(-1));
    b.StoreField(self, field(FieldVar::scale), b.Float(0.5f));
    b.StoreField(self, field(FieldVar::drawflags), b.Float(NAN));
    b.StoreField(self, field(FieldVar::abslight), b.Float(1e30f));
    b.StoreField(self, field(FieldVar::origin), b.Vector(12.5f, 0, 0));
    b.StoreField(self, field(FieldVar::angles), b.Vector(0, 90, 0));
    b.End();
    kit::Val count = b.NewGlobal("disconnects", TYPE_FLOAT);
    kit::Func missing = b.Builtin("missing", 107);  // an unimplemented slot of the table
    kit::Func bye = b.Function("ClientDisconnect");
    b.Begin(bye);
    // The count goes up before the failing call, so a farewell that ends in a program error is
    // still counted.
    b.Store(count, b.Op(OP_ADD_F, count, b.Float(1)));
    if (failing_farewell)
        b.Call(missing);
    b.End();
    b.SetFunc(GlobalVar::client_disconnect, bye);
    // The other entry points get empty bodies, so the server can call them without any effect on a
    // test.
    for (GlobalVar g : {GlobalVar::start_frame, GlobalVar::player_prethink, GlobalVar::player_postthink,
                        GlobalVar::client_kill, GlobalVar::client_connect, GlobalVar::client_spawn,
                        GlobalVar::client_reenter, GlobalVar::class_change}) {
        kit::Func f = b.Function(std::string("entry") + pr_global_layout[static_cast<size_t>(g)].name);
        b.Begin(f);
        b.End();
        b.SetFunc(g, f);
    }
    return b.Bytes();
}

// Reads the program now loaded; -1 means it has no such global, which a test can tell from a count
// of 0.
float Disconnects()
{
    def_t* d = PR_GlobalByName("disconnects");
    return d ? pr_globals[d->offset].f : -1;
}

void ServerTest::Start(int clients, std::vector<std::string> args,
                       const std::map<std::string, std::vector<uint8_t>>& files)
{
    // SetUp has already started a default server, so a test that calls Start with its own settings
    // first takes that one down.
    if (started_)
        TearDown();
    started_ = true;
    Math_InitSineTable();
    ResetVariables();
    commands_ = std::make_unique<support::ScopedCommands>(64 << 20);
    dir_ = std::make_unique<support::TempUserDir>();
    args.insert(args.begin(), "-noriftways");
    args_ = std::make_unique<support::ScopedArgs>(args);
    out_ = std::make_unique<support::PrintCapture>();
    fake_time = 100.0;
    // The fake clock goes in before the reset, so that the reset already works with fake time.
    sys_clock = FakeClock;
    Sys_ResetClock();
    net_clock = FakeClock;
    net_sleep = FakeSleep;

    // The server's members of the sample (no pictures), with the test's own.
    kit::PakWriter pak;
    // The test's own files go in first and a sample file is added only if its name is still free,
    // so a test's progs.dat wins over the sample's.
    std::map<std::string, std::vector<uint8_t>> members = files;
    for (const kit::SampleFile& f : SampleFiles()) {
        const bool wanted = f.name == "progs.dat" || f.name == "strings.txt" || f.name.rfind("maps/", 0) == 0 ||
                            f.name.rfind("models/", 0) == 0;
        if (wanted && !members.count(f.name))
            members[f.name] = f.data;
    }
    for (const auto& [name, data] : members)
        pak.add(name, data);
    // The pak has to be on disk before FS_Init sets up the search paths.
    std::filesystem::create_directories(dir_->file("rira1"));
    pak.write(dir_->file("rira1/pak0.pak"));

    for (const VarDefault& d : kHostVars)
        Cvar_RegisterVariable(d.var);
    Cvar_RegisterVariable(&playerclass);
    Cvar_RegisterVariable(&player_name);
    Cvar_RegisterVariable(&player_color);
    FS_Init();
    R_InitTextures();
    // The model table is emptied because map names repeat from test to test, and an old entry
    // would stand for a model whose memory is gone.
    std::memset(mod_known, 0, sizeof(mod_known));
    mod_numknown = 0;
    Mod_Init();
    r_texture_external.integer = 0;
    r_pixbytes = 1;
    PR_Init();
    SV_Init();
    Host_InitCommands();

    svs.maxclients = clients;
    // At least four slots are allocated even if fewer are in play: for one client, maxclients is 1
    // and the limit 4.
    svs.maxclientslimit = clients < 4 ? 4 : clients;
    svs.clients = static_cast<client_t*>(Hunk_AllocName(svs.maxclientslimit * sizeof(client_t), "clients"));

    std::memcpy(saved_rows, net_drivers, sizeof(saved_rows));
    // The row is replaced before NET_Init, so the network starts up with the recording driver in
    // place.
    net_drivers[1] = recording_row;
    pending.clear();
    isDedicated = 0;
    NET_Init();
    listening = 1;

    sv_hooks = {};
    sv_hooks.clearmemory = ClearMemory;
    sv_hooks.clientstate = [] { return int(CONN_DEDICATED); };
    // Taken after all start-up allocations, so that ClearMemory never frees them.
    hunk_mark = Hunk_LowMark();
    // Printed also empties the capture, so a test sees only what came after the start.
    startup_ = Printed();
}

// Does nothing on a second call, since Start may already have taken the server down. NET_Shutdown
// must run while the recording row is still in the table and conns_ still holds its records,
// because closing a socket writes to them.
void ServerTest::TearDown()
{
    if (!started_)
        return;
    started_ = false;
    NET_Shutdown();
    std::memcpy(net_drivers, saved_rows, sizeof(saved_rows));
    loop_client = loop_server = nullptr;
    localconnectpending = 0;
    listening = 0;
    net_activeconnections = 0;
    net_activeSockets = net_freeSockets = nullptr;
    pending.clear();
    conns_ = {};
    next_conn_ = 0;
    sv_hooks = {};
    cvar_hooks = {};
    pr_builtins = nullptr;
    pr_numbuiltins = 0;
    pr_edict_area = nullptr;
    pr_edict_area_slots = 0;
    PR_ClearProgs();
    std::memset(&sv, 0, sizeof(sv));
    std::memset(&svs, 0, sizeof(svs));
    host_client = nullptr;
    sv_player = nullptr;
    sv_protocol = PROTOCOL_DEFAULT;
    // The pak files are closed by hand while the search paths can still be walked, and before
    // their directory is removed.
    for (searchpath_t* s = fs_searchpaths; s; s = s->next)
        if (s->pack && s->pack->handle) {
            std::fclose(s->pack->handle);
            s->pack->handle = nullptr;
        }
    fs_searchpaths = nullptr;
    fs_base_searchpaths = nullptr;
    net_clock = Sys_DoubleTime;
    net_sleep = nullptr;
    sys_clock = nullptr;
    Cmd_TokenizeString("");
    // Released in the reverse of the order in which Start made them.
    out_.reset();
    args_.reset();
    dir_.reset();
    commands_.reset();
}

void ServerTest::Command(const std::string& line)
{
    Cmd_ExecuteString(line.c_str(), src_command);
}

// Level 1 makes the new socket belong to the recording driver. The first connection uses
// conns_[0], the next conns_[1] and so on; the result is null when no socket is free or all
// sixteen records are used.
qsocket_t* ServerTest::Connect()
{
    net_driverlevel = 1;
    qsocket_t* s = NET_NewQSocket();
    if (!s || next_conn_ >= static_cast<int>(conns_.size()))
        return nullptr;
    s->driverdata = &conns_[static_cast<size_t>(next_conn_)];
    std::snprintf(s->address, sizeof(s->address), "10.0.0.%d:26000", ++next_conn_);
    pending.push_back(s);
    return s;
}

FakeConn& ServerTest::Conn(qsocket_t* s) { return Of(s); }

// Level 0 is the loopback driver. The check for new clients follows in the same call, so the local
// client already has its slot on return.
qsocket_t* ServerTest::ConnectLocal()
{
    net_driverlevel = 0;
    qsocket_t* c = Loop_Connect("local");
    SV_CheckForNewClients();
    return c;
}

// Both no message and a failed connection give an empty result. The bytes are copied because the
// next read overwrites net_message.
std::vector<uint8_t> ServerTest::ReceiveLocal()
{
    if (NET_GetMessage(loop_client) <= 0)
        return {};
    return std::vector<uint8_t>(net_message.data, net_message.data + net_message.cursize);
}

// A copy of what waits to be sent to the slot; the buffer itself is not cleared.
std::vector<uint8_t> ServerTest::Message(int slot) const
{
    const sizebuf_t& m = svs.clients[slot].message;
    return std::vector<uint8_t>(m.data, m.data + m.cursize);
}

void ServerTest::KeepAllocations() { hunk_mark = Hunk_LowMark(); }

// Each call returns only what was printed since the one before.
std::string ServerTest::Printed()
{
    std::string s = out_->text();
    out_->clear();
    return s;
}

} // namespace server_test
