// The intro demo: the engine plays the sample's start level in this process
// and a scripted player walks it while the client records. The stops of the
// walk come from what the level holds once it runs, so the tour follows the
// level as it changes.
#include "kit/intro.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "client/client.h"
#include "core/cmd.h"
#include "core/errors.h"
#include "core/mathlib.h"
#include "core/seismfs.h"
#include "host/host.h"
#include "kit/pak.h"
#include "models/model.h"
#include "progs/pr_edict.h"
#include "progs/pr_strng.h"
#include "server/server.h"
#include "server/world.h"
#include "ui/keys.h"

namespace fs = std::filesystem;

namespace kit {

namespace {

constexpr float kFrame = 1.0f / 32;     // stepped time: exact in binary, so every run adds up alike
constexpr int kMaxFrames = 90 * 32;     // the whole demo stays under a minute and a half
constexpr float kTurn = 5;              // degrees of yaw per frame
constexpr float kArrive = 40;           // close enough to a stop's spot
constexpr float kWalkLimit = 10;        // seconds of walking toward one spot at most
constexpr int kPitch = 0, kYaw = 1;     // view angles: pitch (down positive), yaw

struct V3 {
    float x = 0, y = 0, z = 0;
};

V3 Origin(const edict_t* e) { return {e->v.origin[0], e->v.origin[1], e->v.origin[2]}; }
V3 Centre(const edict_t* e)
{
    return {(e->v.abs_mins[0] + e->v.abs_maxs[0]) / 2, (e->v.abs_mins[1] + e->v.abs_maxs[1]) / 2,
            (e->v.abs_mins[2] + e->v.abs_maxs[2]) / 2};
}
float Flat(V3 a, V3 b) { return std::hypot(b.x - a.x, b.y - a.y); }
float YawTo(V3 from, V3 to) { return static_cast<float>(std::atan2(to.y - from.y, to.x - from.x) * 180 / M_PI); }
float AngleDiff(float to, float from)
{
    float d = std::fmod(to - from, 360.0f);
    if (d > 180)
        d -= 360;
    if (d < -180)
        d += 360;
    return d;
}

// One stop of the walk: walk to `go` (when walking), then stand for `hold`
// seconds looking at `look`, panning `pan` degrees a second.
struct Stop {
    bool walk;
    V3 go;
    V3 look;
    float hold;
    float pan;
    const edict_t* ride = nullptr;  // a mover to step onto once its top is within a step
};

// Standing over a mover's top, well inside its edges.
bool On(V3 me, const edict_t* e)
{
    return me.x > e->v.abs_mins[0] + 8 && me.x < e->v.abs_maxs[0] - 8 && me.y > e->v.abs_mins[1] + 8 &&
           me.y < e->v.abs_maxs[1] - 8 && me.z - 24 >= e->v.abs_maxs[2] - 2;
}

bool Named(const edict_t* e, std::string_view prefix)
{
    return !e->free && std::string_view(PR_GetString(e->v.classname)).starts_with(prefix);
}

// Whether a point of a 32-unit grid cell holds water, and the top of its
// water column when it does.
bool WaterAt(const model_t* w, float x, float y, float& top)
{
    for (float z = w->maxs[2] - 8; z > w->mins[2]; z -= 8) {
        const vec3_t p = {x, y, z};
        const int c = SV_PointContents(p);
        if (c == CONTENTS_WATER) {
            top = z;
            return true;
        }
        if (c != CONTENTS_EMPTY && c != CONTENTS_SOLID)
            return false;  // slime, lava, sky
    }
    return false;
}

// The water nearest to `from` with water all round it for a cell, so that
// whoever walks there ends up in it.
bool NearestWater(V3 from, V3& found)
{
    const model_t* w = sv.worldmodel;
    float best = 1e9f;
    for (float x = w->mins[0] + 16; x < w->maxs[0]; x += 32)
        for (float y = w->mins[1] + 16; y < w->maxs[1]; y += 32) {
            float top = 0, other = 0;
            if (!WaterAt(w, x, y, top) || Flat(from, {x, y, top}) >= best)
                continue;
            bool inside = true;
            for (int dx = -1; dx <= 1 && inside; dx++)
                for (int dy = -1; dy <= 1 && inside; dy++)
                    inside = WaterAt(w, x + 32.0f * dx, y + 32.0f * dy, other);
            if (inside) {
                best = Flat(from, {x, y, top});
                found = {x, y, top};
            }
        }
    return best < 1e9f;
}

// The tour of the running level, from the player's spot: the nearest
// monster, each door (seen from its side toward the last spot), each lift
// and turning platform (ridden), and last the nearest water (waded into).
std::vector<Stop> PlanTour(V3 start)
{
    std::vector<Stop> stops;
    V3 at = start;
    const edict_t* nearest = nullptr;
    for (int i = 1; i < sv.num_edicts; i++) {
        const edict_t* e = EDICT_NUM(i);
        if (Named(e, "monster_") && (!nearest || Flat(start, Origin(e)) < Flat(start, Origin(nearest))))
            nearest = e;
    }
    if (nearest)
        stops.push_back({false, start, Origin(nearest), 2.5f, 0});
    for (const char* kind : {"func_door", "func_plat", "func_rotating"})
        for (int i = 1; i < sv.num_edicts; i++) {
            const edict_t* e = EDICT_NUM(i);
            if (!Named(e, kind))
                continue;
            const V3 c = Centre(e);
            if (std::string_view(kind) == "func_door") {
                // In front of its broad side, on the side of the last spot.
                const float sx = e->v.abs_maxs[0] - e->v.abs_mins[0], sy = e->v.abs_maxs[1] - e->v.abs_mins[1];
                V3 spot = {c.x, c.y, start.z};
                if (sx < sy)
                    spot.x += (at.x >= c.x ? 1 : -1) * (sx / 2 + 96);
                else
                    spot.y += (at.y >= c.y ? 1 : -1) * (sy / 2 + 96);
                stops.push_back({true, spot, c, 3.5f, 0});
                at = spot;
            } else {
                stops.push_back({true, {c.x, c.y, start.z}, start, 4, 40, e});
                at = c;
            }
        }
    V3 water;
    if (NearestWater(at, water))
        stops.push_back({true, water, {water.x, water.y, water.z - 64}, 5, 30});
    return stops;
}

void Hold(bool& held, bool want)
{
    if (held != want)
        Cbuf_AddText(want ? "+forward\n" : "-forward\n");
    held = want;
}

// Plays the tour, one stepped frame after another.
void Walk(const std::vector<Stop>& stops)
{
    bool forward = false;
    int frames = 0;
    auto frame = [&] {
        Host_Frame(kFrame);
        frames++;
    };
    for (const Stop& s : stops) {
        float walked = 0;
        while (s.walk && walked < kWalkLimit && frames < kMaxFrames) {
            const V3 me = Origin(svs.clients[0].edict);
            if (Flat(me, s.go) < kArrive || (s.ride && On(me, s.ride)))
                break;
            const float d = AngleDiff(YawTo(me, s.go), cl.viewangles[kYaw]);
            cl.viewangles[kYaw] += std::clamp(d, -kTurn, kTurn);
            cl.viewangles[kPitch] *= 0.9f;
            // Beside a mover that is not down: wait for it.
            const bool wait = s.ride && Flat(me, s.go) < (s.ride->v.abs_maxs[0] - s.ride->v.abs_mins[0]) / 2 + 48 &&
                              s.ride->v.abs_maxs[2] > me.z - 24 + 18;
            Hold(forward, std::fabs(d) < 45 && !wait);
            frame();
            walked += kFrame;
        }
        Hold(forward, false);
        float pan = 0;
        for (float t = 0; t < s.hold && frames < kMaxFrames; t += kFrame) {
            const V3 me = Origin(svs.clients[0].edict);
            const V3 eye = {me.x, me.y, me.z + 22};
            pan += s.pan * kFrame;
            const float d = AngleDiff(YawTo(me, s.look) + pan, cl.viewangles[kYaw]);
            cl.viewangles[kYaw] += std::clamp(d, -kTurn, kTurn);
            const float pitch = static_cast<float>(std::atan2(eye.z - s.look.z, std::max(Flat(me, s.look), 1.0f)) *
                                                   180 / M_PI);
            cl.viewangles[kPitch] += std::clamp(std::clamp(pitch, -30.0f, 30.0f) - cl.viewangles[kPitch], -2.0f, 2.0f);
            frame();
        }
    }
}

// Standard output goes to a log file while the engine runs.
class Quiet {
public:
    explicit Quiet(const std::string& path)
    {
        std::fflush(stdout);
        saved_ = dup(1);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            close(fd);
        }
    }
    ~Quiet()
    {
        std::fflush(stdout);
        if (saved_ >= 0) {
            dup2(saved_, 1);
            close(saved_);
        }
    }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;

private:
    int saved_ = -1;
};

std::string Tail(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(f)), {});
    return s.size() > 2000 ? s.substr(s.size() - 2000) : s;
}

} // namespace

void record_intro(const std::string& base_dir)
{
    const fs::path game = fs::path(base_dir) / "rira1";
    const fs::path pak = game / "pak1.pak";
    std::error_code ec;
    fs::remove(pak, ec);  // an older intro must not play while this one is made
    const char* tmp = std::getenv("TMPDIR");
    std::string user = std::string(tmp && *tmp ? tmp : "/tmp") + "/ironwake-intro-XXXXXX";
    if (!mkdtemp(user.data()))
        throw std::runtime_error("record_intro: cannot make a scratch directory");
    struct Remove {
        std::string path;
        ~Remove()
        {
            std::error_code e;
            fs::remove_all(path, e);
        }
    } remove_user{user};
    const std::string log = user + "/engine.txt";

    // Headless: no window, no sound, no network; the demo is what counts.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    static std::string basedir, userdir;
    basedir = base_dir;
    userdir = user;
    static char args[][16] = {"ironwake", "-nosound", "-noudp"};
    static char* argv[] = {args[0], args[1], args[2], nullptr};
    static hostparms_t parms;
    parms.basedir = basedir.data();
    parms.userdir = userdir.data();
    parms.argc = 3;
    parms.argv = argv;
    parms.memsize = 32 << 20;
    static std::vector<unsigned char> memory;
    memory.assign(static_cast<size_t>(parms.memsize) + 64, 0);
    parms.membase = memory.data() + (64 - reinterpret_cast<uintptr_t>(memory.data()) % 64) % 64;
    host_parms = &parms;

    std::vector<uint8_t> demo;
    {
        Quiet quiet(log);
        try {
            Math_InitSineTable();  // as the program's entry does first of all
            Host_Init();
            X_SeedRandom(7);
            // The level starts at once: the start-up script's demo loop stays off.
            Cbuf_AddText((std::string("record ") + kIntroDemo + " start\n").c_str());
            for (int i = 0; i < 400 && cls.signon != 4; i++)
                Host_Frame(kFrame);
            if (cls.signon != 4 || !sv.active)
                throw std::runtime_error("the start level did not begin");
            key_dest = KD_GAME;  // the keys leave the console, and the world runs
            Walk(PlanTour(Origin(svs.clients[0].edict)));
            Cbuf_AddText("stop\n");
            Host_Frame(kFrame);
            std::ifstream f(std::string(fs_userdir) + "/" + kIntroDemo + ".dem", std::ios::binary);
            demo.assign(std::istreambuf_iterator<char>(f), {});
            Host_Shutdown();
        } catch (const std::exception& e) {
            std::fflush(stdout);
            throw std::runtime_error(std::string("record_intro: ") + e.what() + "\n" + Tail(log));
        }
    }
    if (demo.empty())
        throw std::runtime_error("record_intro: no demo was written\n" + Tail(log));
    PakWriter out;
    out.add(std::string(kIntroDemo) + ".dem", demo);
    out.write(pak.string());
}

} // namespace kit
