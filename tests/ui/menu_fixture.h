// The menus over a memory frame buffer: the sample game's pictures (with
// solid, numbered stand-ins for the titles, cursors and portraits so that a
// probe tells which one is drawn), the console variables the pages change,
// the keys, and scripted button masks through the real button reader.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/snapshot.h"
#include "client/chase.h"
#include "client/client.h"
#include "client/view.h"
#include "core/cmd.h"
#include "core/host_state.h"
#include "kit/render_kit.h"
#include "kit/sample.h"
#include "net/net.h"
#include "platform/gp2x.h"
#include "platform/in_sdl.h"
#include "platform/vid_sdl.h"
#include "server/server.h"
#include "sound/snd_local.h"
#include "sound/sound.h"
#include "ui/console.h"
#include "ui/keys.h"
#include "ui/m_local.h"
#include "ui/menu.h"
#include "ui/screen.h"
#include "ui/ui_fixture.h"

namespace menutest {

using uitest::MemoryScreen;

constexpr uint8_t kTitleBase = 100;  // "gfx/menu/title<n>.lmp" is solid kTitleBase + n
constexpr uint8_t kDotBase = 120;    // "gfx/menu/menudot<n>.lmp" is solid kDotBase + n
constexpr uint8_t kPlaque = 130;
constexpr uint8_t kPortraitBase = 140;  // "gfx/cport<n>.lmp"
constexpr uint8_t kSlots = 150;         // load.lmp; save.lmp is kSlots + 1
constexpr uint8_t kHelpBase = 160;      // "gfx/menu/help0<n>.lmp"

// Approved pictures under tests/snapshots/<name>.png (support/snapshot.h).
inline void ExpectSnapshot(const std::string& name, const MemoryScreen& s)
{
    kit::Image8 image(s.width(), s.height());
    image.pixels = s.Frame();
    support::ExpectSnapshot(name, image, kit::sample_palette());
}

class MenuTest : public uitest::DrawTest {
protected:
    bool sample_art_ = false;  // the sample's own pictures and font throughout (snapshots)
    std::unique_ptr<MemoryScreen> screen_;

    static std::vector<cvar_t*> Variables()
    {
        return {&timelimit,     &skill,           &coop,         &teamplay,      &fraglimit,
                &randomclass,   &scr_viewsize,    &v_gamma,      &sensitivity,   &bgmtype,
                &bgmvolume,     &volume,          &cl_forwardspeed, &cl_backspeed, &m_pitch,
                &_enable_mouse, &crosshair,       &chase_active, &hostname,      &cl_name,
                &cl_color,      &cl_playerclass,  &nosound};
    }

    void SetUp() override
    {
        DrawTest::SetUp();
        for (const kit::SampleFile& f : kit::sample_files()) {
            if (f.name.rfind("gfx", 0) != 0 && f.name != "default.cfg")
                continue;
            if (!sample_art_ && f.name == "gfx/menu/conchars.lmp")
                continue;  // the fixture font: each glyph's pixels are its number
            Write(f.name, f.data);
        }
        if (!sample_art_) {
            for (int n = 0; n <= 8; n++)
                Write("gfx/menu/title" + std::to_string(n) + ".lmp", kit::solid_pic(160, 24, uint8_t(kTitleBase + n)));
            for (int n = 1; n <= 8; n++)
                Write("gfx/menu/menudot" + std::to_string(n) + ".lmp", kit::solid_pic(8, 8, uint8_t(kDotBase + n)));
            for (int n = 1; n <= 5; n++)
                Write("gfx/cport" + std::to_string(n) + ".lmp", kit::solid_pic(8, 8, uint8_t(kPortraitBase + n)));
            Write("gfx/menu/hplaque.lmp", kit::solid_pic(8, 8, kPlaque));
            Write("gfx/menu/frame.lmp", kit::solid_pic(64, 64, 255));  // all transparent: the portrait shows
            Write("gfx/menu/load.lmp", kit::solid_pic(160, 24, kSlots));
            Write("gfx/menu/save.lmp", kit::solid_pic(160, 24, kSlots + 1));
            for (int n = 1; n <= 5; n++)
                Write("gfx/menu/help0" + std::to_string(n) + ".lmp", kit::solid_pic(16, 10, uint8_t(kHelpBase + n)));
        }
        for (cvar_t* v : Variables()) {
            support::FreshVariable(v);
            Cvar_RegisterVariable(v);
        }
        Start();
        for (auto& b : keybindings)
            b = nullptr;
        Key_Init();
        std::strcpy(fs_userdir, dir_.file("rira1").c_str());
        cls = client_static_t{};
        cls.state = CONN_DISCONNECTED;
        cls.demo_index = -1;
        cl = client_state_t{};
        sv.active = 0;
        svs.maxclients = 1;
        svs.maxclientslimit = 4;
        realtime = 1000;
        host_frametime = 0.1;
        key_dest = KD_GAME;
        m_state = m_none;
        GP2X_JoystickStatePrev = 0;
        gp2x_joystick_source = [] { return held; };
        screen_ = std::make_unique<MemoryScreen>(320, 240, 0);
        {
            support::PrintCapture quiet;
            M_Init();
        }
    }
    void TearDown() override
    {
        screen_.reset();
        gp2x_joystick_source = nullptr;
        GP2X_JoystickStatePrev = 0;
        held = 0;
        for (auto& b : keybindings)
            b = nullptr;
        Key_ClearStates();
        cls = client_static_t{};
        cl = client_state_t{};
        sv.active = 0;
        key_dest = KD_GAME;
        m_state = m_none;
        fs_userdir[0] = 0;
        realtime = 0;
        host_frametime = 0;
        scr_con_current = 0;
        DrawTest::TearDown();
    }

    // The button mask the reader sees now.
    static inline uint32_t held = 0;
    // Presses and releases buttons one after the other, a frame each.
    static void Buttons(std::initializer_list<uint32_t> bits)
    {
        for (uint32_t b : bits) {
            held = b;
            IN_SendKeyEvents();
            held = 0;
            IN_SendKeyEvents();
        }
    }
    // A key from the keyboard (letters the pad cannot give).
    static void Key(int key)
    {
        Key_Event(key, 1);
        Key_Event(key, 0);
    }
    // What is queued in the command buffer, which is then emptied. A button
    // released after its press closed the menu ends its game action ("-...");
    // those lines are left out.
    static std::string Queued()
    {
        std::string all(reinterpret_cast<const char*>(cmd_text.data), static_cast<size_t>(cmd_text.cursize));
        SZ_Clear(&cmd_text);
        std::string s;
        for (size_t at = 0; at < all.size();) {
            size_t end = all.find('\n', at);
            end = end == std::string::npos ? all.size() : end + 1;
            if (all[at] != '-')
                s += all.substr(at, end - at);
            at = end;
        }
        return s;
    }
    // One frame of the menus (time moves by host_frametime).
    void Draw(int frames = 1)
    {
        for (int i = 0; i < frames; i++) {
            realtime += host_frametime;
            VID_LockBuffer();
            M_Draw();
            VID_UnlockBuffer();
        }
    }
    uint8_t At(int x, int y) const { return screen_->At(x, y); }
    // Menu text at (x, y): the fixture glyph of each byte (its number in
    // rows 0..6, the menu mark in row 7).
    std::string TextAt(int x, int y, int len) const
    {
        std::string s;
        for (int i = 0; i < len; i++) {
            const uint8_t c = At(x + 8 * i, y);
            s += c == 0 ? ' ' : static_cast<char>(At(x + 8 * i + 1, y + 1) == c ? c : '?');
        }
        return s;
    }
};

}  // namespace menutest
