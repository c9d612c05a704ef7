// A level for the physics tests: the world fixture's map and program with
// the engine's entry functions filled, the physics variables at their
// defaults, a fixed frame time, a log of game calls and optional client slots.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/view.h"
#include "core/host_state.h"
#include "progs/pr_strng.h"
#include "world_fixture.h"

namespace world_test {

// What the game functions of a test did, in order: "name:self:other@time".
inline std::vector<std::string> calls;

struct PhysTest : WorldTest {
    kit::ProgsBuilder b;
    kit::Val self, other;
    kit::Func log, remove;
    std::unique_ptr<client_t[]> clients;

    // A fresh program of the layout with the log and remove builtins and
    // the entry points the frame runs (empty unless a test fills them).
    void Program(kit::Layout layout)
    {
        b = kit::ProgsBuilder(layout);
        self = b.Global(GlobalVar::this_ent);
        other = b.Global(GlobalVar::other_ent);
        log = b.Builtin("log", 1, {TYPE_STRING});
        remove = b.Builtin("remove", 2, {TYPE_ENTITY});
        for (auto [name, g] : {std::pair{"StartFrame", GlobalVar::start_frame},
                               std::pair{"PlayerPreThink", GlobalVar::player_prethink},
                               std::pair{"PlayerPostThink", GlobalVar::player_postthink}}) {
            kit::Func f = b.Function(name);
            b.Begin(f);
            b.End();
            b.SetFunc(g, f);
        }
    }

    static void SetVar(cvar_t& v, float value)
    {
        v.value = value;
        v.integer = static_cast<int>(value);
    }

    void SetUp() override
    {
        WorldTest::SetUp();
        calls.clear();
        host_frametime = 0.1;
        SetVar(sv_gravity, 800);
        SetVar(sv_maxvelocity, 2000);
        SetVar(sv_nostep, 0);
        SetVar(sv_friction, 4);
        SetVar(edgefriction, 2);
        SetVar(sv_stopspeed, 100);
        SetVar(sv_maxspeed, 640);
        SetVar(sv_accelerate, 10);
        SetVar(sv_idealpitchscale, 0.8f);
        SetVar(cl_rollspeed, 200);
        SetVar(cl_rollangle, 2);
        SetVar(developer, 0);
        table[1] = [] {
            const int self_slot = PR_GlobalInt(GlobalVar::this_ent) / pr_edict_size;
            const int other_slot = PR_GlobalInt(GlobalVar::other_ent) / pr_edict_size;
            char text[160];
            std::snprintf(text, sizeof(text), "%s:%d:%d@%g", PR_GetString(pr_globals[4].i), self_slot, other_slot,
                          PR_GlobalFloat(GlobalVar::time));
            calls.push_back(text);
        };
        table[2] = [] { ED_Free(PROG_TO_EDICT(pr_globals[4].i)); };
        Program(kit::Layout::v112);
    }
    void TearDown() override
    {
        svs = {};
        host_frametime = 0;
        WorldTest::TearDown();
    }

    // A game function that logs its name and then does body.
    kit::Func Logged(const char* name, const std::function<void()>& body = nullptr)
    {
        kit::Func f = b.Function(name);
        b.Begin(f);
        b.Call(log, {b.Str(name)});
        if (body)
            body();
        b.End();
        return f;
    }

    // The level on a map; maxclients client slots, all inactive.
    void Start(const kit::MapDesc& map, int maxclients = 0)
    {
        std::memset(mod_known, 0, sizeof(mod_known));  // the map's name is reused
        mod_numknown = 0;
        LoadMap(map);
        StartLevel(b);
        SZ_Init(&sv.datagram, sv.datagram_buf, sizeof(sv.datagram_buf));
        std::strcpy(sv.sound_precache[1], "misc/hith2o.wav");
        svs.maxclients = maxclients;
        if (maxclients) {
            clients = std::make_unique<client_t[]>(maxclients);
            svs.clients = clients.get();
            sv.num_edicts = 1 + maxclients;
            for (int i = 0; i < maxclients; i++) {
                clients[i].edict = EDICT_NUM(i + 1);
                clients[i].edict->free = 0;
            }
        }
    }

    // A room with its floor at 0 and walls at +-512.
    static kit::MapDesc Room()
    {
        kit::MapDesc d;
        d.world_mins = {-512, -512, 0};
        d.world_maxs = {512, 512, 256};
        return d;
    }

    // An entity of the given movement type, a point unless half is given.
    edict_t* Mover(int movetype, float x, float y, float z, float half = 0, int solid = SOLID_BOX)
    {
        edict_t* e = Spawn();
        e->v.movetype = static_cast<float>(movetype);
        e->v.solid = static_cast<float>(solid);
        e->v.classname = PR_SetEngineString("mover");
        Set(e->v.origin, x, y, z);
        Set(e->v.mins, -half, -half, -half);
        Set(e->v.maxs, half, half, half);
        Set(e->v.size, 2 * half, 2 * half, 2 * half);
        SV_LinkEdict(e, 0);
        return e;
    }
    // The player of client slot 1 (active), standing-size, walking.
    edict_t* Player(float x, float y, float z)
    {
        clients[0].active = 1;
        edict_t* e = clients[0].edict;
        e->v.movetype = MOVETYPE_WALK;
        e->v.solid = SOLID_BOX_ALT;
        e->v.classname = PR_SetEngineString("player");
        e->v.health = 100;
        e->v.friction = 1;
        Set(e->v.origin, x, y, z);
        VectorCopy(e->v.origin, e->v.old_origin);
        Set(e->v.mins, -16, -16, -24);
        Set(e->v.maxs, 16, 16, 32);
        Set(e->v.size, 32, 32, 56);
        Set(e->v.view_offset, 0, 0, 22);
        SV_LinkEdict(e, 0);
        return e;
    }
    static void Frames(int n)
    {
        for (int i = 0; i < n; i++)
            SV_Physics();
    }
    static int Flags(const edict_t* e) { return static_cast<int>(e->v.flags); }
    // The sounds written into the frame's datagram since it was last cleared
    // (each of 11 bytes at full volume and attenuation 1).
    static int Sounds()
    {
        for (int i = 0; i < sv.datagram.cursize; i += 11)
            EXPECT_EQ(sv.datagram.data[i], svc_sound);
        return sv.datagram.cursize / 11;
    }
};

} // namespace world_test
