// The view's world for the view, palette and chase tests: fresh registries
// with the view's, the chase camera's and the few client and screen variables
// it reads, a cleared client with a player entity standing on the ground, a
// test base palette and colormap, and a damage message writer.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "client/chase.h"
#include "client/client.h"
#include "client/view.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/host_state.h"
#include "core/mathlib.h"
#include "core/msg_io.h"
#include "models/model.h"
#include "platform/vid_sdl.h"
#include "render/render.h"
#include "support/support.h"
#include "ui/console.h"
#include "ui/screen.h"

namespace view_test {

struct ViewVar {
    cvar_t* var;
    const char* name;
    const char* def;
    int flags;
};

// Every variable V_Init enters, in its order.
inline const ViewVar kViewVars[] = {
    {&v_centermove, "v_centermove", "0.15", 0},
    {&v_centerspeed, "v_centerspeed", "500", 0},
    {&v_centerrollspeed, "v_centerrollspeed", "125", 0},
    {&v_iyaw_cycle, "v_iyaw_cycle", "2", 0},
    {&v_iroll_cycle, "v_iroll_cycle", "0.5", 0},
    {&v_ipitch_cycle, "v_ipitch_cycle", "1", 0},
    {&v_iyaw_level, "v_iyaw_level", "0.3", 0},
    {&v_iroll_level, "v_iroll_level", "0.1", 0},
    {&v_ipitch_level, "v_ipitch_level", "0.3", 0},
    {&v_idlescale, "v_idlescale", "0", 0},
    {&crosshair, "crosshair", "0", CVAR_ARCHIVE},
    {&cl_crossx, "cl_crossx", "0", CVAR_ARCHIVE},
    {&cl_crossy, "cl_crossy", "0", CVAR_ARCHIVE},
    {&crosshaircolor, "crosshaircolor", "75", CVAR_ARCHIVE},
    {&scr_ofsx, "scr_ofsx", "0", 0},
    {&scr_ofsy, "scr_ofsy", "0", 0},
    {&scr_ofsz, "scr_ofsz", "0", 0},
    {&cl_rollspeed, "cl_rollspeed", "200", 0},
    {&cl_rollangle, "cl_rollangle", "2.0", 0},
    {&cl_bob, "cl_bob", "0.02", 0},
    {&cl_bobcycle, "cl_bobcycle", "0.6", 0},
    {&cl_bobup, "cl_bobup", "0.5", 0},
    {&v_kicktime, "v_kicktime", "0.5", 0},
    {&v_kickroll, "v_kickroll", "0.6", 0},
    {&v_kickpitch, "v_kickpitch", "0.6", 0},
    {&v_gamma, "gamma", "1", CVAR_ARCHIVE},
};

// Chase_Init's, in its order.
inline const ViewVar kChaseVars[] = {
    {&chase_back, "chase_back", "100", 0},
    {&chase_up, "chase_up", "16", 0},
    {&chase_right, "chase_right", "0", 0},
    {&chase_active, "chase_active", "0", 0},
};

// The others the view reads, which the client and the screen enter.
inline const ViewVar kOtherVars[] = {
    {&scr_viewsize, "viewsize", "110", CVAR_ARCHIVE},
    {&cl_forwardspeed, "cl_forwardspeed", "200", CVAR_ARCHIVE},
    {&lookspring, "lookspring", "0", CVAR_ARCHIVE},
};

// Registered records keep pointers into the memory block of the test that
// entered them: their defaults go back before they are entered again.
template <size_t N>
void ResetVariables(const ViewVar (&vars)[N])
{
    for (const ViewVar& v : vars) {
        v.var->string = const_cast<char*>(v.def);
        v.var->next = nullptr;
    }
}

inline void EnterViewVariables()
{
    ResetVariables(kViewVars);
    ResetVariables(kChaseVars);
    ResetVariables(kOtherVars);
    V_Init();
    Chase_Init();
    for (const ViewVar& v : kOtherVars)
        Cvar_RegisterVariable(v.var);
}

constexpr int kPlayer = 1;
constexpr float kViewHeight = 22;
constexpr float kEps = 1.0f / 32;

enum { PITCH = 0, YAW = 1, ROLL = 2 };

// Words of the player's program fields.
constexpr int kMovetype = 8, kHealth = 57, kArtiActive = 143, kSpeedFactor = 145, kCameraEnt = 162;

// The renderer's frame needs a world: one empty leaf, seen from everywhere.
struct EmptyWorld {
    leaf_t leaf{};
    model_t model{};
    EmptyWorld()
    {
        leaf.contents = CONTENTS_EMPTY;
        model.nodes = reinterpret_cast<node_t*>(&leaf);
        model.leafs = &leaf;
    }
};

// The renderer prepared for the client's world, and the screen update's
// buffer lock held while the test runs the view.
inline void PrepareRenderer()
{
    R_NewMap();
    lockcount = 0;
    VID_LockBuffer();
}

struct ViewTest : ::testing::Test {
    std::unique_ptr<support::ScopedCommands> commands;
    EmptyWorld world;
    uint8_t base[768];
    uint8_t colormap[64 * 256] = {};
    uint8_t message[64];
    sizebuf_t saved_message{};
    cshift_t saved_empty{};

    void SetUp() override
    {
        Math_InitSineTable();
        commands = std::make_unique<support::ScopedCommands>();
        EnterViewVariables();
        cl = client_state_t{};
        cls = client_static_t{};
        std::memset(cl_entities, 0, sizeof(cl_entities));
        r_refdef = refdef_t{};
        v_dmg_time = v_dmg_roll = v_dmg_pitch = 0;
        oldz = 0;
        con_forcedup = 0;
        host_frametime = 0;
        oldgammavalue = 0;
        palette_changed = 0;
        saved_empty = cshift_empty;
        saved_message = net_message;
        // a base palette with distinct channels: (i, 255 - i, i / 2)
        for (int i = 0; i < 256; i++) {
            base[i * 3] = static_cast<uint8_t>(i);
            base[i * 3 + 1] = static_cast<uint8_t>(255 - i);
            base[i * 3 + 2] = static_cast<uint8_t>(i / 2);
        }
        host_basepal = base;
        vid.colormap = colormap;

        cl.viewentity = kPlayer;
        cl.maxclients = 1;
        cl.onground = 1;
        cl.viewheight = kViewHeight;
        cl.v.setf(kHealth, 100);
        cl.v.setf(kSpeedFactor, 1);
        cl.time = 10;
        cl.oldtime = 10;
        cl.worldmodel = &world.model;
        PrepareRenderer();
    }

    void TearDown() override
    {
        lockcount = 0;
        cshift_empty = saved_empty;
        net_message = saved_message;
        host_basepal = nullptr;
        vid = vid_t{};
        host_frametime = 0;
        commands.reset();
    }

    entity_t& Player() { return cl_entities[kPlayer]; }

    // One screen update of the view dt seconds after the last.
    void Frame(double dt = 0.1)
    {
        cl.oldtime = cl.time;
        cl.time += dt;
        host_frametime = dt;
        V_RenderView();
    }

    // Feeds a damage message's payload to V_ParseDamage.
    void Damage(int armor, int blood, float x, float y, float z)
    {
        net_message.data = message;
        net_message.maxsize = sizeof(message);
        net_message.cursize = 0;
        MSG_WriteByte(&net_message, armor);
        MSG_WriteByte(&net_message, blood);
        MSG_WriteCoord(&net_message, x);
        MSG_WriteCoord(&net_message, y);
        MSG_WriteCoord(&net_message, z);
        MSG_BeginReading();
        V_ParseDamage();
    }

    std::string Run(const char* text)
    {
        support::PrintCapture out;
        Cmd_ExecuteString(text, src_command);
        return out.text();
    }
};

inline void Set(float* v, float x, float y, float z)
{
    v[0] = x;
    v[1] = y;
    v[2] = z;
}

} // namespace view_test
