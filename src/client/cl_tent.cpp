// Temporary entities: point events (impacts, explosions, splashes) turned
// into particles, lights and sounds at once, and beams ("streams") kept for a
// while and listed every frame as chains of model segments.
#include <cmath>
#include <cstring>

#include "client/client.h"
#include "core/common.h"
#include "core/mathlib.h"
#include "core/msg_io.h"
#include "core/print.h"
#include "core/sys.h"
#include "models/model.h"
#include "platform/vid_sdl.h"
#include "render/render.h"
#include "sound/sound.h"

// Turns the server's temporary-entity messages into effects. CL_ParseTEnt reads a type byte and
// either plays a point event at once or hands types 24 to 32 to parse_stream, which stores the
// beam in cl_Streams. CL_UpdateTEnts then walks those slots for each frame and lays out segments
// in StreamEntities, whose addresses go into the shared cl_visedicts list. That list has to be
// restarted before the update, since the update reuses the same entities from the first one on.
sfx_t* cl_sfx_tink1;
sfx_t* cl_sfx_ric1;
sfx_t* cl_sfx_ric2;
sfx_t* cl_sfx_ric3;
sfx_t* cl_sfx_r_exp3;

stream_t cl_Streams[CL_MAX_STREAMS];
entity_t StreamEntities[CL_MAX_STREAM_ENTITIES];
int StreamEntityCount;

namespace {

constexpr int kStreamFollows = 0x10;

// Segment models by stream type 24..32; the staff beams have three more.
constexpr const char* kStreamModels[9][4] = {
    {"models/stltng2.mdl"},
    {"models/stchain.mdl"},
    {"models/stsunsf1.mdl", "models/stsunsf2.mdl", "models/stsunsf3.mdl", "models/stsunsf4.mdl"},
    {"models/stsunsf5.mdl", nullptr, "models/stsunsf3.mdl", "models/stsunsf4.mdl"},
    {"models/stlghtng.mdl"},
    {"models/stclrbm.mdl"},
    {"models/stice.mdl"},
    {"models/stmedgaz.mdl"},
    {"models/fambeam.mdl"},
};

// Owner numbers come from the server: outside the entity table a beam keeps
// its own source instead of following.
bool follows_owner(const stream_t& s)
{
    return (s.flags & kStreamFollows) && s.ent >= 0 && s.ent < CL_MAX_EDICTS;
}

void read_pos(float out[3])
{
    for (int i = 0; i < 3; i++)
        out[i] = MSG_ReadCoord();
}

void impact_sound(const float pos[3])
{
    // Four times in five the plain tink plays. Otherwise r is 0 to 3, and both 0 and 3 pick
    // cl_sfx_ric3, so it comes up twice as often as either of the others.
    if (X_Random() % 5) {
        S_StartSound(-1, 0, cl_sfx_tink1, pos, 1, 1);
        return;
    }
    const int r = X_Random() & 3;
    S_StartSound(-1, 0, r == 1 ? cl_sfx_ric1 : r == 2 ? cl_sfx_ric2 : cl_sfx_ric3, pos, 1, 1);
}

void parse_stream(int type)
{
    // The reads follow the message layout, and only type 29 carries a skin byte. Reading it for
    // another type, or skipping it for this one, would shift every value after it.
    const int ent = MSG_ReadShort();
    const int flags = MSG_ReadByte();
    const int duration = MSG_ReadByte();
    const int skin = type == 29 ? MSG_ReadByte() : 0;
    float source[3], dest[3];
    read_pos(source);
    read_pos(dest);

    model_t* models[4] = {};
    for (int i = 0; i < 4; i++)
        if (const char* name = kStreamModels[type - 24][i])
            models[i] = Mod_ForName(name, true);
    if (!models[0])
        Sys_Error("%s: bad type", "ParseStream");

    const int tag = flags & 15;
    stream_t* stream = nullptr;
    // A beam is known by owner and tag, so a repeated message moves and extends the one already
    // stored instead of adding a second.
    for (stream_t& s : cl_Streams)
        if (s.ent == ent && s.tag == tag) {
            stream = &s;
            break;
        }
    // A slot can be taken once its end time has passed, even if a type 24 or 28 beam is still
    // fading in it.
    if (!stream)
        for (stream_t& s : cl_Streams)
            if (!s.models[0] || s.endTime < cl.time) {
                stream = &s;
                break;
            }
    if (!stream) {
        CON_Printf(0, "stream list overflow\n");
        return;
    }
    stream->type = type;
    stream->ent = ent;
    stream->tag = tag;
    stream->flags = flags;
    stream->skin = skin;
    std::memcpy(stream->models, models, sizeof(models));
    // Duration counts twentieths of a second: 20 lasts one second, and the largest byte, 255,
    // lasts 12.75.
    stream->endTime = static_cast<float>(cl.time + duration * 0.05);
    stream->lastTrailTime = 0;
    VectorCopy(source, stream->source);
    VectorCopy(dest, stream->dest);
    // The offset is fixed here and added to the owner's origin on each update. With the source at
    // 110 and the owner at 100 it is 10, so an owner at 150 puts the source at 160.
    if (follows_owner(*stream))
        VectorSubtract(source, cl_entities[ent].origin, stream->offset);
}

// The next stream entity, zeroed and listed; none when either list is full.
entity_t* list_entity(const float origin[3], model_t* model, const float angles[3])
{
    if (cl_numvisedicts >= CL_MAX_VISEDICTS || StreamEntityCount >= CL_MAX_STREAM_ENTITIES)
        return nullptr;
    // Entries are reused every frame, so the reset clears the frame, scale and skin left by the
    // last user.
    entity_t* e = &StreamEntities[StreamEntityCount++];
    *e = entity_t{};
    VectorCopy(origin, e->origin);
    VectorCopy(angles, e->angles);
    e->model = model;
    e->colormap = vid.colormap;
    e->drawflags = 7;
    e->abslight = 128;
    cl_visedicts[cl_numvisedicts++] = e;
    return e;
}

int whole_time(double scale) { return COM_FloatToInt(cl.time * scale); }

// Roll and frame by type; false when the list filled up.
bool add_segment(const stream_t& s, const float point[3], float pitch, float yaw, bool fading)
{
    float angles[3] = {pitch, yaw, 0};
    entity_t* e = list_entity(point, s.models[0], angles);
    if (!e)
        return false;
    switch (s.type) {
    case 24:
    case 28:
        // Here endTime lies up to 0.25 seconds in the past, so abslight drops from 128 to 80:
        // 0.125 seconds after the end it is -24 + 128 = 104.
        if (fading) {
            e->drawflags = 0x87;
            e->abslight = COM_FloatToInt((s.endTime - cl.time) * 192) + 128;
        } else {
            e->angles[2] = static_cast<float>(X_Random() % 360);
            e->frame = X_Random() % 6;
        }
        break;
    // Each segment takes two entities at one point, the second rolling five times as fast.
    case 26: {
        e->angles[2] = static_cast<float>(whole_time(10) % 360);
        const float second[3] = {pitch, yaw, static_cast<float>(whole_time(50) % 360)};
        entity_t* e2 = list_entity(point, s.models[1], second);
        if (!e2)
            return false;
        e2->drawflags = 0x87;
        break;
    }
    case 27:
        e->angles[2] = static_cast<float>(whole_time(10) % 360);
        e->frame = whole_time(10) % 8;
        break;
    case 29:
        e->skinnum = s.skin;
        break;
    case 30:
        e->angles[2] = static_cast<float>(X_Random() % 360);
        e->frame = X_Random() % 5;
        break;
    case 31:
        e->frame = whole_time(40) % 36;
        break;
    case 32:
        e->angles[2] = static_cast<float>(X_Random() % 360);
        break;
    default:
        break;
    }
    return true;
}

// One stream's entities; false when the lists filled up.
bool update_stream(stream_t& s)
{
    const bool expired = s.endTime < cl.time;
    const bool fading = expired && (s.type == 24 || s.type == 28);
    // Types 24 and 28 stay for a quarter second after their end. Other expired beams list nothing,
    // which still counts as success so that the caller goes on to the next slot.
    if (expired && !(fading && s.endTime + 0.25 >= cl.time))
        return true;
    if (!expired && follows_owner(s))
        VectorAdd(cl_entities[s.ent].origin, s.offset, s.source);

    float dist[3];
    VectorSubtract(s.dest, s.source, dist);
    float yaw, pitch;
    // A vertical beam has no heading, so yaw is set to 0. A beam of no length also lands here with
    // pitch 270, but gets no segments.
    if (dist[0] == 0 && dist[1] == 0) {
        yaw = 0;
        pitch = dist[2] > 0 ? 90 : 270;
    } else {
        yaw = static_cast<float>(static_cast<int>(std::atan2(dist[1], dist[0]) * 180 / M_PI));
        if (yaw < 0)
            yaw += 360;
        const float forward = std::sqrt(dist[0] * dist[0] + dist[1] * dist[1]);
        pitch = static_cast<float>(static_cast<int>(std::atan2(dist[2], forward) * 180 / M_PI));
        if (pitch < 0)
            pitch += 360;
    }

    float length = VectorNormalize(dist);
    float point[3];
    VectorCopy(s.source, point);
    // The start slides 0 to 29 units along the beam and wraps at the 30-unit spacing, so the chain
    // seems to flow without a jump.
    if (s.type == 30)
        VectorMA(point, static_cast<float>(whole_time(40) % 30), dist, point);
    // Segments start every 30 units while any length is left: 100 units give four, at 0, 30, 60
    // and 90.
    while (length > 0) {
        if (!add_segment(s, point, pitch, yaw, fading))
            return false;
        VectorMA(point, 30, dist, point);
        length -= 30;
    }

    if (s.type == 26 || s.type == 27) {
        if (s.lastTrailTime + 0.2 < cl.time) {
            s.lastTrailTime = static_cast<float>(cl.time);
            float from[3];
            VectorCopy(s.source, from);
            R_SunStaffTrail(from, s.dest);
        }
        const float angles[3] = {pitch, yaw, 0};
        entity_t* e = list_entity(s.dest, s.models[2], angles);
        if (!e)
            return false;
        e->scale = 80 + (X_Random() & 15);
        e = list_entity(s.dest, s.models[3], angles);
        if (!e)
            return false;
        e->drawflags = 0x87;
        e->scale = 150 + (X_Random() & 15);
    }
    return true;
}

}  // namespace

void CL_InitTEnts()
{
    cl_sfx_tink1 = S_PrecacheSound("weapons/tink1.wav");
    cl_sfx_ric1 = S_PrecacheSound("weapons/ric1.wav");
    cl_sfx_ric2 = S_PrecacheSound("weapons/ric2.wav");
    cl_sfx_ric3 = S_PrecacheSound("weapons/ric3.wav");
    cl_sfx_r_exp3 = S_PrecacheSound("weapons/r_exp3.wav");
}

void CL_ClearTEnts()
{
    std::memset(cl_Streams, 0, sizeof(cl_Streams));
    StreamEntityCount = 0;
}

void CL_ParseTEnt()
{
    const int type = MSG_ReadByte();
    float pos[3];
    switch (type) {
    case -1:  // past the end: the parser reports it
        return;
    case 0:
    case 1:
        read_pos(pos);
        R_RunParticleEffect(pos, vec3_origin, 0, type == 0 ? 10 : 20);
        impact_sound(pos);
        return;
    case 2:
        read_pos(pos);
        R_RunParticleEffect(pos, vec3_origin, 0, 20);
        return;
    case 3: {
        read_pos(pos);
        R_ParticleExplosion(pos);
        dlight_t* dl = CL_AllocDlight(0);
        VectorCopy(pos, dl->origin);
        dl->radius = 350;
        dl->die = static_cast<float>(cl.time + 0.5);
        dl->decay = 300;
        S_StartSound(-1, 0, cl_sfx_r_exp3, pos, 1, 1);
        return;
    }
    // These types show nothing, yet their short and two positions must be read to keep the reader
    // in step.
    case 5:
    case 6:
    case 9:
        MSG_ReadShort();
        read_pos(pos);
        read_pos(pos);
        return;
    case 7:
        read_pos(pos);
        R_RunParticleEffect(pos, vec3_origin, 20, 30);
        return;
    case 8:
        read_pos(pos);
        R_RunParticleEffect(pos, vec3_origin, 226, 20);
        return;
    case 10:
        read_pos(pos);
        R_LavaSplash(pos);
        return;
    case 11:
        read_pos(pos);
        R_TeleportSplash(pos);
        return;
    case 24: case 25: case 26: case 27: case 28: case 29: case 30: case 31: case 32:
        parse_stream(type);
        return;
    // The length of an unknown item can't be known, so there is no way to step over it.
    default:
        Sys_Error("%s: bad type", "CL_ParseTEnt");
    }
}

void CL_UpdateTEnts()
{
    StreamEntityCount = 0;
    // A full list ends the whole pass, so beams in later slots are not drawn this frame.
    for (stream_t& s : cl_Streams)
        if (s.models[0] && !update_stream(s))
            return;
}
