/*
 * Holds the server's shared state and takes it from start-up to a running level with greeted
 * clients. SV_Init comes first, because level loading and the greeting read the model names and
 * protocol it sets. SV_SpawnServer tells connected clients to reconnect, then SV_LoadLevel
 * rebuilds sv, spawns the entities, runs two physics frames, records baselines and greets the
 * active clients. SV_CheckForNewClients gives a new connection a slot in svs.clients and sends the
 * same greeting. Greetings go into a client's own message buffer, baselines into sv.signon. When a
 * spawn fails, the waiting clients lose their slots.
 */
#include "server/server.h"

#include <cstdio>
#include <cstring>

#include "core/cmd.h"
#include "core/common.h"
#include "core/errors.h"
#include "core/host_state.h"
#include "core/msg_io.h"
#include "core/print.h"
#include "core/seismfs.h"
#include "core/strlcat.h"
#include "core/strlcpy.h"
#include "core/sys.h"
#include "core/zone.h"
#include "progs/pr_exec.h"
#include "progs/pr_strng.h"
#include "server/world.h"

server_t sv;
svs_t svs;
client_t* host_client;
edict_t* sv_player;
int sv_protocol = PROTOCOL_DEFAULT;
int sv_kingofhill;
int current_skill;
// Five bytes hold the star, up to three digits and the terminator, so "*999" is the longest name
// that fits uncut.
char localmodels[MAX_SV_MODELS][5];
server_hooks_t sv_hooks;

// The console name is the C++ identifier turned into text, so renaming a variable here also
// renames it for the console and for saved settings.
#define SV_CVAR(var, def, flags) cvar_t var = {#var, const_cast<char*>(def), flags, 0, 0, nullptr}
SV_CVAR(sv_maxvelocity, "2000", 0);
SV_CVAR(sv_gravity, "800", CVAR_NOTIFY | CVAR_SERVERINFO);
SV_CVAR(sv_friction, "4", CVAR_NOTIFY | CVAR_SERVERINFO);
SV_CVAR(edgefriction, "2", 0);
SV_CVAR(sv_stopspeed, "100", 0);
SV_CVAR(sv_maxspeed, "640", CVAR_NOTIFY | CVAR_SERVERINFO);
SV_CVAR(sv_accelerate, "10", 0);
SV_CVAR(sv_idealpitchscale, "0.8", 0);
SV_CVAR(sv_idealrollscale, "0.8", 0);
SV_CVAR(sv_aim, "0.93", 0);
SV_CVAR(sv_nostep, "0", 0);
SV_CVAR(sv_walkpitch, "0", 0);
SV_CVAR(sv_flypitch, "20", 0);
SV_CVAR(sv_sound_distance, "800", 0);
SV_CVAR(sv_update_player, "1", CVAR_ARCHIVE);
SV_CVAR(sv_update_monsters, "1", CVAR_ARCHIVE);
SV_CVAR(sv_update_missiles, "1", CVAR_ARCHIVE);
SV_CVAR(sv_update_misc, "1", CVAR_ARCHIVE);
SV_CVAR(sv_ce_scale, "0", CVAR_ARCHIVE);
SV_CVAR(sv_ce_max_size, "0", CVAR_ARCHIVE);
#undef SV_CVAR

// The edict list is written before a fatal error too, so a bad string or
// function index in it shows as "?" instead of raising a second error.
static const char* SV_ListString(int index)
{
    try {
        return PR_GetString(index);
    } catch (const HostError&) {
        return "?";
    }
}

static const char* SV_ListFunction(int32_t index)
{
    // The range test keeps a bad index from reading outside pr_functions, and progs is null until
    // a program is loaded. Index 0 passes, so an unset function field prints the name of function
    // 0.
    if (!progs || index < 0 || index >= progs->functions_count)
        return "?";
    return SV_ListString(pr_functions[index].name);
}

void SV_Edicts(const char* path)
{
    char name[MAX_OSPATH];
    // snprintf returns the length the full text needed, so a result equal to the buffer size
    // already means the last character was cut.
    if (std::snprintf(name, sizeof(name), "%s/%s", fs_userdir, path) >= static_cast<int>(sizeof(name)))
        Sys_Error("%s: %d: string buffer overflow!", "SV_Edicts", __LINE__);
    // Written paths stay below the user directory.
    FILE* f = std::strstr(path, "..") || path[0] == '/' ? nullptr : std::fopen(name, "w");
    // A null here means either a refused path or a failed open; both give the same message.
    if (!f) {
        CON_Printf(CON_NORMAL, "Could not open %s\n", path);
        return;
    }
    std::fprintf(f, "Number of Edicts: %d\n", sv.num_edicts);
    std::fprintf(f, "Server Time: %f\n", sv.time);
    std::fprintf(f, "\n");
    std::fprintf(f, "Num.     Time Class Name                     Model                          Think"
                    "                                    Touch                                    Use\n");
    std::fprintf(f, "---- -------- ------------------------------ ------------------------------ "
                    "---------------------------------------- ---------------------------------------- "
                    "----------------------------------------\n");
    // The world, entity 0, gets no row although the count above includes it: a count of 5 is
    // followed by four rows. Free slots are listed too, since nothing tests e->free.
    for (int n = 1; n < sv.num_edicts; n++) {
        const edict_t* e = EDICT_NUM(n);
        std::fprintf(f, "%3d. %8.2f %-30s %-30s %-40s %-40s %-40s\n", n, e->v.next_think,
                     SV_ListString(e->v.classname), SV_ListString(e->v.model), SV_ListFunction(e->v.think),
                     SV_ListFunction(e->v.touch), SV_ListFunction(e->v.use));
    }
    std::fclose(f);
}

void Sv_Edicts_f()
{
    // The test for a running map is made here and not in SV_Edicts, so code that calls SV_Edicts
    // directly still gets its list.
    if (!sv.active) {
        CON_Printf(CON_NORMAL, "This command can only be executed on a server running a map\n");
        return;
    }
    SV_Edicts(Cmd_Argc() > 1 ? Cmd_Argv(1) : "edicts.txt");
}

// ---- start-up ------------------------------------------------------------------

static int SV_HookServerActive() { return sv.active; }
static int SV_Protocol() { return sv_protocol; }

void SV_Init()
{
    // A variable defined above has to be in this list as well, or it is never registered by this
    // function.
    cvar_t* vars[] = {&sv_maxvelocity, &sv_gravity, &sv_friction, &edgefriction, &sv_stopspeed,
                      &sv_maxspeed, &sv_accelerate, &sv_idealpitchscale, &sv_idealrollscale, &sv_aim,
                      &sv_nostep, &sv_walkpitch, &sv_flypitch, &sv_sound_distance, &sv_update_player,
                      &sv_update_monsters, &sv_update_missiles, &sv_update_misc, &sv_ce_scale,
                      &sv_ce_max_size};
    for (cvar_t* v : vars)
        Cvar_RegisterVariable(v);
    Cmd_AddCommand("sv_edicts", Sv_Edicts_f);
    // Row i holds "*i", which SV_LoadLevel uses as the name of the world's submodel i.
    for (int i = 0; i < MAX_SV_MODELS; i++)
        std::snprintf(localmodels[i], sizeof(localmodels[i]), "*%i", i);
    sv_kingofhill = 0;

    // A result of 0 means the option is absent, and an option without a value after it leaves the
    // default protocol. Text that is not a number becomes 0 in atoi and goes through the same
    // check as a number.
    const int p = COM_CheckParm("-protocol");
    if (p && p + 1 < COM_Argc()) {
        sv_protocol = std::atoi(COM_Argv(p + 1));
        if (sv_protocol != PROTOCOL_OLD && sv_protocol != PROTOCOL_DEFAULT)
            Sys_Error("Bad protocol request %i: Only %i or %i are accepted as protocol version.", sv_protocol,
                      PROTOCOL_OLD, PROTOCOL_DEFAULT);
    }
    CON_Printf(CON_TERMLOG, "Server using %s protocol %i\n", sv_protocol == PROTOCOL_DEFAULT ? "default" : "old",
               sv_protocol);

    // The hooks are functions and not copied values, so a caller gets sv_protocol or sv.active as
    // it is at the moment of the call.
    fs_hooks.protocol = SV_Protocol;
    cvar_hooks.serveractive = SV_HookServerActive;
    cvar_hooks.broadcastprintf = SV_BroadcastPrintf;
    SV_UserInit();
}

// ---- model index -------------------------------------------------------------------

// The precache index of a model name, 0 when it is not in the list.
static int SV_FindModel(const char* name)
{
    // Slot 0 is kept for "no model", and the list ends at the first empty name. An entry placed
    // after a gap would therefore not be found.
    for (int i = 1; i < MAX_SV_MODELS && sv.model_precache[i][0]; i++)
        if (!std::strcmp(sv.model_precache[i], name))
            return i;
    return 0;
}

int SV_ModelIndex(const char* name)
{
    // A null or empty name is a normal "no model" and gives 0 silently; a name that was never
    // precached also gives 0 but is reported.
    if (!name || !name[0])
        return 0;
    const int i = SV_FindModel(name);
    if (!i)
        CON_Printf(CON_NORMAL, "%s: model %s not precached\n", "SV_ModelIndex", name);
    return i;
}

void SV_SaveSpawnparms()
{
    // svs outlives the level while the program's globals do not. SV_LoadLevel writes this value
    // into the next program, so it has to be saved before that program is loaded.
    svs.serverflags = COM_FloatToInt(PR_GlobalFloat(GlobalVar::serverflags));
}

// ---- the greeting ----------------------------------------------------------------------

// The level title: the line of "strings.txt" the world's message names, or
// its netname.
static const char* SV_LevelTitle()
{
    const edict_t* world = sv.edicts;
    const float message = world->v.message;
    // The message number counts from 1: message 1 reads pr_string_index[0], and pr_string_count
    // itself is still valid. Anything outside that range falls back to the netname.
    if (message >= 1 && message <= pr_string_count)
        return pr_global_strings + pr_string_index[COM_FloatToInt(message) - 1];
    return PR_GetString(world->v.netname);
}

static void SV_WriteNameList(sizebuf_t* msg, const char (*names)[64])
{
    // Slot 0 is not sent and an empty string ends the list, so the reader has to number the names
    // from 1. Two names go out as three strings.
    for (int i = 1; i < MAX_SV_MODELS && names[i][0]; i++)
        MSG_WriteString(msg, names[i]);
    MSG_WriteString(msg, "");
}

void SV_SendServerinfo(client_t* client)
{
    sizebuf_t* msg = &client->message;
    client->signon_step = sv_signon_connected;  // its signon starts again
    MSG_WriteByte(msg, svc_print);
    MSG_WriteString(msg, va("%c\nVERSION %4.2f SERVER (%i CRC)", 2, static_cast<double>(SV_VERSION), pr_crc));

    MSG_WriteByte(msg, svc_serverinfo);
    MSG_WriteLong(msg, sv_protocol);
    MSG_WriteByte(msg, svs.maxclients);
    // Cooperative play wins when both variables are set. The extra short goes out only above the
    // old protocol, and the reader can tell because the protocol number comes earlier in the
    // message.
    if (!coop.integer && deathmatch.integer) {
        MSG_WriteByte(msg, 1);
        if (sv_protocol > PROTOCOL_OLD)
            MSG_WriteShort(msg, sv_kingofhill);
    } else {
        MSG_WriteByte(msg, 0);
    }
    MSG_WriteString(msg, SV_LevelTitle());
    SV_WriteNameList(msg, sv.model_precache);
    SV_WriteNameList(msg, sv.sound_precache);

    MSG_WriteByte(msg, svc_cdtrack);
    // The command carries two track bytes, and both get the same track.
    MSG_WriteByte(msg, sv.cd_track);
    MSG_WriteByte(msg, sv.cd_track);

    MSG_WriteByte(msg, svc_midi_name);
    MSG_WriteString(msg, sv.midi_name);

    MSG_WriteByte(msg, svc_setview);
    MSG_WriteShort(msg, NUM_FOR_EDICT(client->edict));

    MSG_WriteByte(msg, svc_signonnum);
    MSG_WriteByte(msg, 1);
}

// ---- new connections --------------------------------------------------------------------

static sv_frame_t* SV_ClientFrames(int slot)
{
    // Each client owns SV_CLIENT_FRAMES consecutive records, so slot 2 starts at record 2 *
    // SV_CLIENT_FRAMES. The layout must match the allocation in SV_LoadLevel.
    return static_cast<sv_frame_t*>(sv.states) + static_cast<ptrdiff_t>(slot) * SV_CLIENT_FRAMES;
}

void SV_CheckForNewClients()
{
    // Takes connections until none is waiting, so several arrivals are handled in one call.
    while (qsocket_t* ret = NET_CheckNewConnections()) {
        int i = 0;
        while (i < svs.maxclients && svs.clients[i].active)
            i++;
        // Running out of slots is fatal, so this code counts on a free slot for each connection it
        // is handed.
        if (i == svs.maxclients)
            Sys_Error("%s: no free clients", "SV_CheckForNewClients");

        client_t* client = &svs.clients[i];
        client->connection = ret;
        CON_Printf(CON_DEVELOPER, "Client %s connected\n", ret->address);

        // With a loaded game the slot already holds the player's spawn parameters. They are
        // carried around the memset below, which would wipe them.
        float spawn_parms[16];
        if (sv.loadgame)
            std::memcpy(spawn_parms, client->spawn_parms, sizeof(spawn_parms));
        std::memset(client, 0, sizeof(*client));
        client->send_all_fields = 1;
        // The memset cleared the pointer stored above, so it is set again.
        client->connection = ret;
        x_strlcpy(client->name, "unconnected", sizeof(client->name));
        // Entity 0 is the world, so client slot i owns entity i + 1.
        client->edict = EDICT_NUM(i + 1);
        client->active = 1;
        client->spawned = 0;
        // The buffers lie inside client_t, so they are set up after the memset and before the
        // greeting writes to them.
        SZ_Init(&client->message, client->msgbuf, sizeof(client->msgbuf));
        client->message.allowoverflow = 1;
        SZ_Init(&client->datagram, client->datagram_buf, sizeof(client->datagram_buf));
        // Frame records left by the slot's former owner must not be taken for the new client's.
        // The pointer can be null when no level has allocated them.
        if (sv.states)
            std::memset(SV_ClientFrames(i), 0, sizeof(sv_frame_t) * SV_CLIENT_FRAMES);
        if (sv.loadgame)
            std::memcpy(client->spawn_parms, spawn_parms, sizeof(spawn_parms));

        SV_SendServerinfo(client);
        client->spawned = 0;
        client->signon_pending = 1;
        net_activeconnections++;
    }
}

// ---- level spawn ----------------------------------------------------------------------------

static void SV_LoadingStart(int stage, int total)
{
    // The hook may be unset. Arguments 0, 0 mark the end of loading, and SV_SpawnServer sends them
    // after success and failure alike.
    if (sv_hooks.loadingstart)
        sv_hooks.loadingstart(stage, total);
}

static void SV_LoadingStep(int add)
{
    if (sv_hooks.loadingstep)
        sv_hooks.loadingstep(add);
}

// Clients told to reconnect to a level that never came: they get their
// farewell and lose their slot, without their entity being touched (there
// is no level for it).
static void SV_DropStrandedClients()
{
    // SV_DropClient is not told which client to drop and works on host_client, so the caller's
    // value is saved and put back.
    client_t* const saved = host_client;
    for (int i = 0; i < svs.maxclients; i++) {
        client_t* c = &svs.clients[i];
        if (!c->active)
            continue;
        host_client = c;
        c->spawned = 0;
        c->edict = nullptr;
        SV_DropClient(0);
    }
    host_client = saved;
}

static void SV_WriteBaseline(int n, edict_t* e)
{
    // The values are stored in the entity and then sent from that same copy, so server and client
    // start from identical rounded numbers.
    edict_baseline_t& b = e->baseline;
    for (int k = 0; k < 3; k++) {
        b.origin[k] = e->v.origin[k];
        b.angles[k] = e->v.angles[k];
    }
    // Only the low byte survives: frame 300 is stored as 44.
    b.frame = static_cast<uint8_t>(COM_FloatToInt(e->v.frame) & 0xFF);
    b.skin = static_cast<uint8_t>(COM_FloatToInt(e->v.skin) & 0xFF);
    // Scale is kept in hundredths, so 1.5 becomes 150; a scale of 3 gives 300 and wraps to 44.
    // Light below is spread over 0 to 255 in the same way.
    b.scale = static_cast<uint8_t>(COM_FloatToInt(static_cast<double>(e->v.scale) * 100.0) & 0xFF);
    b.drawflags = static_cast<uint8_t>(COM_FloatToInt(e->v.drawflags) & 0xFF);
    b.abslight = static_cast<uint8_t>(COM_FloatToInt(static_cast<double>(e->v.abslight) * 255.0) & 0xFF);
    // Entities 1 to maxclients are player slots: they use their own number as colormap and start
    // without a model. Others, the world included, look their model up by name.
    if (n > 0 && n <= svs.maxclients) {
        b.colormap = static_cast<uint8_t>(n);
        b.modelindex = 0;
    } else {
        b.colormap = 0;
        b.modelindex = static_cast<int16_t>(SV_ModelIndex(PR_GetString(e->v.model)));
    }
    std::memset(b.clear_counters, 99, sizeof(b.clear_counters));

    sizebuf_t* msg = &sv.signon;
    SV_MarkSignon();
    MSG_WriteByte(msg, svc_spawnbaseline);
    MSG_WriteShort(msg, n);
    MSG_WriteShort(msg, b.modelindex);
    MSG_WriteByte(msg, b.frame);
    MSG_WriteByte(msg, b.colormap);
    MSG_WriteByte(msg, b.skin);
    MSG_WriteByte(msg, b.scale);
    MSG_WriteByte(msg, b.drawflags);
    MSG_WriteByte(msg, b.abslight);
    // Origin and angle alternate axis by axis, x then x, y then y; a reader has to take them in
    // this order.
    for (int k = 0; k < 3; k++) {
        MSG_WriteCoord(msg, b.origin[k]);
        MSG_WriteAngle(msg, b.angles[k]);
    }
}

static void SV_CreateBaselines()
{
    for (int n = 0; n < sv.num_edicts; n++) {
        edict_t* e = EDICT_NUM(n);
        if (e->free)
            continue;
        // Entities without a model get no baseline, but player slots do even while empty, because
        // a player may enter them later.
        if (n > svs.maxclients && !e->v.modelindex)
            continue;
        SV_WriteBaseline(n, e);
    }
}

// The steps from the memory release to the greeting; false when the world
// model is missing.
static bool SV_LoadLevel(const char* server, const char* startspot)
{
    // The level's memory goes here, so server and startspot must not point into it; SV_SpawnServer
    // passes copies.
    if (sv_hooks.clearmemory)
        sv_hooks.clearmemory();

    x_strlcpy(sv.name, server, sizeof(sv.name));
    if (startspot)
        x_strlcpy(sv.startspot, startspot, sizeof(sv.startspot));

    SV_LoadingStart(1, 100);
    SV_LoadingStep(0);
    PR_LoadProgs(sv.name);
    SV_LoadingStep(10);
    PR_LoadStrings();
    SV_LoadingStep(5);

    std::memset(sv.effects, 0, sizeof(sv.effects));
    const size_t states = sizeof(sv_frame_t) * SV_CLIENT_FRAMES * static_cast<size_t>(svs.maxclients);
    sv.states = Hunk_AllocName(static_cast<int>(states), "states");
    std::memset(sv.states, 0, states);
    // The edict area, sv.num_edicts and the free temporary slots.
    ED_ReserveEdicts();

    SZ_Init(&sv.datagram, sv.datagram_buf, sizeof(sv.datagram_buf));
    SZ_Init(&sv.reliable_datagram, sv.reliable_datagram_buf, sizeof(sv.reliable_datagram_buf));
    SZ_Init(&sv.signon, sv.signon_buf, sizeof(sv.signon_buf));

    // ED_ReserveEdicts has just set up a new entity area, so pointers kept from the former level
    // are stale and are replaced here.
    for (int i = 0; i < svs.maxclients; i++) {
        svs.clients[i].edict = EDICT_NUM(i + 1);
        svs.clients[i].send_all_fields = 1;
    }

    sv.state = ss_loading;
    sv.time = 1.0;
    sv.paused = 0;

    x_strlcpy(sv.name, server, sizeof(sv.name));
    // The caller made sure the whole name fits.
    x_strlcpy(sv.modelname, "maps/", sizeof(sv.modelname));
    x_strlcat(sv.modelname, server, sizeof(sv.modelname));
    x_strlcat(sv.modelname, ".bsp", sizeof(sv.modelname));
    sv.worldmodel = Mod_ForName(sv.modelname, 0);
    // Returning false is enough here, because SV_SpawnServer then drops the clients that were told
    // to reconnect.
    if (!sv.worldmodel) {
        CON_Printf(CON_NORMAL, "Couldn't spawn server %s\n", sv.modelname);
        sv.active = 0;
        return false;
    }
    sv.models[1] = sv.worldmodel;
    SV_ClearWorld();

    sv.sound_precache[0][0] = 0;
    sv.model_precache[0][0] = 0;
    x_strlcpy(sv.model_precache[1], sv.modelname, sizeof(sv.model_precache[1]));
    // The world is submodel 0 and sits in slot 1, so submodel i goes to slot i + 1: with three
    // submodels "*1" lands in slot 2 and "*2" in slot 3. Names and model pointers have to stay in
    // step.
    for (int i = 1; i < sv.worldmodel->numsubmodels && i + 1 < MAX_SV_MODELS; i++) {
        x_strlcpy(sv.model_precache[i + 1], localmodels[i], sizeof(sv.model_precache[i + 1]));
        sv.models[i + 1] = Mod_ForName(localmodels[i], 0);
    }

    edict_t* world = EDICT_NUM(0);
    // entity_fields counts four-byte words, so the clearing also covers fields the game program
    // adds beyond the built-in ones.
    std::memset(&world->v, 0, static_cast<size_t>(progs->entity_fields) * 4);
    world->free = 0;
    world->v.model = PR_SetEngineString(sv.worldmodel->name);
    world->v.modelindex = 1;
    world->v.solid = SOLID_BSP;
    world->v.movetype = MOVETYPE_PUSH;

    // One of the two globals is written; the other keeps the value the freshly loaded program gave
    // it.
    if (!coop.integer)
        PR_GlobalFloat(GlobalVar::game_deathmatch) = deathmatch.value;
    else
        PR_GlobalFloat(GlobalVar::game_coop) = coop.value;
    PR_GlobalFloat(GlobalVar::game_randomclass) = randomclass.value;
    PR_GlobalInt(GlobalVar::map_name) = PR_SetEngineString(sv.name);
    PR_GlobalInt(GlobalVar::start_spot) = PR_SetEngineString(sv.startspot);
    PR_GlobalFloat(GlobalVar::serverflags) = static_cast<float>(svs.serverflags);

    SV_LoadingStep(5);
    // Spawning comes after the world entity, the model slots and the globals are set, since spawn
    // code may read them.
    ED_LoadFromFile(sv.worldmodel->entities);

    // Two frames of 0.1 seconds take sv.time from 1.0 to 1.2 and let entities drop and think once
    // or twice, so the baselines record settled positions.
    host_frametime = 0.1;
    sv.state = ss_active;
    sv.active = 1;
    SV_Physics();
    SV_Physics();

    SV_CreateBaselines();

    // Clients that stayed connected need a new greeting, because the model and sound lists now
    // belong to another level.
    for (int i = 0; i < svs.maxclients; i++) {
        client_t* c = &svs.clients[i];
        if (!c->active)
            continue;
        host_client = c;
        SV_SendServerinfo(c);
        c->spawned = 0;
        c->signon_pending = 1;
    }
    svs.changelevel_issued = 0;
    CON_Printf(CON_DEVELOPER, "Server spawned.\n");
    return true;
}

// A spawn that ends in a recoverable error leaves no level and no client.
static void SV_AbandonSpawn()
{
    // Runs inside the catch blocks of SV_SpawnServer, which then pass the error on to the outer
    // handler.
    sv.active = 0;
    SV_DropStrandedClients();
    SV_LoadingStart(0, 0);
}

void SV_SpawnServer(const char* server, const char* startspot)
{
    // "maps/%s.bsp" of the name must fit sv.modelname; a longer name is
    // refused before anything changes.
    if (std::strlen(server) + std::strlen("maps/.bsp") >= sizeof(sv.modelname)) {
        // The nine characters of "maps/" and ".bsp" and a terminator must fit too: a 64-byte
        // buffer would take a name of 54 characters at most.
        CON_Printf(CON_NORMAL, "Couldn't spawn server maps/%s.bsp\n", server);
        return;
    }
    if (!hostname.string[0])
        Cvar_Set("hostname", "UNNAMED");
    if (sv_hooks.spawnbegins)
        sv_hooks.spawnbegins();
    CON_Printf(CON_DEVELOPER, "%s: %s\n", "SV_SpawnServer", server);

    // The game program asked for this level: its players travel along.
    if (svs.changelevel_issued)
        SaveGamestate(1);

    // The order to reconnect goes out while the former level still stands; a client in this same
    // process gets it as a console command.
    if (sv.active) {
        uint8_t data[128];
        sizebuf_t msg;
        SZ_Init(&msg, data, sizeof(data));
        MSG_WriteByte(&msg, svc_stufftext);
        MSG_WriteString(&msg, "reconnect\n");
        NET_SendToAll(&msg, 5.0);
        if (sv_hooks.clientstate && sv_hooks.clientstate() != CONN_DEDICATED)
            Cmd_ExecuteString("reconnect\n", src_command);
    }

    if (coop.integer)
        Cvar_SetValue("deathmatch", 0);
    // The value is held to 0 to 4, so -1 becomes 0 and 7 becomes 4, and written back so that the
    // variable shows the skill in use.
    current_skill = skill.integer < 0 ? 0 : skill.integer > 4 ? 4 : skill.integer;
    Cvar_SetValue("skill", static_cast<float>(current_skill));

    // The copies of the names survive the release of the level's memory.
    char name[64], spot[64];
    x_strlcpy(name, server, sizeof(name));
    if (startspot)
        x_strlcpy(spot, startspot, sizeof(spot));
    bool spawned = false;
    try {
        spawned = SV_LoadLevel(name, startspot ? spot : nullptr);
    } catch (const HostError&) {
        SV_AbandonSpawn();
        throw;
    } catch (const HostEndGame&) {
        SV_AbandonSpawn();
        throw;
    }
    // A missing world model arrives here as false and not as an exception, so the clients are
    // dropped on this path separately.
    if (!spawned)
        SV_DropStrandedClients();
    SV_LoadingStart(0, 0);
}
