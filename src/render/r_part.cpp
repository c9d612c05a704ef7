// Particles: the pool, the per-type motion and colour rules, the spawners the
// client calls, the readers of the particle messages and "pointfile".
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "client/client.h"
#include "core/common.h"
#include "core/msg_io.h"
#include "core/print.h"
#include "core/seismfs.h"
#include "core/sys.h"
#include "core/zone.h"
#include "models/model.h"
#include "render/r_local.h"
#include "server/server.h"

// The particles' random numbers: 0 .. 2147483647 like the C library's, but
// from a generator of the renderer's own, so a seed repeats a run exactly.
static uint64_t r_random_state = 1;

void R_SeedRandom(uint32_t seed)
{
    r_random_state = seed;
}

int R_Random()
{
    r_random_state = r_random_state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<int>(r_random_state >> 33);
}

// A uniform float in [0, 1].
static float R_Frand()
{
    return static_cast<float>(R_Random() * (1.0 / R_RANDOM_MAX));
}

int r_numparticles;
particle_t* particles;
particle_t* free_particles;
particle_t* active_particles;
float rider_origin[3];
uint8_t* transTable;
float r_pright[3], r_pup[3], r_ppn[3];
int tracercount;

cvar_t leak_color = {"leak_color", const_cast<char*>("251"), CVAR_ARCHIVE, 0, 0, nullptr};
cvar_t snow_flurry = {"snow_flurry", const_cast<char*>("1"), CVAR_ARCHIVE, 0, 0, nullptr};
cvar_t snow_active = {"snow_active", const_cast<char*>("1"), CVAR_ARCHIVE, 0, 0, nullptr};

const int ramp1[8] = {416, 418, 420, 422, 424, 426, 428, 430};
const int ramp2[8] = {388, 390, 392, 394, 396, 397, 398, 399};
const int ramp3[8] = {109, 107, 6, 5, 4, 3, 0, 0};
const int ramp4[16] = {416, 417, 418, 419, 420, 421, 422, 423, 424, 425, 426, 427, 428, 429, 430, 431};
const int ramp5[16] = {400, 401, 402, 403, 404, 405, 406, 407, 408, 409, 410, 411, 412, 413, 414, 415};
const int ramp6[16] = {256, 257, 258, 259, 260, 261, 262, 263, 264, 265, 266, 267, 268, 269, 270, 271};
const int ramp7[16] = {384, 385, 386, 387, 388, 389, 390, 391, 392, 393, 394, 395, 396, 397, 398, 399};
const int ramp8[16] = {175, 174, 173, 172, 171, 170, 169, 168, 167, 166, 13, 14, 15, 16, 17, 18};
const int ramp9[16] = {416, 417, 418, 419, 420, 421, 422, 423, 424, 425, 426, 427, 428, 429, 430, 431};
const int ramp10[16] = {432, 433, 434, 435, 436, 437, 438, 439, 440, 441, 442, 443, 444, 445, 446, 447};
const int ramp11[8] = {424, 425, 426, 427, 428, 429, 430, 431};
const int ramp12[8] = {136, 137, 138, 139, 140, 141, 142, 143};

// ---- pool -----------------------------------------------------------------------

void R_InitParticles()
{
    const int i = COM_CheckParm("-particles");
    if (i && i < COM_Argc() - 1) {
        const long n = std::strtol(COM_Argv(i + 1), nullptr, 10);
        r_numparticles = n < PARTICLES_MIN ? PARTICLES_MIN : n > (1 << 24) ? (1 << 24) : static_cast<int>(n);
    } else {
        r_numparticles = PARTICLES_DEFAULT;
    }
    particles = static_cast<particle_t*>(
        Hunk_AllocName(static_cast<int>(r_numparticles * sizeof(particle_t)), "particles"));
    R_ClearParticles();

    Cvar_RegisterVariable(&leak_color);
    Cvar_RegisterVariable(&snow_flurry);
    Cvar_RegisterVariable(&snow_active);

    transTable = FS_LoadHunkFile("gfx/tinttab.lmp");
    if (!transTable)
        Sys_Error("Couldn't load gfx/tinttab.lmp");
    if (fs_filesize != 65536)
        Sys_Error("Unexpected file size (%lu) for %s\n", static_cast<unsigned long>(fs_filesize), "gfx/tinttab.lmp");
}

void R_ClearParticles()
{
    if (!particles)
        return;
    free_particles = particles;
    active_particles = nullptr;
    for (int i = 0; i < r_numparticles - 1; i++)
        particles[i].next = &particles[i + 1];
    particles[r_numparticles - 1].next = nullptr;
}

particle_t* R_AllocParticle()
{
    particle_t* p = free_particles;
    if (!p)
        return nullptr;
    free_particles = p->next;
    p->next = active_particles;
    active_particles = p;
    return p;
}

// ---- per-frame update -------------------------------------------------------------

namespace {

// The time factors of one update, computed once for all particles.
struct frame_factors_t {
    float ft, ft3, ft4, ft5, ft10, ft15, ft20, ft28, steps;
    float grav, grav_half, grav_heavy;
};

bool P_Dead(const particle_t* p)
{
    return cl.time > p->die_time;
}

void P_Die(particle_t* p)
{
    p->die_time = -1;
}

// The ramp's entry for the particle's colour; a negative ramp (a clock that
// stepped back) leaves the colour alone.
template <size_t N>
void P_RampColour(particle_t* p, const int (&ramp)[N], int r, int add = 0)
{
    if (r >= 0 && r < static_cast<int>(N))
        p->color = static_cast<float>(ramp[r] + add);
}

// Ramp step, death test and ramp colour of the simple ramp types.
template <size_t N>
void P_Ramp(particle_t* p, float step, const int (&ramp)[N], int last, int add = 0)
{
    p->ramp += step;
    const int r = static_cast<int>(p->ramp);
    if (r > last)
        P_Die(p);
    else
        P_RampColour(p, ramp, r, add);
}

void P_Attract(particle_t* p, float top)
{
    const float k = top - p->ramp;
    for (int j = 0; j < 3; j++)
        p->origin[j] += (rider_origin[j] - p->origin[j]) / k;
}

bool P_EmptyAt(const float* org)
{
    if (!cl.worldmodel)
        return true;
    return Mod_PointInLeaf(org, cl.worldmodel)->contents == CONTENTS_EMPTY;
}

// A uniform value in [-30, 30] for the flurry.
double P_Wander()
{
    return (R_Random() * 2.0 / R_RANDOM_MAX - 1) * 30;
}

void P_Snow(particle_t* p, const frame_factors_t& f)
{
    float* v = p->velocity;
    if (v[0] == 0 && v[1] == 0 && v[2] == 0) {
        if (p->color == 287) {
            P_Die(p);
            return;
        }
        p->ramp += 1;
        if (p->ramp >= 7) {
            p->color += 1;
            p->ramp = 0;
        }
        return;
    }
    if (snow_flurry.value == 1 && (R_Random() & 31) != 0) {
        const float speed = VectorLength(v);
        float d[3] = {v[0], v[1], v[2]};
        d[0] = static_cast<float>(d[0] + P_Wander());
        d[1] = static_cast<float>(d[1] + P_Wander());
        const bool level = (R_Random() & 7) == 0;
        if (!(level && v[2] <= 10))
            d[2] = static_cast<float>(d[2] + P_Wander());
        if (VectorLength(d) != 0)
            VectorNormalize(d);
        VectorScale(d, speed, v);
    }
    float step[3];
    VectorScale(v, f.ft, step);
    VectorAdd(p->origin, step, p->origin);

    if (p->flags & SNOW_IN_BOX) {
        for (int j = 0; j < 3; j++)
            if (p->origin[j] < p->box_min[j] || p->origin[j] > p->box_max[j])
                P_Die(p);
        return;
    }
    if (P_EmptyAt(p->origin))
        return;
    if (p->flags & SNOW_NO_REST) {
        P_Die(p);
        return;
    }
    // Back up out of the solid in fifths of this update's step, and rest there.
    VectorScale(step, 0.2f, v);
    bool out = false;
    for (int i = 0; i < 5 && !out; i++) {
        VectorSubtract(p->origin, v, p->origin);
        out = P_EmptyAt(p->origin);
    }
    if (!out) {
        VectorSubtract(p->origin, v, p->origin);
        P_Die(p);
    }
    p->ramp = 0;
    VectorClear(v);
}

void P_Advance(particle_t* p, const frame_factors_t& f)
{
    float* v = p->velocity;
    if (p->type == PARTICLE_RAIN) {
        for (int i = 0; i < 4; i++)
            VectorMA(p->origin, 0.001f, v, p->origin);
        VectorMA(p->origin, static_cast<float>(f.ft - 0.004), v, p->origin);
    } else if (p->type != PARTICLE_SNOW) {
        VectorMA(p->origin, f.ft, v, p->origin);
    }

    switch (p->type) {
    case PARTICLE_GRAVITY:
    case PARTICLE_SPRAY:
        v[2] -= f.grav;
        break;
    case PARTICLE_HEAVY:
        v[2] += f.grav_heavy;
        break;
    case PARTICLE_RISE:
        v[2] += f.grav;
        P_Ramp(p, f.ft5, ramp3, 5);
        break;
    case PARTICLE_BURST:
    case PARTICLE_FADE_BURST:
        for (int j = 0; j < 3; j++)
            v[j] += v[j] * f.ft4;
        v[2] -= f.grav;
        if (p->type == PARTICLE_BURST) {
            P_Ramp(p, f.ft10, ramp1, 7);
        } else {
            p->ramp += f.ft10;
            if (static_cast<int>(p->ramp) > 7)
                P_Die(p);
            else if (f.ft10 != 0)
                p->color -= 1;
        }
        break;
    case PARTICLE_BURST_DRAG:
    case PARTICLE_FADE_BURST_DRAG:
        for (int j = 0; j < 3; j++)
            v[j] -= v[j] * f.ft;
        v[2] -= f.grav;
        if (p->type == PARTICLE_BURST_DRAG) {
            P_Ramp(p, f.ft15, ramp2, 7);
        } else {
            p->ramp += f.ft15;
            if (static_cast<int>(p->ramp) > 7)
                P_Die(p);
            else if (f.ft15 != 0)
                p->color -= 2;
        }
        break;
    case PARTICLE_RAMP6:
        P_Ramp(p, f.ft15, ramp6, 15);
        break;
    case PARTICLE_RAMP4:
        P_Ramp(p, f.ft15, ramp4, 15);
        break;
    case PARTICLE_RAMP5_FALL:
        v[2] -= f.grav;
        P_Ramp(p, f.ft20, ramp5, 15);
        break;
    case PARTICLE_RAMP7:
        P_Ramp(p, f.ft10, ramp7, 15);
        break;
    case PARTICLE_RAMP8_RISE: {
        v[2] = static_cast<float>(v[2] + 1.3);
        p->ramp += f.ft15;
        const int r = static_cast<int>(p->ramp);
        if (r > 12 || ((r == 11 || r == 12) && static_cast<int>(v[2]) <= 19))
            P_Die(p);
        else
            P_RampColour(p, ramp8, r);
        break;
    }
    case PARTICLE_SPREAD_FALL:
        v[0] = static_cast<float>(v[0] * 1.05);
        v[1] = static_cast<float>(v[1] * 1.05);
        v[2] += f.grav_heavy;
        break;
    case PARTICLE_RIDER:
    case PARTICLE_GRAVITYWELL: {
        const bool rider = p->type == PARTICLE_RIDER;
        const int last = rider ? 50 : 35;
        p->ramp += f.steps;
        if (static_cast<int>(p->ramp) > last) {
            p->ramp = static_cast<float>(last);
            P_Die(p);
        }
        if (rider)
            p->color = 288 - p->ramp / 3;
        if (f.ft != 0)
            P_Attract(p, static_cast<float>(last + 1));
        break;
    }
    case PARTICLE_FADE_A:
        p->color -= 1;
        if (static_cast<int>(p->color) <= 293)
            P_Die(p);
        break;
    case PARTICLE_RAMP9_DRAG:
        v[0] = static_cast<float>(v[0] * (f.steps * 1.08));
        v[1] = static_cast<float>(v[1] * (f.steps * 1.08));
        v[2] -= f.grav_half;
        P_Ramp(p, f.ft5, ramp9, 15);
        break;
    case PARTICLE_FADE_B:
        p->color -= 1;
        if (static_cast<int>(p->color) <= 148)
            p->color = 149;
        p->ramp += f.ft5;
        if (static_cast<int>(p->ramp) > 16)
            P_Die(p);
        break;
    case PARTICLE_FADE_C:
        p->color -= 1;
        if (static_cast<int>(p->color) < 368)
            P_Die(p);
        break;
    case PARTICLE_FADE_D:
        p->color -= 1;
        if (static_cast<int>(p->color) <= 249)
            P_Die(p);
        break;
    case PARTICLE_RAMP10_FALL: {
        v[2] -= f.grav;
        p->ramp += f.ft28;
        const int r = static_cast<int>(p->ramp);
        if (r > 22)
            P_Die(p);
        else if (r <= 14)
            P_RampColour(p, ramp10, r);
        else
            P_RampColour(p, ramp11, r - 15);
        break;
    }
    case PARTICLE_FADE_ROW: {
        static constexpr float row_starts[] = {16, 32, 48, 64, 80, 96, 112, 128, 144, 160, 176, 192, 200, 208, 224};
        v[2] -= f.grav;
        p->color -= 1;
        for (float c : row_starts)
            if (p->color == c)
                P_Die(p);
        break;
    }
    case PARTICLE_SNOW:
        P_Snow(p, f);
        break;
    case PARTICLE_RAMP12_RISE:
        v[0] = static_cast<float>(v[0] * 0.9);
        v[1] = static_cast<float>(v[1] * 0.9);
        v[2] += f.grav_half;
        P_Ramp(p, f.ft3, ramp12, 7, 256);
        break;
    default:  // drift, rain, 7, 8 and types without a rule
        break;
    }
}

} // namespace

void R_UpdateParticles()
{
    if (cls.state == CONN_DISCONNECTED)
        return;

    frame_factors_t f;
    f.ft = static_cast<float>(cl.time - cl.oldtime);
    f.ft3 = f.ft * 3;
    f.ft4 = f.ft * 4;
    f.ft5 = f.ft * 5;
    f.ft10 = f.ft * 10;
    f.ft15 = f.ft * 15;
    f.ft20 = f.ft * 20;
    f.ft28 = static_cast<float>(f.ft20 * 1.4);
    f.steps = static_cast<float>(f.ft / 0.066667);
    f.grav = static_cast<float>(f.ft * sv_gravity.value * 0.05);
    f.grav_half = static_cast<float>(f.ft * sv_gravity.value * 0.025);
    f.grav_heavy = -4 * f.grav;

    while (active_particles && P_Dead(active_particles)) {
        particle_t* kill = active_particles;
        active_particles = kill->next;
        kill->next = free_particles;
        free_particles = kill;
    }
    for (particle_t* p = active_particles; p; p = p->next) {
        while (p->next && P_Dead(p->next)) {
            particle_t* kill = p->next;
            p->next = kill->next;
            kill->next = free_particles;
            free_particles = kill;
        }
        P_Advance(p, f);
    }
}

// ---- drawing --------------------------------------------------------------------

void R_DrawParticles()
{
    VectorScale(vright, xscaleshrink, r_pright);
    VectorScale(vup, yscaleshrink, r_pup);
    VectorCopy(vpn, r_ppn);

    for (particle_t* p = active_particles; p; p = p->next) {
        if (p->type == PARTICLE_RAIN) {
            particle_t streak = *p;
            D_DrawParticle(&streak);
            for (int i = 0; i < 4; i++) {
                VectorMA(streak.origin, 0.001f, p->velocity, streak.origin);
                D_DrawParticle(&streak);
            }
        } else if (p->type == PARTICLE_SNOW) {
            D_DrawParticle(p);
            // One world unit right, up, left, down of the flake.
            particle_t flake = *p;
            for (int i = 1; i < p->count; i++) {
                if (i > 4)
                    CON_Printf(CON_NORMAL, "count too big!\n");
                const int k = i > 4 ? 3 : i - 1;
                const float* axis = (k & 1) ? vup : vright;
                const float sign = k < 2 ? 1.0f : -1.0f;
                VectorMA(p->origin, sign, axis, flake.origin);
                D_DrawParticle(&flake);
            }
        } else {
            D_DrawParticle(p);
        }
    }
}

void R_ReadPointFile_f()
{
    const int color = static_cast<int>(static_cast<unsigned>(COM_FloatToInt(leak_color.value)) & 0xff);
    const char* name = va("maps/%s.pts", sv.name);
    fsfile_t f;
    if (FS_OpenFile(name, f) < 0) {
        CON_Printf(CON_NORMAL, "couldn't open %s\n", name);
        return;
    }
    CON_Printf(CON_NORMAL, "Reading %s...\n", name);
    int count = 0;
    char line[256];
    while (f.Gets(line, sizeof(line))) {
        float org[3];
        if (std::sscanf(line, "%f %f %f", &org[0], &org[1], &org[2]) != 3)
            break;
        count++;
        particle_t* p = R_AllocParticle();
        if (!p) {
            CON_Printf(CON_NORMAL, "Not enough free particles\n");
            break;
        }
        VectorCopy(org, p->origin);
        VectorClear(p->velocity);
        p->color = static_cast<float>(color);
        p->type = PARTICLE_DRIFT;
        p->die_time = 99999;
    }
    f.Close();
    CON_Printf(CON_NORMAL, "%i points read\n", count);
}

// ---- spawners ---------------------------------------------------------------------

namespace {

void P_Life(particle_t* p, double seconds)
{
    p->die_time = static_cast<float>(cl.time + seconds);
}

// Each coordinate of org moved by its own whole number in lo .. lo + span - 1.
void P_Jitter(particle_t* p, const float* org, int lo, int span)
{
    for (int j = 0; j < 3; j++)
        p->origin[j] = org[j] + static_cast<float>(R_Random() % span + lo);
}

// The table sine of an angle in radians.
float P_Sin(double radians)
{
    return sint_table[sat_cast<int>(radians * (SINT_TABLE_SIZE / (2 * M_PI))) & (SINT_TABLE_SIZE - 1)];
}

float P_Cos(double radians)
{
    return P_Sin(radians + M_PI / 2);
}

void P_Explosion(const float* org)
{
    for (int i = 0; i < 1024; i++) {
        particle_t* p = R_AllocParticle();
        if (!p)
            return;
        P_Life(p, 5);
        p->color = static_cast<float>(ramp1[0]);
        p->ramp = static_cast<float>(R_Random() & 3);
        p->type = (i & 1) ? PARTICLE_BURST : PARTICLE_BURST_DRAG;
        for (int j = 0; j < 3; j++) {
            p->origin[j] = org[j] + static_cast<float>(R_Random() % 32 - 16);
            p->velocity[j] = static_cast<float>((R_Random() & 511) - 256);
        }
    }
}

void P_Effect(const float* org, const float* dir, int count)
{
    if (count == 1024) {
        P_Explosion(org);
        return;
    }
    for (int i = 0; i < count; i++) {
        particle_t* p = R_AllocParticle();
        if (!p)
            return;
        P_Life(p, 0.1 * (R_Random() % 5));
        p->color = static_cast<float>(284 + (R_Random() & 3));
        p->type = PARTICLE_SPRAY;
        P_Jitter(p, org, -8, 16);
        VectorScale(dir, 15, p->velocity);
    }
}

void P_Effect2(const float* org, const float* dmin, const float* dmax, int color, int effect, int count)
{
    for (int i = 0; i < count; i++) {
        particle_t* p = R_AllocParticle();
        if (!p)
            return;
        P_Life(p, 2);
        p->color = static_cast<float>(color);
        p->ramp = 0;
        p->type = static_cast<uint8_t>(effect);
        for (int j = 0; j < 3; j++) {
            p->origin[j] = org[j] + static_cast<float>((R_Random() & 8) - 4);
            p->velocity[j] = dmin[j] + R_Frand() * (dmax[j] - dmin[j]);
        }
    }
}

// Effects 3 and 4: velocities uniform within +-half[axis] around rest.
void P_EffectBox(const float* org, const float* half, int color, int effect, int count)
{
    for (int i = 0; i < count; i++) {
        particle_t* p = R_AllocParticle();
        if (!p)
            return;
        P_Life(p, 2);
        p->color = static_cast<float>(color);
        p->ramp = 0;
        p->type = static_cast<uint8_t>(effect);
        P_Jitter(p, org, -8, 16);
        for (int j = 0; j < 3; j++)
            p->velocity[j] = 2 * R_Frand() * half[j] - half[j];
    }
}

// Riders and gravity wells start on a ring 300..555 units out.
void P_Ring(int count, const float* org, int color, uint8_t type)
{
    VectorCopy(org, rider_origin);
    for (int i = 0; i < count; i++) {
        particle_t* p = R_AllocParticle();
        if (!p)
            return;
        P_Life(p, 4);
        p->color = static_cast<float>(type == PARTICLE_RIDER ? 287 : color + (R_Random() & 15));
        p->ramp = 0;
        p->type = type;
        const int r = (R_Random() & 255) + 300;
        const float a = static_cast<float>((R_Random() % 360) * (1 / (2 * M_PI)));
        p->origin[0] = org[0] + r * P_Sin(a);
        p->origin[1] = org[1] + r * P_Cos(a);
        p->origin[2] = org[2] + static_cast<float>((R_Random() & 255) - 30);
        for (int j = 0; j < 3; j++)
            p->velocity[j] = static_cast<float>((R_Random() & 255) - 127);
    }
}

// One particle per lattice point, flying out from the centre.
void P_Lattice(particle_t* p, const float* start, float dx, float dy, float dz, int speed)
{
    VectorCopy(start, p->origin);
    float d[3] = {dx, dy, dz};
    VectorNormalize(d);
    VectorScale(d, static_cast<float>(speed), p->velocity);
}

// The spawn point of a lattice particle: org + (i, j, k) + 0..3 per axis.
void P_LatticeStart(const float* org, int i, int j, int k, float* out)
{
    const int offs[3] = {i, j, k};
    for (int a = 0; a < 3; a++)
        out[a] = org[a] + static_cast<float>(offs[a] + (R_Random() & 3));
}

} // namespace

void R_ParticleExplosion(const float org[3])
{
    P_Explosion(org);
}

void R_ColoredParticleExplosion(const float org[3], int color, int radius, int count)
{
    // The server's radius divides; below 1 there is no sphere to fill.
    if (radius < 1)
        return;
    const int64_t width = 2 * static_cast<int64_t>(radius);
    for (int i = 0; i < count; i++) {
        particle_t* p = R_AllocParticle();
        if (!p)
            return;
        P_Life(p, 3);
        p->color = static_cast<float>(color);
        p->ramp = static_cast<float>(R_Random() & 3);
        p->type = (i & 1) ? PARTICLE_FADE_BURST : PARTICLE_FADE_BURST_DRAG;
        for (int j = 0; j < 3; j++) {
            p->origin[j] = org[j] + static_cast<float>(R_Random() % width - radius);
            p->velocity[j] = static_cast<float>((R_Random() & 511) - 256);
        }
    }
}

void R_RunParticleEffect(const float org[3], const float dir[3], int, int count)
{
    P_Effect(org, dir, count);
}

void R_RunParticleEffect2(const float org[3], const float dmin[3], const float dmax[3], int color, int effect, int count)
{
    P_Effect2(org, dmin, dmax, color, effect, count);
}

void R_RunParticleEffect3(const float org[3], const float box[3], int color, int effect, int count)
{
    P_EffectBox(org, box, color, effect, count);
}

void R_RunParticleEffect4(const float org[3], float radius, int color, int effect, int count)
{
    const float half[3] = {radius, radius, radius};
    P_EffectBox(org, half, color, effect, count);
}

void R_RunSeismEffect(const float org[3], float distance)
{
    for (int i = 0; i < 100; i++) {
        particle_t* p = R_AllocParticle();
        if (!p)
            return;
        P_Life(p, 0.3 * (R_Random() % 5));
        p->color = static_cast<float>(475 + (R_Random() & 3) + 16 * (R_Random() % 3));
        p->ramp = 0;
        p->type = PARTICLE_SPREAD_FALL;
        const float n = R_Frand() * distance;
        const float a = R_Frand() * 2;
        p->origin[0] = org[0] + n * P_Cos(a * M_PI);
        p->origin[1] = org[1] + n * sint_table[sat_cast<int>(a * 512.0) & (SINT_TABLE_SIZE - 1)];
        p->origin[2] = org[2];
        p->velocity[0] = R_Frand() * 40 - 20;
        p->velocity[1] = R_Frand() * 40 - 20;
        p->velocity[2] = R_Frand() * 65 + 80;
    }
}

void RiderParticle(int count, const float org[3])
{
    P_Ring(count, org, 0, PARTICLE_RIDER);
}

void GravityWellParticle(int count, const float org[3], int color)
{
    P_Ring(count, org, color, PARTICLE_GRAVITYWELL);
}

void R_RainEffect(const float org[3], const float size[3], int x_dir, int y_dir, int color, int count)
{
    const int sx = COM_FloatToInt(size[0]);
    const int sy = COM_FloatToInt(size[1]);
    // The area's extent divides; a flat area has no room for drops.
    if (!sx || !sy)
        return;
    for (int i = 0; i < count; i++) {
        particle_t* p = R_AllocParticle();
        if (!p)
            return;
        p->velocity[0] = static_cast<float>(x_dir);
        p->velocity[1] = static_cast<float>(y_dir);
        p->velocity[2] = static_cast<float>(-(R_Random() % 956));
        if (p->velocity[2] > -256)
            p->velocity[2] -= 256;
        p->die_time = static_cast<float>(cl.time - size[2] / p->velocity[2]);
        p->color = static_cast<float>(color);
        p->ramp = static_cast<float>(R_Random() & 3);
        p->type = PARTICLE_RAIN;
        p->origin[0] = org[0] + static_cast<float>(R_Random() % sx);
        p->origin[1] = org[1] + static_cast<float>(R_Random() % sy);
        p->origin[2] = org[2];
    }
}

void R_SnowEffect(const float org1[3], const float org2[3], int flags, const float alldir[3], int count)
{
    const int sx = COM_FloatToInt(org2[0] - org1[0]);
    const int sy = COM_FloatToInt(org2[1] - org1[1]);
    // The box's extent divides; a flat box has no room for flakes.
    if (!sx || !sy)
        return;
    const int n = COM_FloatToInt(count * snow_active.value);
    for (int i = 0; i < n; i++) {
        particle_t* p = R_AllocParticle();
        if (!p)
            return;
        p->velocity[0] = alldir[0];
        p->velocity[1] = alldir[1];
        p->velocity[2] = static_cast<float>(alldir[2] * ((R_Random() & 15) + 7) * 0.1);
        p->flags = static_cast<uint8_t>(flags);
        if (!(flags & (SNOW_LARGE | SNOW_MIXED)))
            p->count = 1;
        else if ((flags & (SNOW_LARGE | SNOW_MIXED)) == SNOW_MIXED && (R_Random() & 3) == 0)
            p->count = 1;
        else
            p->count = static_cast<uint8_t>((R_Random() & 3) + 2);
        int color = (flags & SNOW_ALT_COLOURS) ? 26 + R_Random() % 5 : 18 + R_Random() % 12;
        if (!(flags & SNOW_OPAQUE))
            color += 256;
        p->color = static_cast<float>(color);
        P_Life(p, 7);
        p->type = PARTICLE_SNOW;
        p->ramp = static_cast<float>(R_Random() & 3);

        p->origin[2] = org2[2];
        int tries = 0;
        do {
            if (tries == 51)
                Sys_Error("Snow entity top plane is not in an empty area (sorry!)");
            p->origin[0] = org1[0] + static_cast<float>(R_Random() % sx);
            p->origin[1] = org1[1] + static_cast<float>(R_Random() % sy);
            tries++;
        } while (!P_EmptyAt(p->origin));
        VectorCopy(org1, p->box_min);
        VectorCopy(org2, p->box_max);
    }
}

void R_DarkFieldParticles(entity_t* ent)
{
    for (int i = -16; i < 16; i += 8)
        for (int j = -16; j < 16; j += 8)
            for (int k = 0; k < 32; k += 8) {
                particle_t* p = R_AllocParticle();
                if (!p)
                    return;
                P_Life(p, 0.2 + 0.02 * (R_Random() & 7));
                p->color = static_cast<float>(150 + R_Random() % 6);
                p->type = PARTICLE_SPRAY;
                float start[3];
                P_LatticeStart(ent->origin, i, j, k, start);
                P_Lattice(p, start, j * 8.0f, i * 8.0f, k * 8.0f, 50 + (R_Random() & 63));
            }
}

void R_LavaSplash(const float org[3])
{
    for (int i = -128; i < 128; i += 8)
        for (int j = -128; j < 128; j += 8) {
            particle_t* p = R_AllocParticle();
            if (!p)
                return;
            P_Life(p, 2 + 0.02 * (R_Random() & 31));
            p->color = static_cast<float>(224 + (R_Random() & 7));
            p->type = PARTICLE_SPRAY;
            const float dx = static_cast<float>(j + (R_Random() & 7));
            const float dy = static_cast<float>(i + (R_Random() & 7));
            const float start[3] = {org[0] + dx, org[1] + dy, org[2] + static_cast<float>(R_Random() & 63)};
            P_Lattice(p, start, dx, dy, 256, 50 + (R_Random() & 63));
        }
}

void R_TeleportSplash(const float org[3])
{
    for (int i = -16; i < 16; i += 4)
        for (int j = -16; j < 16; j += 4)
            for (int k = -24; k < 32; k += 4) {
                particle_t* p = R_AllocParticle();
                if (!p)
                    return;
                P_Life(p, 0.2 + 0.02 * (R_Random() & 7));
                p->color = static_cast<float>(7 + (R_Random() & 7));
                p->type = PARTICLE_SPRAY;
                float start[3];
                P_LatticeStart(org, i, j, k, start);
                P_Lattice(p, start, j * 8.0f, i * 8.0f, k * 8.0f, 50 + (R_Random() & 63));
            }
}

void R_SunStaffTrail(float source[3], const float dest[3])
{
    float d[3];
    VectorSubtract(dest, source, d);
    float len = VectorNormalize(d);
    while (len > 0) {
        len -= 10;
        particle_t* p = R_AllocParticle();
        if (!p)
            return;
        p->ramp = static_cast<float>(R_Random() & 3);
        p->color = static_cast<float>(ramp6[static_cast<int>(p->ramp)]);
        p->type = PARTICLE_RAMP6;
        P_Life(p, 2);
        P_Jitter(p, source, -2, 4);
        p->velocity[0] = static_cast<float>(R_Random() % 10 - 5);
        p->velocity[1] = static_cast<float>(R_Random() % 10 - 5);
        p->velocity[2] = static_cast<float>(R_Random() % 10);
        VectorAdd(source, d, source);
    }
}

void R_RocketTrail(float start[3], const float end[3], int type)
{
    if (type < 0 || type > 17)
        return;
    float d[3];
    VectorSubtract(end, start, d);
    float len = VectorNormalize(d);
    float step = 3, cost = 3;
    double life = 2;
    if (type == 9) {
        step = cost = 1;
    } else if (type == 16) {
        step = 1;
        cost = 5;
        life = 0.8;
    } else if (type == 8) {
        step = cost = 15;
    }
    float vec[3];
    VectorScale(d, step, vec);

    while (len > 0) {
        len -= cost;
        particle_t* p = R_AllocParticle();
        if (!p)
            return;
        VectorClear(p->velocity);
        P_Life(p, life);
        float* v = p->velocity;
        switch (type) {
        case 0:
        case 1:
            p->ramp = static_cast<float>((R_Random() & 3) + (type == 1 ? 2 : 0));
            p->color = static_cast<float>(ramp3[static_cast<int>(p->ramp)]);
            p->type = PARTICLE_RISE;
            P_Jitter(p, start, -3, 6);
            break;
        case 2:
        case 4:
            p->type = PARTICLE_SPRAY;
            p->color = static_cast<float>(134 + (R_Random() & 7));
            P_Jitter(p, start, -3, 6);
            if (type == 4)
                len -= cost;
            break;
        case 3:
        case 5:
            P_Life(p, 0.5);
            p->type = PARTICLE_DRIFT;
            if (type == 3)
                p->color = static_cast<float>(130 + (R_Random() & 6));
            else
                p->color = (tracercount & 4) ? 238.0f : 230.0f;
            tracercount++;
            VectorCopy(start, p->origin);
            if (tracercount & 1) {
                v[0] = 30 * d[1];
                v[1] = -30 * d[0];
            } else {
                v[0] = -30 * d[1];
                v[1] = 30 * d[0];
            }
            break;
        case 6:
            P_Life(p, 0.3);
            p->type = PARTICLE_DRIFT;
            p->color = static_cast<float>(152 + (R_Random() & 3));
            P_Jitter(p, start, -8, 16);
            break;
        case 7:
            p->type = PARTICLE_RAMP4;
            p->ramp = static_cast<float>(R_Random() & 3);
            p->color = static_cast<float>(ramp4[static_cast<int>(p->ramp)]);
            P_Jitter(p, start, -2, 4);
            p->origin[2] += 2;
            for (int j = 0; j < 3; j++)
                v[j] = static_cast<float>(R_Random() % 200 - 100);
            break;
        case 8:
            p->type = PARTICLE_RAMP5_FALL;
            p->ramp = static_cast<float>(R_Random() & 3);
            p->color = static_cast<float>(ramp5[static_cast<int>(p->ramp)]);
            P_Jitter(p, start, -2, 4);
            p->origin[2] += 2;
            v[0] = static_cast<float>(R_Random() % 16 - 8);
            v[1] = static_cast<float>(R_Random() % 16 - 8);
            v[2] = static_cast<float>(R_Random() % 20 - 40);
            break;
        case 9:
            p->type = PARTICLE_RAMP6;
            p->ramp = static_cast<float>(R_Random() & 3);
            p->color = static_cast<float>(ramp6[static_cast<int>(p->ramp)]);
            P_Jitter(p, start, -2, 4);
            p->origin[2] += 2;
            v[0] = static_cast<float>(R_Random() % 10 - 5);
            v[1] = static_cast<float>(R_Random() % 10 - 5);
            v[2] = static_cast<float>(R_Random() % 10);
            break;
        case 10:
            p->type = PARTICLE_RAMP7;
            p->ramp = static_cast<float>(R_Random() & 3);
            p->color = static_cast<float>(ramp6[static_cast<int>(p->ramp)]);
            P_Jitter(p, start, -2, 4);
            VectorScale(d, -10, v);
            break;
        case 11:
            p->type = PARTICLE_FADE_A;
            p->color = static_cast<float>(300 + (R_Random() & 3));
            p->origin[0] = start[0] + static_cast<float>(R_Random() % 48 - 24);
            p->origin[1] = start[1] + static_cast<float>(R_Random() % 48 - 24);
            p->origin[2] = start[2] + static_cast<float>((R_Random() & 15) - 8);
            break;
        case 12:
            p->type = PARTICLE_RAMP9_DRAG;
            p->color = static_cast<float>(ramp9[0]);
            p->ramp = static_cast<float>(R_Random() & 3);
            p->origin[0] = start[0] + static_cast<float>(R_Random() % 6 - 3);
            p->origin[1] = start[1] + static_cast<float>(R_Random() % 6 - 3);
            p->origin[2] = start[2] + static_cast<float>(R_Random() % 10 - 5);
            v[0] = static_cast<float>((R_Random() & 7) - 4);
            v[1] = static_cast<float>((R_Random() & 7) - 4);
            break;
        case 13:
        case 14:
            if (type == 13) {
                p->type = PARTICLE_FADE_B;
                p->color = static_cast<float>(148 + (R_Random() & 11));
                p->ramp = static_cast<float>(R_Random() & 3);
            } else {
                p->type = PARTICLE_FADE_C;
                p->color = static_cast<float>(368 + (R_Random() & 16));
            }
            P_Jitter(p, start, -24, 48);
            v[2] = static_cast<float>(-8 - (R_Random() & 15));
            break;
        case 15:
            p->type = PARTICLE_FADE_D;
            p->color = static_cast<float>(250 + (R_Random() & 3));
            P_Jitter(p, start, 0, 8);
            v[2] = static_cast<float>(-(R_Random() & 7));
            break;
        case 16:
            P_Life(p, 0.5);
            p->type = PARTICLE_RAMP10_FALL;
            p->ramp = static_cast<float>(R_Random() & 3);
            p->color = static_cast<float>(ramp10[static_cast<int>(p->ramp)]);
            P_Jitter(p, start, -2, 4);
            p->origin[2] += 2;
            for (int j = 0; j < 3; j++)
                v[j] = static_cast<float>(R_Random() % 40 - 20);
            break;
        case 17:
            p->type = PARTICLE_FADE_ROW;
            p->color = static_cast<float>(136 + (R_Random() & 5));
            P_Jitter(p, start, -2, 4);
            len -= cost;
            break;
        }
        VectorAdd(start, vec, start);
    }
}

// ---- particle messages ------------------------------------------------------------

static void R_ReadCoords(float* v)
{
    for (int i = 0; i < 3; i++)
        v[i] = MSG_ReadCoord();
}

void R_ParseParticleEffect()
{
    float org[3], dir[3];
    R_ReadCoords(org);
    for (int i = 0; i < 3; i++)
        dir[i] = MSG_ReadChar() * (1.0f / 16);
    int count = MSG_ReadByte();
    MSG_ReadByte();  // colour, not used
    if (count == 255)
        count = 1024;
    if (msg_badread)
        return;  // the parser reports the short message
    P_Effect(org, dir, count);
}

void R_ParseParticleEffect2()
{
    float org[3], dmin[3], dmax[3];
    R_ReadCoords(org);
    for (float& v : dmin)
        v = MSG_ReadFloat();
    for (float& v : dmax)
        v = MSG_ReadFloat();
    const int color = MSG_ReadShort();
    const int count = MSG_ReadByte();
    const int effect = MSG_ReadByte();
    if (msg_badread)
        return;  // the parser reports the short message
    P_Effect2(org, dmin, dmax, color, effect, count);
}

void R_ParseParticleEffect3()
{
    float org[3], box[3];
    R_ReadCoords(org);
    for (float& v : box)
        v = static_cast<float>(MSG_ReadByte());
    const int color = MSG_ReadShort();
    const int count = MSG_ReadByte();
    const int effect = MSG_ReadByte();
    if (msg_badread)
        return;  // the parser reports the short message
    P_EffectBox(org, box, color, effect, count);
}

void R_ParseParticleEffect4()
{
    float org[3];
    R_ReadCoords(org);
    const float radius = static_cast<float>(MSG_ReadByte());
    const int color = MSG_ReadShort();
    const int count = MSG_ReadByte();
    const int effect = MSG_ReadByte();
    if (msg_badread)
        return;
    const float half[3] = {radius, radius, radius};
    P_EffectBox(org, half, color, effect, count);
}
