// Particles: the pool, each type's motion and colour rules, the spawners,
// the particle messages, "pointfile" and the depth-tested squares.
#include <cmath>
#include <functional>
#include <set>

#include "core/msg_io.h"
#include "core/sizebuf.h"
#include "kit/svc.h"
#include "render_fixture.h"

namespace render_test {
namespace {

// Drives the renderer's global particle lists and checks what comes back: the pool's size, how
// each type moves, recolours and dies, how many particles a spawner makes, how messages and the
// leak file spawn them, and which pixels they draw. The fixture connects the client, fixes the
// clock at 10 and seeds the random numbers, so results repeat. Tests put particles on the active
// list through Spawn or a renderer spawner, advance the clock with Step, then read the list with
// Active. The clock, the variables and both lists are globals shared with the renderer, so cases
// in a loop clear the particles before they start.
struct Particles : Renderer {
    void SetUp() override
    {
        // The base set-up comes first, since the lines after it change renderer and client state
        // that it prepares.
        Renderer::SetUp();
        support::FreshVariable(&sv_gravity);
        Cvar_RegisterVariable(&sv_gravity);
        cls.state = CONN_CONNECTED;
        cl.time = cl.oldtime = 10;
        R_SeedRandom(7);
        // With flurry off, snow keeps the direction it was given, which the box and floor test
        // relies on; the seeded run turns it on again.
        Cvar_Set("snow_flurry", "0");
    }

    // Takes a particle from the pool and places it at the origin, overwriting its motion and
    // colour fields so that nothing from an earlier use leaks in. The pool must not be empty, as
    // the result is written to at once.
    static particle_t* Spawn(int type, float color, float ramp = 0, std::array<float, 3> v = {0, 0, 0})
    {
        particle_t* p = R_AllocParticle();
        p->type = static_cast<uint8_t>(type);
        p->color = color;
        p->ramp = ramp;
        p->origin[0] = p->origin[1] = p->origin[2] = 0;
        VectorCopy(v.data(), p->velocity);
        // A lifetime of 100 s outlasts the longest connected run here, 50 updates of 0.1 s, so a
        // death in the rule tests comes from the type's rule and not from the clock.
        p->die_time = static_cast<float>(cl.time + 100);
        p->flags = 0;
        p->count = 1;
        return p;
    }

    // Moves the old time up to the current one before advancing, so each update sees a frame of
    // exactly ft seconds. An ft of 0 gives a repeated time.
    static void Step(double ft, int times = 1)
    {
        for (int i = 0; i < times; i++) {
            cl.oldtime = cl.time;
            cl.time += ft;
            R_UpdateParticles();
        }
    }

    // Walks the list from its head. New particles are linked in at the head, so the result runs
    // from newest to oldest.
    static std::vector<const particle_t*> Active()
    {
        std::vector<const particle_t*> out;
        for (const particle_t* p = active_particles; p; p = p->next)
            out.push_back(p);
        return out;
    }

    static int Free()
    {
        int n = 0;
        for (const particle_t* p = free_particles; p; p = p->next)
            n++;
        return n;
    }

    // Leaves only `left` particles on the free list.
    static void Exhaust(int left)
    {
        // Allocated particles land on the active list, which is then dropped whole. They are on
        // neither list afterwards, so Free and Active no longer add up to the pool size until the
        // particles are cleared.
        while (Free() > left)
            R_AllocParticle();
        active_particles = nullptr;
    }
};

TEST_F(Particles, PoolSizeComesFromTheCommandLine)
{
    // A number below 512 is raised to it, and so is text that isn't a number. A switch with no
    // value after it counts as absent and gives the default of 7000.
    const struct {
        std::vector<std::string> args;
        int size;
    } cases[] = {
        {{}, 7000},
        {{"-particles", "100"}, 512},
        {{"-particles", "9000"}, 9000},
        {{"-particles", "lots"}, 512},
        {{"-particles"}, 7000},
    };
    for (const auto& c : cases) {
        support::ScopedArgs args(c.args);
        support::PrintCapture quiet;  // the variables are entered again
        R_InitParticles();
        EXPECT_EQ(r_numparticles, c.size);
        // The whole pool must be linked into the free list, not just allocated: the walk has to
        // meet as many particles as r_numparticles says.
        EXPECT_EQ(Free(), c.size);
        EXPECT_EQ(active_particles, nullptr);
    }
    EXPECT_EQ(std::string(leak_color.string), "251");
    EXPECT_EQ(snow_active.flags & CVAR_ARCHIVE, CVAR_ARCHIVE);
}

TEST_F(Particles, TintTableIsCheckedAtStartUp)
{
    // A size of -1 stands for no file at all. The only accepted length is 65536, that is 256 *
    // 256, one entry for each pair of colours; one byte less is fatal.
    const struct {
        int size;
        const char* error;
    } cases[] = {
        {-1, "Couldn't load gfx/tinttab.lmp"},
        {65535, "Unexpected file size (65535) for gfx/tinttab.lmp\n"},
        {65536, ""},
    };
    for (const auto& c : cases) {
        // Removing the file first keeps the one from set-up, or from the case before, from being
        // found by the missing-file case.
        std::filesystem::remove(dir.file("rira1/gfx/tinttab.lmp"));
        if (c.size >= 0)
            Put("gfx/tinttab.lmp", std::vector<uint8_t>(static_cast<size_t>(c.size), 1));
        support::PrintCapture quiet;
        // An empty text means that no fatal error was raised.
        EXPECT_EQ(FatalText([] { R_InitParticles(); }), c.error);
    }
}

TEST_F(Particles, DeadParticlesAreFreedAtTheFirstUpdatePastTheirTime)
{
    particle_t* a = Spawn(PARTICLE_DRIFT, 5);
    particle_t* b = Spawn(PARTICLE_DRIFT, 5);
    particle_t* c = Spawn(PARTICLE_DRIFT, 5);
    // Allocation puts c at the head, then b, then a. Killing b and a together tests unlinking two
    // neighbours in one pass, and c later tests emptying the list from its head.
    a->die_time = b->die_time = static_cast<float>(cl.time + 0.5);  // in the middle and at the tail
    c->die_time = static_cast<float>(cl.time + 1);                  // at the head
    Step(0.5);
    EXPECT_EQ(Active().size(), 3u);  // die_time == cl.time survives
    Step(0.25);
    // Comparing pointers shows that c itself survived. The clock stands at 10.75, past 10.5 but
    // short of c's 11.
    EXPECT_EQ(Active(), std::vector<const particle_t*>{c});
    Step(0.5);
    EXPECT_TRUE(Active().empty());
    // Dead particles go back to the pool, so after the last death the free list is full again.
    EXPECT_EQ(Free(), r_numparticles);

    // Disconnected: nothing moves or dies.
    particle_t* d = Spawn(PARTICLE_DRIFT, 5, 0, {10, 0, 0});
    // The step of 1000 s goes far past d's die_time, so only the connection state can be keeping d
    // alive and in place.
    cls.state = CONN_DISCONNECTED;
    Step(1000);
    EXPECT_EQ(Active().size(), 1u);
    EXPECT_EQ(d->origin[0], 0);
}

// Colour, ramp and death after n updates of 0.1 s (gravity 800: g = 4).
TEST_F(Particles, TypeRulesStepColourAndRamp)
{
    // Each update count sits at or next to the update where a rule changes its result. Some rules
    // still step the colour as they kill: PARTICLE_FADE_A goes from 294 to 293 on its seventh
    // update, while PARTICLE_FADE_BURST keeps 93 on its eighth.
    const struct {
        int type;
        float color, ramp;
        int updates;
        float want_color;
        bool alive;
    } cases[] = {
        {PARTICLE_RISE, 0, 0, 3, 107, true},       // ramp 1.5: ramp3[1]
        {PARTICLE_RISE, 0, 0, 12, 3, false},        // ramp 6 > 5
        {PARTICLE_BURST, 0, 3, 1, 424, true},       // ramp1[4]
        {PARTICLE_BURST, 0, 3, 5, 430, false},      // ramp 8 passes 7
        {PARTICLE_BURST_DRAG, 0, 0, 2, 394, true},  // ramp2[3]
        {PARTICLE_FADE_BURST, 100, 0, 7, 93, true},
        {PARTICLE_FADE_BURST, 100, 0, 8, 93, false},
        {PARTICLE_FADE_BURST_DRAG, 100, 0, 5, 90, true},
        {PARTICLE_FADE_BURST_DRAG, 100, 0, 6, 90, false},
        {PARTICLE_RAMP6, 0, 0, 2, 259, true},
        {PARTICLE_RAMP4, 0, 0, 2, 419, true},
        {PARTICLE_RAMP5_FALL, 0, 0, 2, 404, true},
        {PARTICLE_RAMP7, 0, 0, 2, 386, true},
        {PARTICLE_RAMP8_RISE, 0, 0, 2, 172, true},
        {PARTICLE_FADE_A, 300, 0, 6, 294, true},
        {PARTICLE_FADE_A, 300, 0, 7, 293, false},
        {PARTICLE_RAMP9_DRAG, 0, 0, 2, 417, true},
        {PARTICLE_FADE_B, 150, 0, 1, 149, true},
        {PARTICLE_FADE_B, 150, 0, 30, 149, true},   // held at 149; ramp 15
        {PARTICLE_FADE_B, 150, 0, 34, 149, false},  // ramp 17 > 16
        {PARTICLE_FADE_C, 370, 0, 2, 368, true},
        {PARTICLE_FADE_C, 370, 0, 3, 367, false},
        {PARTICLE_FADE_D, 252, 0, 2, 250, true},
        {PARTICLE_FADE_D, 252, 0, 3, 249, false},
        {PARTICLE_RAMP10_FALL, 0, 0, 1, 434, true},  // ramp 2.8
        {PARTICLE_RAMP10_FALL, 0, 0, 6, 425, true},  // ramp 16.8: ramp11[1]
        {PARTICLE_RAMP10_FALL, 0, 0, 8, 431, true},   // ramp 22.4
        {PARTICLE_RAMP10_FALL, 0, 0, 9, 431, false},
        {PARTICLE_FADE_ROW, 35, 0, 2, 33, true},
        {PARTICLE_FADE_ROW, 35, 0, 3, 32, false},
        {PARTICLE_FADE_ROW, 12, 0, 40, -28, true},  // below 16: never a row start
        {PARTICLE_RAMP12_RISE, 0, 0, 4, 393, true},  // ramp12[1] + 256
        {PARTICLE_RAMP12_RISE, 0, 0, 27, 399, false},
        {PARTICLE_GRAVITYWELL, 40, 0, 24, 40, true},  // ramp 35.99982
        {PARTICLE_GRAVITYWELL, 40, 0, 25, 40, false},
        {PARTICLE_DRIFT, 9, 0, 50, 9, true},
        {40, 9, 0, 50, 9, true},  // no rule
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " after " << c.updates);
        R_ClearParticles();
        particle_t* p = Spawn(c.type, c.color, c.ramp);
        Step(0.1, c.updates);
        EXPECT_FLOAT_EQ(p->color, c.want_color);
        // A rule ends a particle by setting die_time to -1; its colour can still be read through
        // the pointer, as the pool's memory stays in place.
        EXPECT_EQ(p->die_time != -1, c.alive);
    }
}

TEST_F(Particles, TypeMotionUnderGravityDragAndSpread)
{
    // Each move uses the velocity from before that update's change, so the sums run over k = 0 to
    // n - 1. For PARTICLE_GRAVITY that is 100 + 96 + 92 + 88 + 84 = 460, times 0.1 s, which gives
    // z = 46.
    const double ft = 0.1, g = 4;
    const int n = 5;
    // v.z after k updates and the sum of the velocities used by the moves.
    const struct {
        int type;
        std::array<float, 3> v;
        std::function<std::array<double, 3>()> want;
        // One bit per axis, x lowest: 7 checks all three, 3 leaves z out.
        int axes = 7;  // the axes checked
    } cases[] = {
        {PARTICLE_DRIFT, {10, -20, 30}, [&] { return std::array<double, 3>{10 * n * ft, -20 * n * ft, 30 * n * ft}; }},
        {PARTICLE_RAIN, {0, 0, -500}, [&] { return std::array<double, 3>{0, 0, -500 * n * ft}; }},
        {PARTICLE_GRAVITY, {0, 0, 100}, [&] { return std::array<double, 3>{0, 0, ft * (n * 100 - g * n * (n - 1) / 2)}; }},
        {PARTICLE_HEAVY, {0, 0, 100}, [&] { return std::array<double, 3>{0, 0, ft * (n * 100 - 4 * g * n * (n - 1) / 2)}; }},
        {PARTICLE_RISE, {0, 0, 0}, [&] { return std::array<double, 3>{0, 0, ft * g * n * (n - 1) / 2}; }},
        {PARTICLE_BURST, {100, 0, 0}, [&] {
             // The velocity grows by 1.4 per update, so the distance is a geometric sum: 100 *
             // (1.4^5 - 1) / 0.4 is about 1094.6, times 0.1 s gives about 109.5.
             return std::array<double, 3>{ft * 100 * (std::pow(1.4, n) - 1) / 0.4, 0, 0};
         },
         3},
        {PARTICLE_SPREAD_FALL, {100, 0, 0}, [&] {
             // The same sum with a factor of 1.05, about 55.3 along x, while z falls at four times
             // g: -0.1 * 16 * (0 + 1 + 2 + 3 + 4) = -16.
             return std::array<double, 3>{ft * 100 * (std::pow(1.05, n) - 1) / 0.05, 0,
                                          -ft * 4 * g * n * (n - 1) / 2};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type);
        R_ClearParticles();
        particle_t* p = Spawn(c.type, 0, 0, c.v);
        Step(ft, n);
        const auto want = c.want();
        for (int j = 0; j < 3; j++)
            if (c.axes & (1 << j)) {
                // The tolerance grows with the distance, to allow for float rounding summed over
                // the updates: a wanted 46 may be off by 0.047.
                EXPECT_NEAR(p->origin[j], want[j], 1e-3 * (1 + std::fabs(want[j])));
            }
    }
}

TEST_F(Particles, AttractionFollowsTheLatestRiderPoint)
{
    const float far[3] = {1000, 0, 0};
    // A count of 0 spawns nothing but still sets the point that riders are pulled to.
    RiderParticle(0, far);
    particle_t* p = Spawn(PARTICLE_RIDER, 287);
    Step(0);  // a repeated time: no pull
    EXPECT_EQ(p->origin[0], 0);
    Step(0.1);
    const float ramp = p->ramp;
    EXPECT_NEAR(ramp, 1.4999925, 1e-5);
    // Each update covers 1 / (51 - ramp) of the way left. At ramp 1.5 that is 1000 / 49.5, about
    // 20.2; at ramp 50 the divisor is 1 and the particle lands on the point.
    EXPECT_NEAR(p->origin[0], 1000 / (51 - ramp), 1e-3);
    EXPECT_NEAR(p->color, 288 - ramp / 3, 1e-4);
    Step(0.1, 34);  // ramp passes 50: held there, dying, at the point
    EXPECT_EQ(p->die_time, -1);
    EXPECT_EQ(p->ramp, 50);
    EXPECT_NEAR(p->origin[0], 1000, 1e-2);
}

TEST_F(Particles, RestingSnowCreepsUpThePaletteAndDiesAt287)
{
    particle_t* p = Spawn(PARTICLE_SNOW, 280);
    // Spawn leaves the velocity at zero, so the flake is at rest from the start. It reaches 287
    // and is still alive after 49 updates; the next one ends it.
    Step(0.1, 49);
    EXPECT_EQ(p->color, 287);
    EXPECT_NE(p->die_time, -1);
    Step(0.1);
    EXPECT_EQ(p->die_time, -1);
}

TEST_F(Particles, SnowDiesOutsideItsBoxOrComesToRestOnTheFloor)
{
    World(kit::map_room());  // floor at z = 0
    // Flakes start on the top plane at z = 14. A fall of 100 units per second for 0.3 s would
    // carry them to -16, through the floor at 0, and a rise would reach 44, above the box.
    const float lo[3] = {-100, -100, -16}, hi[3] = {100, 100, 14};
    const float rise[3] = {0, 0, 100}, fall[3] = {0, 0, -100};
    const struct {
        int flags;
        const float* dir;
        bool rest, alive;
    } cases[] = {
        {SNOW_IN_BOX, rise, false, false},  // leaves through box_max.z
        {0, rise, false, true},             // the leaf decides: still empty
        {0, fall, true, true},              // lands and rests above the floor
        {SNOW_NO_REST, fall, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        R_ClearParticles();
        R_SnowEffect(lo, hi, c.flags, c.dir, 20);
        ASSERT_EQ(Active().size(), 20u);
        for (const particle_t* p : Active()) {
            EXPECT_EQ(p->origin[2], hi[2]);
            EXPECT_EQ(p->box_max[2], hi[2]);
        }
        Step(0.3);
        for (const particle_t* p : Active()) {
            EXPECT_EQ(p->die_time != -1, c.alive);
            // Checked both ways: flakes that die or fly on must keep their vertical speed, and
            // only those that landed may have lost it.
            EXPECT_EQ(p->velocity[2] == 0, c.rest);
            if (c.rest) {
                EXPECT_GE(p->origin[2], 0);
            }
        }
    }
    // The room's ceiling is at z = 192, so a top plane at 400 lies in solid space and the spawner
    // refuses it with a fatal error.
    const float high[3] = {100, 100, 400};
    EXPECT_EQ(FatalText([&] { R_SnowEffect(lo, high, 0, fall, 1); }),
              "Snow entity top plane is not in an empty area (sorry!)");
}

TEST_F(Particles, SeededRunsRepeatExactly)
{
    Cvar_Set("snow_flurry", "1");
    World(kit::map_room());
    auto run = [] {
        R_ClearParticles();
        // The seed is set again inside the run, after clearing, so both runs start from the same
        // lists and the same random sequence. The clock isn't set back; only the frame lengths
        // repeat.
        R_SeedRandom(1234);
        const float org[3] = {0, 0, 32}, lo[3] = {-100, -100, 0}, hi[3] = {100, 100, 150}, dir[3] = {5, 0, -60};
        R_ParticleExplosion(org);
        R_SnowEffect(lo, hi, SNOW_LARGE, dir, 50);
        Step(0.05, 8);
        std::vector<float> state;
        for (const particle_t* p : Active())
            state.insert(state.end(), {p->origin[0], p->origin[1], p->origin[2], p->color, p->ramp});
        return state;
    };
    const auto first = run();
    // Five floats are stored per particle, so more than 250 means more than the 50 flakes: part of
    // the explosion is still alive and being compared.
    ASSERT_GT(first.size(), 50u * 5);
    EXPECT_EQ(run(), first);
    // The explosion's colours stay on their ramps.
    const std::set<float> burst(std::begin(ramp1), std::end(ramp1)), drag(std::begin(ramp2), std::end(ramp2));
    // These are the particles of the second run, after eight updates, so their colours have
    // already moved along the ramps.
    for (const particle_t* p : Active()) {
        if (p->type == PARTICLE_BURST) {
            EXPECT_TRUE(burst.count(p->color)) << p->color;
        } else if (p->type == PARTICLE_BURST_DRAG) {
            EXPECT_TRUE(drag.count(p->color)) << p->color;
        }
    }
}

TEST_F(Particles, SpawnerCounts)
{
    const float org[3] = {0, 0, 0}, dir[3] = {1, 0, 0}, lo[3] = {-8, -8, -8}, hi[3] = {8, 8, 8};
    const float size[3] = {64, 64, 512}, flat[3] = {0, 64, 512};
    entity_t ent{};
    // The edge cases ask for nothing: a radius of 0, a count of 0 or below, or a box with no width
    // must spawn none. The seism effect makes two particles for each one asked for.
    const struct {
        const char* name;
        std::function<void()> spawn;
        int count;
    } cases[] = {
        {"explosion", [&] { R_ParticleExplosion(org); }, 1024},
        {"coloured explosion", [&] { R_ColoredParticleExplosion(org, 40, 8, 33); }, 33},
        {"coloured explosion, radius 0", [&] { R_ColoredParticleExplosion(org, 40, 0, 33); }, 0},
        {"effect", [&] { R_RunParticleEffect(org, dir, 73, 10); }, 10},
        {"effect 1024", [&] { R_RunParticleEffect(org, dir, 73, 1024); }, 1024},
        {"effect, count 0", [&] { R_RunParticleEffect(org, dir, 73, 0); }, 0},
        {"effect 2", [&] { R_RunParticleEffect2(org, lo, hi, 5, 3, 7); }, 7},
        {"effect 3", [&] { R_RunParticleEffect3(org, hi, 5, 3, 7); }, 7},
        {"effect 4", [&] { R_RunParticleEffect4(org, 10, 5, 3, -2); }, 0},
        {"seism", [&] { R_RunSeismEffect(org, 50); }, 100},
        {"rider", [&] { RiderParticle(12, org); }, 12},
        {"gravity well", [&] { GravityWellParticle(12, org, 100); }, 12},
        {"rain", [&] { R_RainEffect(org, size, 3, 4, 10, 25); }, 25},
        {"rain, flat", [&] { R_RainEffect(org, flat, 3, 4, 10, 25); }, 0},
        {"snow, flat", [&] { R_SnowEffect(org, org, 0, dir, 5); }, 0},
        {"dark field", [&] { R_DarkFieldParticles(&ent); }, 64},
        {"lava", [&] { R_LavaSplash(org); }, 1024},
        {"teleport", [&] { R_TeleportSplash(org); }, 896},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        R_ClearParticles();
        c.spawn();
        EXPECT_EQ(static_cast<int>(Active().size()), c.count);
    }
    // A spent pool stops the spawner at its last particle.
    R_ClearParticles();
    // The explosion wants 1024 particles and finds 100, so it must use up the free list and stop
    // there.
    Exhaust(100);
    R_ParticleExplosion(org);
    EXPECT_EQ(Active().size(), 100u);
    EXPECT_EQ(free_particles, nullptr);
}

TEST_F(Particles, SnowCountFollowsSnowActive)
{
    World(kit::map_room());
    const float lo[3] = {-100, -100, 0}, hi[3] = {100, 100, 100}, dir[3] = {0, 0, -50};
    // The variable scales the requested count: 10 * 0.5 gives 5 flakes.
    for (const auto& [active, count] : {std::pair{"0.5", 5}, {"0", 0}, {"1", 10}}) {
        R_ClearParticles();
        Cvar_Set("snow_active", active);
        R_SnowEffect(lo, hi, 0, dir, 10);
        EXPECT_EQ(static_cast<int>(Active().size()), count) << active;
    }
}

TEST_F(Particles, TrailsSpaceTheirParticlesByType)
{
    // Count and spacing are separate: trail 4 makes 5 particles 3 units apart, so it covers only
    // 15 of the 30 units.
    const struct {
        int trail;
        int count;
        float spacing;  // along x, between consecutive particles' start points
    } cases[] = {
        {0, 10, 3}, {4, 5, 3}, {9, 30, 1}, {16, 6, 1}, {8, 2, 15}, {17, 5, 3}, {3, 10, 3}, {5, 10, 3}, {18, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trail);
        R_ClearParticles();
        // Declared inside the loop because the trail call moves the start along the path as it
        // spawns.
        float start[3] = {0, 0, 0};
        const float end[3] = {30, 0, 0};
        R_RocketTrail(start, end, c.trail);
        auto made = Active();
        ASSERT_EQ(static_cast<int>(made.size()), c.count);
        if (c.trail == 3 || c.trail == 5) {  // placed exactly on the path
            // The list runs newest first, so counting back from its end gives spawn order: for
            // trail 3 the oldest lies at 0, the next at 3 and the last at 27.
            for (size_t i = 0; i < made.size(); i++)
                EXPECT_FLOAT_EQ(made[made.size() - 1 - i]->origin[0], c.spacing * i);
        }
        if (c.count) {
            // The start ends one spacing past the last particle, at most at the end point: trail
            // 16 stops at 6 * 1 = 6, trail 8 at 2 * 15 = 30.
            EXPECT_FLOAT_EQ(start[0], std::min(30.0f, c.spacing * c.count));
        }
    }

    // The side velocity alternates particle by particle, also across calls.
    R_ClearParticles();
    float s[3] = {0, 0, 0};
    const float e[3] = {3, 0, 0};
    R_RocketTrail(s, e, 3);
    const float first = active_particles->velocity[1];
    // The first call moved the start to the end point; without this reset the second would have no
    // path left. Each call spawns a single particle, so the sign can only flip if the alternation
    // carries over between calls.
    s[0] = 0;
    R_RocketTrail(s, e, 3);
    EXPECT_EQ(active_particles->velocity[1], -first);
    EXPECT_EQ(std::fabs(first), 30);

    // The sun staff: one particle per 10 units, 1 unit apart.
    R_ClearParticles();
    float sun[3] = {0, 0, 0};
    const float sun_end[3] = {30, 0, 0};
    R_SunStaffTrail(sun, sun_end);
    ASSERT_EQ(Active().size(), 3u);
    // Three particles 1 unit apart move the start to 3, although the path is 30 long.
    EXPECT_FLOAT_EQ(sun[0], 3);
}

TEST_F(Particles, SpawnedFieldsFollowTheRecipes)
{
    const float org[3] = {0, 0, 0}, lo[3] = {-10, -20, 30}, hi[3] = {10, 20, 40}, dir[3] = {16, 0, 0};
    R_RunParticleEffect2(org, lo, hi, 77, 12, 200);
    for (const particle_t* p : Active()) {
        for (int j = 0; j < 3; j++) {
            // Every axis is offset by exactly 4, to one side or the other, so the particles start
            // on the corners of a cube.
            EXPECT_EQ(std::fabs(p->origin[j]), 4);
            EXPECT_GE(p->velocity[j], lo[j]);
            EXPECT_LE(p->velocity[j], hi[j]);
        }
        EXPECT_EQ(p->color, 77);
        EXPECT_EQ(p->type, 12);
        EXPECT_EQ(p->die_time, static_cast<float>(cl.time + 2));
    }
    R_ClearParticles();
    const float size[3] = {64, 64, 512};
    R_RainEffect(org, size, 3, 4, 10, 200);
    for (const particle_t* p : Active()) {
        EXPECT_LE(p->velocity[2], -256);
        EXPECT_GE(p->velocity[2], -955);
        // A drop lives just long enough to fall the height of the box: at 256 units per second,
        // 512 units take 2 s.
        EXPECT_NEAR(p->die_time - cl.time, 512 / -p->velocity[2], 1e-3);
        EXPECT_LT(p->origin[0], 64);
    }
    R_ClearParticles();
    R_RunParticleEffect(org, dir, 73, 40);
    for (const particle_t* p : Active()) {
        EXPECT_GE(p->color, 284);
        EXPECT_LE(p->color, 287);
        EXPECT_EQ(p->type, PARTICLE_SPRAY);
        // The direction is scaled by 15: 16 * 15 = 240.
        EXPECT_EQ(p->velocity[0], 240);
        EXPECT_GE(p->origin[1], -8);
        EXPECT_LE(p->origin[1], 7);
    }
}

// Each particle message, read as the parser would read it after its type byte.
TEST_F(Particles, ParticleMessagesSpawnTheirEffects)
{
    static uint8_t storage[1024];
    // The message buffer is a global, so it is pointed at local storage here and put back at the
    // end. The checks in between are EXPECTs, which let the test run on to that line.
    sizebuf_t saved = net_message;
    net_message.data = storage;
    net_message.maxsize = sizeof(storage);
    using kit::SvcBuilder;
    // A particle message with count 255 makes the 1024 particles of an explosion rather than 255.
    // Its types are mixed, so neither type nor colour is checked for it.
    const struct {
        const char* name;
        SvcBuilder msg;
        void (*read)();
        int count;
        int type;  // -1: mixed
        float color_lo, color_hi;
    } cases[] = {
        {"particle 255", SvcBuilder().particle({0, 0, 0}, {0, 0, 16}, 255, 73), R_ParseParticleEffect, 1024, -1, 416, 416},
        {"particle 0", SvcBuilder().particle({0, 0, 0}, {0, 0, 16}, 0, 73), R_ParseParticleEffect, 0, 0, 0, 0},
        {"particle 10", SvcBuilder().particle({0, 0, 0}, {0, 0, 16}, 10, 73), R_ParseParticleEffect, 10, 3, 284, 287},
        {"particle2", SvcBuilder().particle2({8, 8, 8}, {-1, -1, 0}, {1, 1, 5}, 300, 12, 4), R_ParseParticleEffect2, 12,
         4, 300, 300},
        {"particle3", SvcBuilder().particle3({8, 8, 8}, 4, 5, 6, 700, 9, 40), R_ParseParticleEffect3, 9, 40, 700, 700},
        {"particle4", SvcBuilder().particle4({8, 8, 8}, 20, 2, 3, 21), R_ParseParticleEffect4, 3, 21, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        R_ClearParticles();
        SZ_Clear(&net_message);
        SZ_Write(&net_message, c.msg.data.data(), static_cast<int>(c.msg.data.size()));
        MSG_BeginReading();
        // Skips the type byte, which the parser would have consumed before calling the reader.
        MSG_ReadByte();
        c.read();
        EXPECT_EQ(msg_badread, 0);
        // The reader must consume the message exactly; a byte left over would be taken for the
        // next message's type.
        EXPECT_EQ(msg_readcount, net_message.cursize);
        const auto made = Active();
        EXPECT_EQ(static_cast<int>(made.size()), c.count);
        for (const particle_t* p : made) {
            if (c.type >= 0) {
                EXPECT_EQ(p->type, c.type);
            }
            if (c.type != -1) {
                EXPECT_GE(p->color, c.color_lo);
                EXPECT_LE(p->color, c.color_hi);
            }
        }
        // Cut short: nothing spawned, the parser sees the bad read.
        R_ClearParticles();
        SZ_Clear(&net_message);
        // Without the last byte the final field can't be read, so a reader has to take in all its
        // fields before it spawns anything.
        SZ_Write(&net_message, c.msg.data.data(), static_cast<int>(c.msg.data.size()) - 1);
        MSG_BeginReading();
        MSG_ReadByte();
        c.read();
        EXPECT_NE(msg_badread, 0);
        EXPECT_TRUE(Active().empty());
    }
    net_message = saved;
}

TEST_F(Particles, PointFileMarksTheLeak)
{
    std::strcpy(sv.name, "leaky");
    {
        support::PrintCapture out;
        R_ReadPointFile_f();
        EXPECT_EQ(out.text(), "couldn't open maps/leaky.pts\n");
    }
    std::string text;
    for (int i = 0; i < 5; i++)
        text += std::to_string(i * 8) + " 0 16\n";
    // The word ends the reading, so the valid line after it isn't counted: 5 points, not 6.
    text += "oops\n1 2 3\n";
    Put("maps/leaky.pts", std::vector<uint8_t>(text.begin(), text.end()));
    {
        support::PrintCapture out;
        R_ReadPointFile_f();
        EXPECT_EQ(out.text(), "Reading maps/leaky.pts...\n5 points read\n");
    }
    const auto made = Active();
    ASSERT_EQ(made.size(), 5u);
    // The head of the list is the last point read, 4 * 8 = 32.
    EXPECT_EQ(made.front()->origin[0], 32);
    EXPECT_EQ(made.front()->color, 251);
    EXPECT_EQ(made.front()->die_time, 99999);

    R_ClearParticles();
    Exhaust(2);
    support::PrintCapture out;
    R_ReadPointFile_f();
    // With two particles free, the third point is counted before its allocation fails, so the
    // total says 3 though only two were placed.
    EXPECT_EQ(out.text(), "Reading maps/leaky.pts...\nNot enough free particles\n3 points read\n");
}

// Squares straight ahead of an eye at the origin looking along +x.
struct ParticleDrawing : Particles {
    // Sets the eye and its axes by hand instead of rendering a frame, and keeps the video buffer
    // locked for the whole test so that particles can be drawn at once.
    void SetUp() override
    {
        Particles::SetUp();
        Screen(320, 240);
        VectorClear(r_origin);
        const float angles[3] = {0, 0, 0};
        AngleVectors(angles, vpn, vright, vup);
        VID_LockBuffer();
    }
    void TearDown() override
    {
        // Unlocks before the base class tears the renderer down, in the reverse order of SetUp.
        VID_UnlockBuffer();
        Particles::TearDown();
    }
    static int16_t Depth(int x, int y) { return d_pzbuffer[y * d_zwidth + x]; }
};

TEST_F(ParticleDrawing, SquareSizeAndDepthFollowDistance)
{
    // Distances under 8 are too near to draw. From there the square shrinks with distance: 16
    // pixels at 8, 4 at 100, 1 at 200.
    const struct {
        float distance;
        int size;  // 0: not drawn
    } cases[] = {{7.9f, 0}, {8, 4}, {100, 2}, {200, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.distance);
        mem->Clear(0);
        // A depth of 0 is the farthest, as nearer points store larger values, so nothing hides the
        // square.
        std::fill(d_pzbuffer, d_pzbuffer + 320 * 240, int16_t{0});
        R_ClearParticles();
        particle_t* p = Spawn(PARTICLE_DRIFT, 200);
        p->origin[0] = c.distance;
        R_DrawParticles();
        const kit::Image8 img = mem->Frame();
        int drawn = 0;
        for (uint8_t px : img.pixels)
            drawn += px == 200;
        EXPECT_EQ(drawn, c.size * c.size);
        if (c.size) {
            EXPECT_EQ(img.at(160, 120), 200);
            // The square grows right and down from the screen's centre: its last pixel at distance
            // 8 is (163, 123).
            EXPECT_EQ(img.at(160 + c.size - 1, 120 + c.size - 1), 200);
            EXPECT_EQ(Depth(160, 120), static_cast<int>(32768 / c.distance));
        }
    }
}

TEST_F(ParticleDrawing, ColoursBlendTestDepthAndStayInTheTable)
{
    // Colours from 256 up blend with what is on the screen: 300 uses row 300 - 256 = 44 of the
    // table, at the background's column 17. Negative colours are drawn as 0.
    const struct {
        float color;
        int16_t depth;  // already in the buffer
        uint8_t want;
    } cases[] = {
        {300, 0, transTable[44 * 256 + 17]},
        {42, 0, 42},
        {-5, 0, 0},
        {600, 0, 17},     // past the tint table: not drawn
        {42, 30000, 17},  // behind what is there
        {42, 64, 42},     // equal depth draws
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.color);
        mem->Clear(17);
        std::fill(d_pzbuffer, d_pzbuffer + 320 * 240, c.depth);
        R_ClearParticles();
        particle_t* p = Spawn(PARTICLE_DRIFT, c.color);
        p->origin[0] = 512;  // depth 64, one pixel
        R_DrawParticles();
        EXPECT_EQ(mem->Frame().at(160, 120), c.want);
    }
}

TEST_F(ParticleDrawing, RainStreaksAndSnowFlakesDrawSeveralPoints)
{
    mem->Clear(0);
    particle_t* rain = Spawn(PARTICLE_RAIN, 50, 0, {0, 0, -2000});  // 2 units per point
    rain->origin[0] = 200;
    particle_t* flake = Spawn(PARTICLE_SNOW, 60);
    flake->origin[0] = 150;  // a unit is a pixel here
    // At 150 units this lifts the flake about 32 pixels above the centre, clear of the rain
    // streak, which starts there.
    flake->origin[2] = 30;
    // One more than the five points a flake has, which sets off the printed warning.
    flake->count = 6;
    {
        support::PrintCapture out;
        R_DrawParticles();
        EXPECT_EQ(out.text(), "count too big!\n");
    }
    // Drawing steps the origin along the streak, so it has to be restored or the drop would move
    // with each frame drawn.
    EXPECT_EQ(rain->origin[2], 0);  // put back
    const kit::Image8 img = mem->Frame();
    int rain_px = 0, snow_px = 0;
    for (uint8_t px : img.pixels) {
        rain_px += px == 50;
        snow_px += px == 60;
    }
    EXPECT_EQ(rain_px, 5);  // 1.6 pixels apart at 200 units: five separate points
    EXPECT_EQ(snow_px, 5);  // centre, right, up, left, down; the sixth repeats the last
}

} // namespace
} // namespace render_test
