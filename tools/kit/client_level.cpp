#include "kit/client_level.h"

#include <cstring>
#include <filesystem>

#include "client/client.h"
#include "core/errors.h"
#include "core/host_state.h"
#include "core/seismfs.h"
#include "core/zone.h"
#include "kit/alias.h"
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

}  // namespace kit
