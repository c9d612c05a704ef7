// Persistent effects: the client's copy of each effect the server starts
// (rain, fountains, tremors, sprites, swirls, debris ...), the entities that
// draw them, and their per-frame advance. Words are numbered as the server
// numbers them; entity words index EffectEntities, -1 for none.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "client/client.h"
#include "core/common.h"
#include "core/mathlib.h"
#include "core/msg_io.h"
#include "core/sys.h"
#include "models/model.h"
#include "platform/vid_sdl.h"
#include "render/render.h"

entity_t EffectEntities[CL_MAX_EFFECT_ENTITIES];
// Parallel to EffectEntities: nonzero while a slot holds that entity. EffectEntityCount is the
// number of nonzero flags, so flag and count have to change together.
int EntityUsed[CL_MAX_EFFECT_ENTITIES];
int EffectEntityCount;

namespace {

// Types in one kind share a word layout and an update function. Other covers the valid types that
// have their own cases; None is a number outside 1 to 62, including the 0 of a free slot.
enum class Kind { None, Moving, Animated, PingPong, Other };

Kind kind_of(int type)
{
    switch (type) {
    case 4: case 20: case 21: case 22: case 23: case 26: case 27: case 35: case 37:
    case 42: case 46: case 59: case 60: case 62:
        return Kind::Moving;
    case 5: case 6: case 7: case 8: case 9: case 11: case 15: case 16: case 17: case 19:
    case 24: case 25: case 28: case 29: case 30: case 31: case 32: case 33: case 34: case 36:
    case 45: case 47: case 48: case 49: case 50: case 51: case 52: case 53: case 54: case 56:
    case 57: case 58: case 61:
        return Kind::Animated;
    case 10: case 12: case 13: case 14:
        return Kind::PingPong;
    default:
        return type >= 1 && type <= 62 ? Kind::Other : Kind::None;
    }
}

// The entity word of the single-entity kinds.
int entity_word(int type)
{
    // Types 38 and 55 own several entities and so fall through to -1 here;
    // CL_ReleaseEffectEntities handles them before asking. Changing a word number means changing
    // the update function that reads it too.
    switch (kind_of(type)) {
    case Kind::Moving:
    case Kind::Animated:
        return 8;
    case Kind::PingPong:
        return 5;
    default:
        return type == 39 ? 2 : (type == 40 || type == 41) ? 14 : -1;
    }
}

struct SpriteLook {
    const char* model;
    int drawflags;
    int abslight;
};

// The single-entity sprites and models by type (62 picks its model at random).
constexpr SpriteLook look_of(int type)
{
    // Each type that reaches the end of CL_ParseEffect needs an entry. One added to kind_of but
    // not here would hand a null model name to Mod_ForName.
    switch (type) {
    case 4: case 23: return {"models/whtsmk1.spr", 0x80, 0};
    case 5: return {"models/bspark.spr", 0, 0};
    case 6: case 57: return {"models/spark.spr", 0, 0};
    case 7: return {"models/fcircle.spr", 0, 0};
    case 8: return {"models/xplod29.spr", 0, 0};
    case 9: return {"models/sm_white.spr", 0, 0};
    case 10: return {"models/gryspt.spr", 0x80, 0};
    case 11: return {"models/yr_flsh.spr", 0x80, 0};
    case 12: return {"models/bluflash.spr", 0x80, 0};
    case 13: return {"models/sm_blue.spr", 0x80, 0};
    case 14: return {"models/redspt.spr", 0x80, 0};
    case 15: return {"models/sm_expld.spr", 0, 0};
    case 16: return {"models/bg_expld.spr", 0, 0};
    case 17: return {"models/fl_expld.spr", 0, 0};
    case 19: return {"models/xpspblue.spr", 0, 0};
    case 20: return {"models/grnsmk1.spr", 0x80, 0};
    case 21: return {"models/grysmk1.spr", 0x80, 0};
    case 22: return {"models/redsmk1.spr", 0x80, 0};
    case 24: return {"models/rspark.spr", 0, 0};
    case 25: return {"models/gspark.spr", 0, 0};
    case 26: return {"models/telesmk1.spr", 0x80, 0};
    case 27: return {"models/telesmk2.spr", 0x80, 0};
    case 28: return {"models/icehit.spr", 0, 0};
    case 29: return {"models/medhit.spr", 0, 0};
    case 30: return {"models/mezzoref.spr", 0, 0};
    case 31: return {"models/flrexpl2.spr", 0, 0};
    case 32: return {"models/xbowexpl.spr", 0, 0};
    case 33: return {"models/gen_expl.spr", 0, 0};
    case 34: return {"models/mm_expld.spr", 0, 0};
    case 35: return {"models/ghost.spr", 0x87, 0};
    case 36: return {"models/bonexpld.spr", 0, 0};
    case 37: return {"models/rcloud.spr", 0, 0};
    case 40: return {"models/boneshot.mdl", 0, 0};
    case 41: return {"models/boneshrd.mdl", 0, 0};
    case 42: return {"models/flamestr.spr", 0x87, 1};
    case 45: return {"models/xplsn_1.spr", 0, 0};
    case 46: return {"models/muzzle1.spr", 0x87, 0};
    case 47: return {"models/axplsn_2.spr", 0, 0};
    case 48: return {"models/firewal1.spr", 0, 0};
    case 49: return {"models/firewal5.spr", 0, 0};
    case 50: return {"models/firewal4.spr", 0, 0};
    case 51: return {"models/Bluexp3.spr", 0, 0};
    case 52: return {"models/axplsn_1.spr", 0, 0};
    case 53: return {"models/axplsn_5.spr", 7, 1};
    case 54: return {"models/fboom.spr", 0, 0};
    case 56: return {"models/pow.spr", 0, 0};
    case 58: return {"models/vorpshok.mdl", 3, 0};
    case 59: return {"models/firewal1.spr", 0, 0};
    case 60: return {"models/firewal2.spr", 0x80, 0};
    case 61: return {"models/biggy.spr", 0, 0};
    case 62: return {"models/firewal1.spr", 0x80, 1};
    default: return {nullptr, 0, 0};
    }
}

void read_coords(effect_t& e, int first, int n)
{
    for (int i = 0; i < n; i++)
        e.setf(first + i, MSG_ReadCoord());
}

void read_floats(effect_t& e, int first, int n)
{
    for (int i = 0; i < n; i++)
        e.setf(first + i, MSG_ReadFloat());
}

void word_vec(const effect_t& e, int first, float out[3])
{
    for (int i = 0; i < 3; i++)
        out[i] = e.f(first + i);
}

// Null for -1 or an index out of range. Index 0 is a real entity, so a zeroed word does not mean
// "none": a failed take has to store -1 explicitly.
entity_t* entity_at(const effect_t& e, int word)
{
    const int k = e.i(word);
    return k >= 0 && k < CL_MAX_EFFECT_ENTITIES ? &EffectEntities[k] : nullptr;
}

// Takes an entity into the word and places it; none leaves -1.
entity_t* take_into(effect_t& e, int word, int origin_word, const char* model)
{
    // The index is stored even when the take fails, so that later updates and the release see -1
    // rather than a stale 0.
    const int k = CL_TakeEffectEntity();
    e.seti(word, k);
    if (k < 0)
        return nullptr;
    entity_t* ent = &EffectEntities[k];
    word_vec(e, origin_word, ent->origin);
    ent->model = Mod_ForName(model, true);
    return ent;
}

// The low byte keeps the result within 0 to 255 whatever the word holds; start_debris stores the
// count back capped at 16.
int debris_count(const effect_t& e) { return e.i(82) & 0xFF; }

// Debris chunk models: by material, the first threshold r is below picks the
// name. Quarters and eighths compare in single precision, the rest in double.
struct DebrisRow {
    int material;
    // The precision decides ties, because r is a float. A draw of 42 gives r = 0.42f, slightly
    // under the double 0.42, so material 11 stops at its third threshold and picks splnter2; a
    // float threshold would be equal, not above, and the search would go on.
    bool single;  // thresholds as float constants
    double below[7];
    const char* names[8];
    int skin;
    int drawflags;
};

constexpr double Q[] = {0.25, 0.5, 0.75};
constexpr DebrisRow kDebris[] = {
    {2, true, {Q[0], Q[1], Q[2]}, {"splnter1", "splnter2", "splnter3", "splnter4"}, 0, 0},
    {3, true, {Q[0], Q[1], Q[2]}, {"metlchk1", "metlchk2", "metlchk3", "metlchk4"}, 0, 0},
    {4, false, {0.33, 0.66}, {"flesh1", "flesh2", "flesh3"}, 0, 0},
    {6, true, {Q[0], Q[1], Q[2]}, {"clshard1", "clshard2", "clshard3", "clshard4"}, 0, 0},
    {7, false, {0.33, 0.66}, {"leafchk1", "leafchk2", "leafchk3"}, 0, 0},
    {8, false, {0.33, 0.66}, {"hay1", "hay2", "hay3"}, 0, 0},
    {9, true, {Q[0], Q[1], Q[2]}, {"schunk1", "schunk2", "schunk3", "schunk4"}, 1, 0},
    {10, false, {0.33, 0.66}, {"clthchk1", "clthchk2", "clthchk3"}, 0, 0},
    {11, false, {0.14, 0.28, 0.42, 0.56, 0.70, 0.84},
     {"splnter1", "leafchk1", "splnter2", "leafchk2", "splnter3", "leafchk3", "splnter4"}, 0, 0},
    {12, true, {0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875},
     {"splnter1", "metlchk1", "splnter2", "metlchk2", "splnter3", "metlchk3", "splnter4", "metlchk4"}, 0, 0},
    {13, true, {0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875},
     {"splnter1", "schunk1", "splnter2", "schunk2", "splnter3", "schunk3", "splnter4", "schunk4"}, 0, 0},
    {14, true, {0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875},
     {"metlchk1", "schunk1", "metlchk2", "schunk2", "metlchk3", "schunk3", "metlchk4", "schunk4"}, 0, 0},
    {15, false, {0.14, 0.28, 0.42, 0.56, 0.70, 0.84},
     {"metlchk1", "clthchk1", "metlchk2", "clthchk2", "metlchk3", "clthchk3", "metlchk4"}, 0, 0},
    {16, false, {0.2, 0.4, 0.6, 0.8}, {"shard1", "shard2", "shard3", "shard4", "shard5"}, 3, 0x80},
    {17, false, {0.2, 0.4, 0.6, 0.8}, {"shard1", "shard2", "shard3", "shard4", "shard5"}, 0, 0},
    {18, false, {}, {"shard"}, 0, 0x87},
    {19, false, {0.2, 0.4, 0.6, 0.8}, {"shard1", "shard2", "shard3", "shard4", "shard5"}, 1, 0x80},
    {20, false, {0.2, 0.4, 0.6, 0.8}, {"shard1", "shard2", "shard3", "shard4", "shard5"}, 2, 0},
    {21, false, {}, {"sucwp2p"}, 0, 0},
    {22, false, {}, {"tempmetr"}, 0, 0},
    {23, false, {0.33, 0.66}, {"sflesh1", "sflesh2", "sflesh3"}, 0, 0},
    {24, true, {Q[0], Q[1], Q[2]}, {"clshard1", "clshard2", "clshard3", "clshard4"}, 1, 0},
};
// Used for materials without a row of their own, such as 1 and 5.
constexpr DebrisRow kDebrisOther = {0, true, {Q[0], Q[1], Q[2]}, {"schunk1", "schunk2", "schunk3", "schunk4"}, 0, 0};

// The comparison is strict, so a value equal to a threshold moves on to the next name: material 2
// with r = 0.5 fails 0.25 and 0.5, passes 0.75 and gets splnter3. The drawflags are ORed in, which
// relies on the entity being fresh from the pool.
void dress_chunk(entity_t* ent, int material, float r)
{
    const DebrisRow* row = &kDebrisOther;
    for (const DebrisRow& d : kDebris)
        if (d.material == material)
            row = &d;
    int pick = 0;
    while (row->names[pick + 1]) {
        const bool below = row->single ? r < static_cast<float>(row->below[pick]) : r < row->below[pick];
        if (below)
            break;
        pick++;
    }
    char name[64];
    snprintf(name, sizeof(name), "models/%s.mdl", row->names[pick]);
    ent->model = Mod_ForName(name, true);
    ent->skinnum = row->skin;
    ent->drawflags |= row->drawflags;
    if (material == 18)
        ent->frame = X_Random() % 2;
}

// Word layout: 2-17 entity indexes, 18-65 a velocity for each chunk, 66-74 three spin vectors,
// 75-77 origin, 78 material, 79-81 base velocity, 82 count, 83 seconds left, 84 base scale.
void start_debris(effect_t& e)
{
    int count = debris_count(e);
    e.setf(83, 4.0f);
    // Taken from the count before the cap, so a bigger burst still has bigger chunks: a count of
    // 40 gives 40 * 2.5 + 30 = 130, though 16 chunks are made.
    e.setf(84, static_cast<float>(count * 2.5 + 30));
    // The layout has room for 16 chunks. Index 16 would put its entity in word 18, over the first
    // chunk's velocity, and its velocity in word 66, over the spin vectors.
    if (count > 16)
        count = 16;
    e.seti(82, count);
    const int material = e.i(78) & 0xFF;
    for (int i = 0; i < count; i++) {
        const int k = CL_TakeEffectEntity();
        e.seti(2 + i, k);
        if (k < 0)
            continue;
        entity_t* ent = &EffectEntities[k];
        word_vec(e, 75, ent->origin);
        // One factor for all three axes changes the speed but keeps the direction; a remainder of
        // 3 gives 0.8 + 0.3 = 1.1. The offset added per axis below is what spreads the chunks.
        const float factor = static_cast<float>(0.8 + 0.1 * (X_Random() % 4));
        for (int a = 0; a < 3; a++)
            e.setf(18 + 3 * i + a, e.f(79 + a) * factor);
        for (int a = 0; a < 3; a++)
            e.setf(18 + 3 * i + a, e.f(18 + 3 * i + a) + static_cast<float>(X_Random() % 140 - 70));
        for (float& angle : ent->angles)
            angle = static_cast<float>(X_Random() % 360);
        ent->scale = COM_FloatToInt(e.f(84) + static_cast<float>(X_Random() % 40));
        const float r = static_cast<float>((X_Random() % 100) * 0.01);
        dress_chunk(ent, material, r);
    }
    // Three spin vectors in degrees per second serve all the chunks: update_debris picks one by i
    // % 3, so chunks 0, 3 and 6 turn alike.
    for (int w = 66; w <= 74; w++)
        e.setf(w, static_cast<float>(X_Random() % 850 - 425));
}

// All the puffs start at the centre in words 18-20 and drift outward 45 degrees apart. The angle
// advances only for puffs that got an entity, so a shortage leaves a gap at the end of the ring.
// The vertical drift words are not written and stay 0 from the cleared slot, which keeps the ring
// flat.
void start_smoke_ring(effect_t& e)
{
    e.setf(70, 0.05f);
    float a = 0;
    for (int k = 0; k < 8; k++) {
        entity_t* ent = take_into(e, 2 + k, 18, "models/telesmk2.spr");
        if (!ent)
            continue;
        ent->drawflags = 0x80;
        e.setf(21 + 3 * k, 10 * X_TableCos(a));
        e.setf(22 + 3 * k, 10 * X_TableSin(a));
        a += 45;
    }
}

// ---- the per-frame advance ----

constexpr double kStep = 0.066667;
constexpr double kSlowStep = 0.133334;

// When the visible list is full the entity is left out for this update, while its effect goes on
// running. The list holds pointers into the pool, not copies.
void add(entity_t* ent)
{
    if (ent && cl_numvisedicts < CL_MAX_VISEDICTS)
        cl_visedicts[cl_numvisedicts++] = ent;
}

// The release reads the type and the entity words from the slot, so it must come first; clearing
// first would leave the entities marked as used with no owner. A caller must not go on using the
// slot's words as the old effect.
void end_effect(int slot)
{
    CL_ReleaseEffectEntities(slot);
    cl.Effects[slot] = effect_t{};
}

// A missing model counts as 0 frames, so a moving or animated effect without one ends at its first
// update instead of dereferencing null.
int frame_count(const entity_t* ent) { return ent->model ? ent->model->numframes : 0; }

// Steps the timer word by the fixed double-precision step, one frame a step;
// stops counting once the frames are used up (the effect ends then anyway).
void step_frames(effect_t& e, int timer_word, double step, entity_t* ent)
{
    // The remainder is carried over, so the animation speed does not depend on the update rate:
    // 0.15 seconds at kStep gives two frames and keeps about 0.017.
    double timer = e.f(timer_word);
    while (timer >= step && ent->frame < frame_count(ent)) {
        timer -= step;
        ent->frame++;
    }
    e.setf(timer_word, static_cast<float>(timer));
}

// A point circling the centre words at radius 30, one turn per unit of phase.
void swirl_point(const effect_t& e, float phase, float p[3])
{
    // A full turn is 1024 table steps, and the cosine is the sine read a quarter turn further on:
    // phase 0.25 gives 256 here and about 512 below. The mask wraps indexes past the end, which
    // needs a table size that is a power of two.
    const float s = sint_table[X_TruncWrap(2 * phase * 512) & (SINT_TABLE_SIZE - 1)];
    const float c = sint_table[X_TruncWrap((2 * phase * M_PI + M_PI / 2) * 1024 / (2 * M_PI)) & (SINT_TABLE_SIZE - 1)];
    p[0] = e.f(2) + 30 * s;
    p[1] = e.f(3) + 30 * c;
    p[2] = e.f(4);
}

bool leaf_is_empty(const float p[3])
{
    // Effects can start before any server info: no world, no walls.
    if (!cl.worldmodel)
        return true;
    const leaf_t* leaf = Mod_PointInLeaf(p, cl.worldmodel);
    return leaf && leaf->contents == -1;
}

// Words 5-7 hold the distance covered in one animation step of t seconds, not in one second. With
// t = 0.05 and an update of 0.025 the entity moves half the vector.
void update_moving(int slot, float ft)
{
    effect_t& e = cl.Effects[slot];
    entity_t* ent = entity_at(e, 8);
    if (!ent)
        return;
    float t = e.f(10);
    // Written as a negated test because NaN fails every comparison. A step of 0 or less would
    // never bring the timer down in the loop below.
    if (!(t > 0))  // 0, negative and NaN steps from the server
        t = static_cast<float>(kStep);
    float timer = e.f(9) + ft;
    for (int a = 0; a < 3; a++)
        ent->origin[a] += (ft / t) * e.f(5 + a);
    // The server's first frame may lie far below 0 and its step be tiny:
    // past a few thousand steps in one update the rest are taken at once.
    constexpr int kMaxSteps = 4096;
    for (int steps = 0; timer >= t && ent->frame < frame_count(ent); steps++) {
        if (steps == kMaxSteps) {
            // Done in double, since subtracting a frame near the lowest int from the frame count
            // could overflow an int. Limiting n to what is left makes the frame stop exactly at
            // the frame count, which ends the effect below.
            const double left = static_cast<double>(frame_count(ent)) - ent->frame;
            const double n = std::min(left, std::floor(static_cast<double>(timer) / t));
            ent->frame += static_cast<int>(n);
            timer -= static_cast<float>(n * t);
            break;
        }
        ent->frame++;
        timer -= t;
    }
    e.setf(9, timer);
    if (ent->frame >= frame_count(ent))
        end_effect(slot);
    else
        add(ent);
}

void update_animated(int slot, float ft)
{
    effect_t& e = cl.Effects[slot];
    entity_t* ent = entity_at(e, 8);
    if (!ent)
        return;
    // Type 58 changes per update, not per second: the skin flips between 0 and 1 and the scale
    // drops by 10. From the 255 set at parse it is last drawn at 15 and ends on the 25th update.
    if (e.i(0) == 58) {
        ent->skinnum = ent->skinnum == 0 ? 1 : ent->skinnum == 1 ? 0 : ent->skinnum;
        ent->scale -= 10;
        if (ent->scale <= 10)
            end_effect(slot);
        else
            add(ent);
        return;
    }
    e.setf(9, e.f(9) + ft);
    step_frames(e, 9, e.i(0) == 8 ? kSlowStep : kStep, ent);
    if (ent->frame >= frame_count(ent))
        end_effect(slot);
    else
        add(ent);
}

// Plays the frames up and back down; word 7 turns 1 at the top. Four frames run 0, 1, 2, 3, 2, 1,
// 0 and the effect ends on reaching 0. With a single frame the first step goes to -1, which is why
// the end test is <= 0 and not == 0.
void update_pingpong(int slot, float ft)
{
    effect_t& e = cl.Effects[slot];
    entity_t* ent = entity_at(e, 5);
    if (!ent)
        return;
    double timer = e.f(6) + ft;
    const int count = frame_count(ent);
    while (timer >= kStep && !(e.i(7) && ent->frame <= 0)) {
        if (e.i(7)) {
            ent->frame--;
        } else if (ent->frame >= count - 1) {
            ent->frame--;
            e.seti(7, 1);
        } else {
            ent->frame++;
        }
        timer -= kStep;
    }
    e.setf(6, static_cast<float>(timer));
    if (e.i(7) && ent->frame <= 0)
        end_effect(slot);
    else
        add(ent);
}

// One turn takes a second, and word 19 counts the turns. Turns 0 to 6 pass 1 to 7 to RiderParticle
// and later ones pass 0. During turn 7 the white flash is set again at each update, and the effect
// ends when the count reaches 14.
void update_rider(int slot, float ft)
{
    effect_t& e = cl.Effects[slot];
    float phase = e.f(18) + ft;
    if (phase >= 1) {
        e.seti(19, e.i(19) + 1);
        phase -= 1;
    }
    e.setf(18, phase);
    float p[3];
    swirl_point(e, phase, p);
    const int counter = e.i(19);
    RiderParticle(counter >= 0 && counter <= 6 ? counter + 1 : 0, p);
    if (counter == 7) {
        cshift_t& flash = cl.cshifts[2];
        flash.destcolor[0] = flash.destcolor[1] = flash.destcolor[2] = 255;
        flash.percent = 256;
    }
    if (counter >= 14)
        end_effect(slot);
}

void update_smoke_ring(int slot, float ft)
{
    effect_t& e = cl.Effects[slot];
    e.setf(69, e.f(69) + ft);
    // Any of the eight words may be -1, so the first puff that exists carries the frame for the
    // whole ring; the others copy it below and stay in step.
    entity_t* lead = nullptr;
    for (int k = 0; k < 8 && !lead; k++)
        lead = entity_at(e, 2 + k);
    if (!lead)
        return;
    step_frames(e, 69, kStep, lead);
    if (lead->frame >= frame_count(lead)) {
        end_effect(slot);
        return;
    }
    // The drift words are distances per word 70 seconds. With 0.05 there, an update of 0.025 moves
    // a puff 10 * 0.5 = 5 units.
    const float s = ft / e.f(70);
    for (int k = 0; k < 8; k++) {
        entity_t* puff = entity_at(e, 2 + k);
        if (!puff)
            continue;
        for (int a = 0; a < 3; a++)
            puff->origin[a] += s * e.f(21 + 3 * k + a);
        puff->frame = lead->frame;
        add(puff);
    }
}

// Each step takes 15 off the scale, so from 100 it runs 85, 70, 55, 40, 25, 10 and ends after six
// steps, about 0.4 seconds. The turn of 45 degrees is per update, whatever the time passed.
void update_teleporter(int slot, float ft)
{
    effect_t& e = cl.Effects[slot];
    entity_t* ent = entity_at(e, 2);
    double timer = e.f(69) + ft;
    while (timer >= kStep && ent && ent->scale > 10) {
        timer -= kStep;
        ent->scale -= 15;
    }
    e.setf(69, static_cast<float>(timer));
    if (!ent)
        return;
    ent->angles[1] += 45;
    if (ent->scale <= 10)
        end_effect(slot);
    else
        add(ent);
}

// There is no end test here: these types last until the server ends them, their slot is reused or
// all effects are cleared.
void update_spinner(effect_t& e, float ft)
{
    e.setf(15, e.f(15) + ft);
    entity_t* ent = entity_at(e, 14);
    if (!ent)
        return;
    for (int a = 0; a < 3; a++) {
        ent->angles[a] += ft * e.f(8 + a);
        ent->origin[a] += ft * e.f(11 + a);
    }
    add(ent);
}

void update_snow(effect_t& e, float ft)
{
    const float mx = (e.f(8) + e.f(11)) / 2, my = (e.f(9) + e.f(12)) / 2;
    const float dx = mx - r_origin[0], dy = my - r_origin[1];
    const float d = std::sqrt(dx * dx + dy * dy);
    const float timer = e.f(14) + ft;
    e.setf(14, timer);
    // The timer keeps growing while the viewer is 1024 units or more from the middle of the area,
    // so snow starts at once on coming within range. Setting it to 0 afterwards gives at most one
    // burst per update, however long the update was.
    if (timer >= 0.1 && d < 1024) {
        float low[3], high[3], dir[3];
        word_vec(e, 8, low);
        word_vec(e, 11, high);
        word_vec(e, 5, dir);
        R_SnowEffect(low, high, e.i(17), dir, e.i(19));
        e.setf(14, 0);
    }
}

// Two turns a second. Word 21 is a point on the cl.time clock, not a duration, so it is compared
// without counting down.
void update_gravity_swirl(int slot, float ft)
{
    effect_t& e = cl.Effects[slot];
    float phase = e.f(18) + 2 * ft;
    if (phase >= 1)
        phase -= 1;
    e.setf(18, phase);
    float p[3];
    swirl_point(e, phase, p);
    if (e.f(21) >= cl.time)
        GravityWellParticle(X_Random() & 7, p, e.i(20));
    else
        end_effect(slot);
}

// Each chunk is moved first and then tested at its new position alone; if that is not in an empty
// leaf it goes back to the old one and loses its velocity.
void update_debris(int slot, float ft)
{
    effect_t& e = cl.Effects[slot];
    const float left = e.f(83) - ft;
    e.setf(83, left);
    if (left < 0) {
        end_effect(slot);
        return;
    }
    const int material = e.i(78) & 0xFF;
    for (int i = 0; i < debris_count(e); i++) {
        entity_t* ent = entity_at(e, 2 + i);
        if (!ent)
            continue;
        float old[3];
        VectorCopy(ent->origin, old);
        for (int a = 0; a < 3; a++)
            ent->origin[a] += ft * e.f(18 + 3 * i + a);
        const bool moved = leaf_is_empty(ent->origin);
        if (moved) {
            for (int a = 0; a < 3; a++)
                ent->angles[a] += ft * e.f(66 + 3 * (i % 3) + a);
        } else {
            for (int a = 0; a < 3; a++)
                e.setf(18 + 3 * i + a, 0);
            VectorCopy(old, ent->origin);
        }
        // Shrinks the chunks to 70 percent per update over roughly the last three updates, so they
        // dwindle instead of vanishing at full size: 100 becomes about 70, then 49.
        if (left < 3 * ft)
            ent->scale = COM_FloatToInt(ent->scale * 0.7);
        add(ent);
        // Gravity is added after the move and also to a chunk just stopped. One that hit a wall
        // therefore starts to fall at the next update, while one on the floor is blocked again and
        // stays. An update of 0.1 seconds takes 50 off the vertical speed.
        e.setf(20 + 3 * i, e.f(20 + 3 * i) - 500 * ft);
        int trail = -1;
        if (material == 4 && moved)
            trail = 17;
        else if (material == 18 && moved)
            trail = 8;
        else if ((material == 21 || material == 23) && moved)
            trail = 16;
        else if (material == 22)
            trail = 1;
        if (trail >= 0)
            R_RocketTrail(old, ent->origin, trail);
    }
}

}  // namespace

void CL_InitEffects() {}

// Resets slots, flags and count together, so no entity is left owned by a slot that no longer
// exists. The entities themselves can stay as they are, because CL_TakeEffectEntity resets each
// one it hands out.
void CL_ClearEffects()
{
    std::memset(cl.Effects, 0, sizeof(cl.Effects));
    std::memset(EntityUsed, 0, sizeof(EntityUsed));
    EffectEntityCount = 0;
}

// Returns the lowest free index, or -1. It refuses when the visible list is full as well, even if
// the pool has room. The entity is reset before it is handed out, and callers rely on that for the
// fields they do not set, such as the first frame.
int CL_TakeEffectEntity()
{
    if (cl_numvisedicts >= CL_MAX_VISEDICTS || EffectEntityCount >= CL_MAX_EFFECT_ENTITIES)
        return -1;
    for (int i = 0; i < CL_MAX_EFFECT_ENTITIES; i++) {
        if (EntityUsed[i])
            continue;
        EffectEntityCount++;
        EntityUsed[i] = 1;
        EffectEntities[i] = entity_t{};
        EffectEntities[i].colormap = vid.colormap;
        return i;
    }
    return -1;
}

// Leaves the slot's words alone; the caller clears or overwrites them. A free slot has type 0,
// which owns nothing, so releasing one does no harm.
void CL_ReleaseEffectEntities(int slot)
{
    const effect_t& e = cl.Effects[slot];
    auto release = [&](int word) {
        const int k = e.i(word);
        // Skips failed takes and entities already free, so a repeated release cannot bring the
        // count below the number of flags set.
        if (k < 0 || k >= CL_MAX_EFFECT_ENTITIES || !EntityUsed[k])
            return;
        EntityUsed[k] = 0;
        EffectEntityCount--;
    };
    const int type = e.i(0);
    if (type == 38) {
        for (int w = 2; w <= 9; w++)
            release(w);
    } else if (type == 55) {
        for (int i = 0; i < debris_count(e) && i < 16; i++)
            release(2 + i);
    } else if (const int w = entity_word(type); w >= 0) {
        release(w);
    }
}

// The reads must follow the order and size of the server's writes for each type, even for values
// not needed, or the rest of the message is misread. A slot still in use is replaced: its entities
// go back to the pool and its words are zeroed, which also starts the timers at 0.
void CL_ParseEffect()
{
    const int slot = MSG_ReadByte();
    if (slot < 0)
        return;  // past the end: the parser reports it
    effect_t& e = cl.Effects[slot];
    if (e.i(0))
        CL_ReleaseEffectEntities(slot);
    e = effect_t{};
    const int type = MSG_ReadByte();
    if (type < 0)
        return;
    if (type == 0 || type > 62)
        Sys_Error("%s: bad type", "CL_ParseEffect");
    e.seti(0, type);
    const Kind kind = kind_of(type);
    if (kind == Kind::Moving) {
        read_coords(e, 2, 3);
        read_floats(e, 5, 3);
        read_floats(e, 10, 1);
        // Later protocols send a starting frame as well. It is read for every moving type to keep
        // the message in step but applied below just for 42 and 62; with an older protocol the
        // word stays 0.
        if (cl_protocol > 18)
            read_floats(e, 11, 1);
    } else if (kind == Kind::Animated || kind == Kind::PingPong) {
        read_coords(e, 2, 3);
    }
    switch (type) {
    case 1:
        read_coords(e, 8, 6);
        read_coords(e, 2, 3);
        read_coords(e, 5, 3);
        e.seti(16, MSG_ReadShort());
        e.seti(17, MSG_ReadShort());
        read_floats(e, 15, 1);
        return;
    case 2: {
        read_coords(e, 2, 3);
        for (int i = 5; i < 8; i++)
            e.setf(i, MSG_ReadAngle());
        read_coords(e, 8, 3);
        e.seti(20, MSG_ReadShort());
        e.seti(21, MSG_ReadByte());
        // The directions are worked out once here and used at each update. They are stored as
        // forward, up, right, which is not the order AngleVectors returns them in.
        float angles[3], forward[3], right[3], up[3];
        word_vec(e, 5, angles);
        AngleVectors(angles, forward, right, up);
        for (int a = 0; a < 3; a++) {
            e.setf(11 + a, forward[a]);
            e.setf(14 + a, up[a]);
            e.setf(17 + a, right[a]);
        }
        return;
    }
    case 3:
        read_coords(e, 2, 3);
        read_floats(e, 5, 1);
        return;
    case 18:
        read_coords(e, 2, 3);
        return;
    case 38:
        read_coords(e, 18, 3);
        start_smoke_ring(e);
        return;
    case 39: {
        read_coords(e, 18, 3);
        read_floats(e, 21, 3);
        // Read before the entity is taken, so the message position is the same whether or not one
        // is free.
        const float skin = MSG_ReadFloat();
        e.setf(70, 0.05f);
        if (entity_t* ent = take_into(e, 2, 18, "models/teleport.mdl")) {
            ent->drawflags = 0x88;
            ent->scale = 100;
            ent->skinnum = COM_FloatToInt(skin);
        }
        return;
    }
    case 40:
    case 41:
        read_coords(e, 5, 3);
        read_floats(e, 11, 3);
        read_floats(e, 2, 3);
        read_floats(e, 8, 3);
        break;
    case 43:
        read_coords(e, 8, 3);
        read_coords(e, 11, 3);
        e.seti(19, MSG_ReadByte());
        read_coords(e, 5, 3);
        e.seti(17, MSG_ReadByte());
        return;
    case 44:
        read_coords(e, 2, 3);
        e.seti(20, MSG_ReadShort());
        read_floats(e, 21, 1);
        return;
    case 55:
        read_coords(e, 75, 3);
        e.seti(78, MSG_ReadByte());
        read_coords(e, 79, 3);
        e.seti(82, MSG_ReadByte());
        start_debris(e);
        return;
    default:
        break;
    }

    // The single-entity sprites and models: without a free entity the effect is dropped.
    SpriteLook look = look_of(type);
    if (type == 62) {
        // Two of the four values lead to the last name, so firewal3 comes up half the time and the
        // others a quarter each.
        const int r = X_Random() & 3;
        look.model = r == 0 ? "models/firewal1.spr" : r == 1 ? "models/firewal2.spr" : "models/firewal3.spr";
    }
    const int word = entity_word(type);
    entity_t* ent = take_into(e, word, type == 40 || type == 41 ? 5 : 2, look.model);
    if (!ent) {
        // Type 0 frees the slot. Its fields have already been read, so the message stays in step,
        // and the failed take left nothing to release.
        e.seti(0, 0);
        return;
    }
    ent->drawflags = kind == Kind::PingPong ? 0x80 : look.drawflags;
    ent->abslight = look.abslight;
    if (type == 42 || type == 62)
        ent->frame = COM_FloatToInt(e.f(11));
    if (type == 58) {
        ent->scale = 255;
        ent->angles[2] = 90;
    }
}

void CL_EndEffect()
{
    const int slot = MSG_ReadByte();
    if (slot < 0)
        return;
    CL_ReleaseEffectEntities(slot);
    cl.Effects[slot] = effect_t{};
}

void CL_UpdateEffects()
{
    if (cls.state == CONN_DISCONNECTED)
        return;
    const float ft = static_cast<float>(cl.time - cl.oldtime);
    // With no time passed nothing may advance: some changes, like the shrinking of type 58 and the
    // teleporter's turn, are made per update and would go on while the clock stands still.
    if (ft == 0)
        return;
    for (int slot = 0; slot < CL_MAX_EFFECTS; slot++) {
        effect_t& e = cl.Effects[slot];
        const int type = e.i(0);
        switch (kind_of(type)) {
        case Kind::None:
            continue;
        case Kind::Moving:
            update_moving(slot, ft);
            continue;
        case Kind::Animated:
            update_animated(slot, ft);
            continue;
        case Kind::PingPong:
            update_pingpong(slot, ft);
            continue;
        case Kind::Other:
            break;
        }
        switch (type) {
        case 1:
            e.setf(14, e.f(14) + ft);
            if (e.f(14) >= e.f(15)) {
                // The corner takes its height from word 13, the last of the six bounds, and x and
                // y from the first three.
                const float corner[3] = {e.f(8), e.f(9), e.f(13)};
                float size[3];
                word_vec(e, 2, size);
                R_RainEffect(corner, size, COM_FloatToInt(e.f(5)), COM_FloatToInt(e.f(6)), e.i(16), e.i(17));
                e.setf(14, 0);
            }
            break;
        case 2: {
            float org[3], dmin[3], dmax[3];
            word_vec(e, 2, org);
            const float mx = e.f(8), my = e.f(9), mz = e.f(10);
            // Turns the magnitudes in words 8-10 into a range along the stored directions. With mz
            // = 1, the other two 0 and up pointing along z, the z range is 15 * 2 = 30 to 15 * 10
            // = 150. This runs at each update, with no timer.
            for (int k = 0; k < 3; k++) {
                const float fwd = e.f(11 + k), up = e.f(14 + k), right = e.f(17 + k);
                dmin[k] = 15 * (-3 * right * mx - 3 * fwd * my + 2 * up * mz);
                dmax[k] = 15 * (3 * right * mx + 3 * fwd * my + 10 * up * mz);
            }
            R_RunParticleEffect2(org, dmin, dmax, e.i(20), 2, e.i(21));
            break;
        }
        case 3: {
            float org[3];
            word_vec(e, 2, org);
            R_RunSeismEffect(org, e.f(5));
            break;
        }
        case 18:
            update_rider(slot, ft);
            break;
        case 38:
            update_smoke_ring(slot, ft);
            break;
        case 39:
            update_teleporter(slot, ft);
            break;
        case 40:
        case 41:
            update_spinner(e, ft);
            break;
        case 43:
            update_snow(e, ft);
            break;
        case 44:
            update_gravity_swirl(slot, ft);
            break;
        case 55:
            update_debris(slot, ft);
            break;
        default:
            break;
        }
    }
}
