// The video layer over SDL's dummy driver (no display needed): fresh
// registries and memory, a chosen command line and memory block size, and a
// recorder of the rectangles pushed to the screen.
#pragma once

#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/cvar.h"
#include "core/host_state.h"
#include "core/sys.h"
#include "kit/sample.h"
#include "platform/vid_sdl.h"
#include "render/render.h"
#include "support/support.h"
#include "ui/screen.h"

namespace video_test {

struct Pushed {
    int x, y, w, h;
    bool operator==(const Pushed& o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
};
inline std::vector<Pushed> g_pushed;
inline void RecordPush(SDL_Surface*, int x, int y, int w, int h)
{
    g_pushed.push_back({x, y, w, h});
}

inline std::ostream& operator<<(std::ostream& os, const Pushed& p)
{
    return os << "(" << p.x << "," << p.y << " " << p.w << "x" << p.h << ")";
}

inline cvar_t* const kVideoVariables[] = {&vid_mode,        &vid_config_glx, &vid_config_gly, &vid_config_swx,
                                          &vid_config_swy,  &vid_config_fscr, &_enable_mouse, &vid_showload};

struct Video : ::testing::Test {
    support::ScopedCommands commands{48 << 20};
    std::unique_ptr<support::ScopedArgs> args;
    std::vector<uint8_t> palette = kit::sample_palette();
    std::vector<uint8_t> colormap = kit::sample_colormap(palette);
    std::string driver = "dummy";

    void SetUp() override
    {
        g_pushed.clear();
        vid_pushrect = RecordPush;
        host_colormap = colormap.data();
    }

    void TearDown() override
    {
        VID_Shutdown();
        if (SDL_WasInit(SDL_INIT_VIDEO))
            SDL_Quit();
        vid_pushrect = saved_push_;
        vid_listmodes = saved_list_;
        host_colormap = nullptr;
        d_pzbuffer = nullptr;
        unsetenv("SDL_VIDEODRIVER");
    }

    // The command line and memory block size of the run (32 MB by default).
    void Args(std::initializer_list<const char*> list, int memsize = 32 << 20)
    {
        args.reset();  // restores the parameters before a new set is installed
        args = std::make_unique<support::ScopedArgs>(list);
        host_parms->memsize = memsize;
    }

    // VID_Init as start-up runs it, with the variables fresh.
    void Init()
    {
        if (!args)
            Args({});
        setenv("SDL_VIDEODRIVER", driver.c_str(), 1);
        for (cvar_t* v : kVideoVariables)
            support::FreshVariable(v);
        VID_Init(palette.data());
    }

protected:
    void (*saved_push_)(SDL_Surface*, int, int, int, int) = vid_pushrect;
    SDL_Rect** (*saved_list_)() = vid_listmodes;
};

using support::FatalText;

} // namespace video_test
