/*
 * Writes the small fixture level, brings the client side of the engine up and down, and runs input
 * bytes through it. The order is write_client_level, start_client_engine, a ParseTarget or
 * DemoTarget whose run() may be called repeatedly, and stop_client_engine last. ParseTarget puts
 * its input straight into net_message, while DemoTarget writes a file and plays it through the
 * engine's command. Both work on the engine's global client state, so each run clears it first.
 */
#include "kit/client_level.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "client/client.h"
#include "core/cmd.h"
#include "core/errors.h"
#include "core/mathlib.h"
#include "core/msg_io.h"
#include "core/host_state.h"
#include "core/seismfs.h"
#include "core/zone.h"
#include "kit/alias.h"
#include "kit/effect_models.h"
#include "kit/map_builder.h"
#include "kit/pak.h"
#include "kit/sprite.h"
#include "models/model.h"
#include "net/net.h"
#include "render/render.h"
#include "sound/sound.h"

namespace kit {

static void put(const std::string& gamedir, const std::string& name, const std::vector<uint8_t>& bytes)
{
    const std::filesystem::path p = std::filesystem::path(gamedir) / name;
    std::filesystem::create_directories(p.parent_path());
    write_file(p.string(), bytes);
}

static std::vector<uint8_t> text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

void write_client_level(const std::string& gamedir)
{
    put(gamedir, "maps/test.bsp", build_map_bytes(map_room()));
    put(gamedir, "models/thing.mdl", alias_simple().build());
    put(gamedir, "progs/puff.spr", sprite_single(8, 8).build());
    put(gamedir, "strings.txt", text("The gate is shut.\nThe gate opens.\nThird line\n"));
    put(gamedir, "puzzles.txt", text("1\nkey1 Rusty key\n"));
    write_effect_models(gamedir);
}

ServerInfo client_level_info(int protocol)
{
    ServerInfo info;
    info.protocol = protocol;
    info.maxclients = 2;
    info.title = "The Test Room";
    info.models = {"maps/test.bsp", "models/thing.mdl", "progs/puff.spr"};
    info.sounds = {"misc/one.wav", "misc/two.wav"};
    return info;
}

void start_client_engine()
{
    FS_Init();
    R_InitTextures();
    // stop_client_engine leaves the model table as it is, so a second start in the same process
    // has to empty it here.
    std::memset(mod_known, 0, sizeof(mod_known));
    mod_numknown = 0;
    Mod_Init();
    S_Init();
    CL_Cmd_Init();
    CL_Init();
    Hunk_AllocName(0, "-HOST_HUNKLEVEL-");
    host_hunklevel = Hunk_LowMark();
    cls.state = CONN_DISCONNECTED;
    cls.demo_index = -1;
    cls.forced_track = -1;
}

void stop_client_engine()
{
    // Pack files are closed before the list is dropped, since the list is what leads to their
    // handles. Clearing each handle keeps a pack met twice from being closed twice.
    for (searchpath_t* s = fs_searchpaths; s; s = s->next)
        if (s->pack && s->pack->handle) {
            std::fclose(s->pack->handle);
            s->pack->handle = nullptr;
        }
    fs_searchpaths = nullptr;
    fs_base_searchpaths = nullptr;
    host_hunklevel = 0;
    cls = client_static_t{};
    cl = client_state_t{};
    std::memset(cl_entities, 0, sizeof(cl_entities));
    std::memset(cl_static_entities, 0, sizeof(cl_static_entities));
    std::memset(cl_lightstyle, 0, sizeof(cl_lightstyle));
    cl_protocol = 0;
    intro_playing = 0;
    demohack = 0;
    LastServerMessageSize = 0;
    std::memset(player_models, 0, sizeof(player_models));
}

// What a host frame does on the client side after the messages are read:
// beams listed, effects advanced at a fixed frame time.
static void client_frame()
{
    cl.oldtime = cl.time;
    cl.time += 0.05;
    // The list of visible entities is emptied first, or the beams of each frame would pile up on
    // those of the last.
    cl_numvisedicts = 0;
    CL_UpdateTEnts();
    CL_UpdateEffects();
}

ParseTarget::ParseTarget() : net_(std::make_unique<ScriptedNet>())
{
    Math_InitSineTable();
    CL_EstablishConnection("fuzz");
}

ParseTarget::~ParseTarget()
{
    CL_Disconnect();  // while the scripted driver still holds the connection
    net_.reset();
}

ParseTarget::Outcome ParseTarget::run(const uint8_t* data, size_t size, bool with_level)
{
    try {
        CL_ClearState();
        cls.state = CONN_CONNECTED;
        cls.signon = 0;
        net_->incoming.clear();
        // The server info goes through the same parser as the input, so an error thrown while the
        // level is set up also ends the run with an outcome.
        if (with_level) {
            SZ_Clear(&net_message);
            const std::vector<uint8_t> info = SvcBuilder().serverinfo(client_level_info()).data;
            SZ_Write(&net_message, info.data(), static_cast<int>(info.size()));
            CL_ParseServerMessage();
        }
        SZ_Clear(&net_message);
        // Empty input skips the write and the parser gets an empty message; longer input is cut to
        // the buffer's maxsize.
        if (size)
            SZ_Write(&net_message, data, static_cast<int>(std::min<size_t>(size, net_message.maxsize)));
        CL_ParseServerMessage();
        // The frames stay inside the try, since an effect started by the message may raise its
        // error only when advanced.
        for (int frame = 0; frame < 3; frame++)
            client_frame();
    } catch (const HostError&) {
        return HostErrorEnd;
    } catch (const HostEndGame&) {
        return EndGameEnd;
    } catch (const SysError&) {
        return FatalEnd;
    }
    return Parsed;
}

// Returns the name of the first check that fails, so cl_numvisedicts is tested before the loop
// that uses it. It reads globals only, and so describes the state the latest run left.
std::string ParseTarget::broken_invariant()
{
    if (cl.num_entities < 0 || cl.num_entities > CL_MAX_EDICTS)
        return "num_entities";
    if (cl.num_statics < 0 || cl.num_statics > CL_MAX_STATIC_ENTITIES)
        return "num_statics";
    if (cl_numvisedicts < 0 || cl_numvisedicts > CL_MAX_VISEDICTS)
        return "cl_numvisedicts";
    if (cl.maxclients < 0 || cl.maxclients > 16 || (cl.maxclients && !cl.scores))
        return "maxclients";
    // An index, so it must stay below CL_MAX_EDICTS, while num_entities is a count and may equal
    // it.
    if (cl.viewentity < 0 || cl.viewentity >= CL_MAX_EDICTS)
        return "viewentity";
    if (cls.message.cursize < 0 || cls.message.cursize > cls.message.maxsize)
        return "cls.message";
    // length has to leave room for the terminator at map[length], hence the strict upper bound.
    for (const lightstyle_t& ls : cl_lightstyle)
        if (ls.length < 0 || ls.length >= static_cast<int>(sizeof(ls.map)) || ls.map[ls.length] != 0)
            return "lightstyle";
    // Recounts the occupied entries, any nonzero value as one, to catch an effect that took or
    // released an entity without adjusting the total.
    int used = 0;
    for (int u : EntityUsed)
        used += u != 0;
    if (EffectEntityCount != used)
        return "EffectEntityCount";
    if (StreamEntityCount < 0 || StreamEntityCount > CL_MAX_STREAM_ENTITIES)
        return "StreamEntityCount";
    for (int i = 0; i < cl_numvisedicts && i < CL_MAX_VISEDICTS; i++)
        if (!cl_visedicts[i] || !cl_visedicts[i]->model)
            return "cl_visedicts";
    return "";
}

DemoTarget::DemoTarget() : net_(std::make_unique<ScriptedNet>()) { Math_InitSineTable(); }

DemoTarget::~DemoTarget()
{
    CL_StopPlayback();
    net_.reset();
}

ParseTarget::Outcome DemoTarget::run(const uint8_t* data, size_t size, int max_frames)
{
    ParseTarget::Outcome outcome = ParseTarget::Parsed;
    try {
        CL_StopPlayback();
        CL_ClearState();
        SZ_Clear(&cmd_text);
        write_file(std::string(fs_userdir) + "/fuzz.dem", std::vector<uint8_t>(data, data + size));
        Cmd_ExecuteString("playdemo fuzz", src_command);
        // Does not run at all if playdemo started no playback. The default 64 frames at 0.05
        // seconds cover 3.2 seconds.
        for (int frame = 0; frame < max_frames && cls.demo_playback; frame++) {
            host_framecount++;
            host_frametime = 0.05;
            CL_ReadFromServer();
            CL_UpdateEffects();
        }
    } catch (const HostError&) {
        outcome = ParseTarget::HostErrorEnd;
    } catch (const HostEndGame&) {
        outcome = ParseTarget::EndGameEnd;
    } catch (const SysError&) {
        outcome = ParseTarget::FatalEnd;
    }
    // Reached after the caught errors and at the frame limit too, so the demo does not stay in
    // playback.
    CL_StopPlayback();
    return outcome;
}

}  // namespace kit
