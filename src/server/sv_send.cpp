// The engine's own writers of the shared unreliable buffer: particles and
// sounds. Each skips its message when the buffer is already fuller than the
// share a datagram leaves for it.
#include <cstring>
#include <strings.h>

#include "core/common.h"
#include "core/print.h"
#include "core/msg_io.h"
#include "core/sys.h"
#include "server/server.h"

// Appends particle and sound messages to sv.datagram, the one buffer these functions share. Each
// writer first compares the buffer's fill with its own limit and returns before writing anything
// when it is over, so a message is left out whole. The order of the writes after the type byte is
// the wire format, and it does not always follow the parameter order. Sound messages name their
// source by entity number and channel packed into one short, and a request for the null sample
// becomes a stop message.
void SV_ClearDatagram()
{
    SZ_Clear(&sv.datagram);
}

// A direction component as a particle message carries it: x 16, clamped
// before the conversion so that huge and NaN values stay defined.
static int SV_ParticleDir(float d)
{
    float v = d * 16;
    // Only NaN differs from itself. It has to be caught here because it would pass both clamps
    // below and reach the cast.
    if (v != v)
        return 0;
    if (v < -128)
        v = -128;
    if (v > 127)
        v = 127;
    // The cast drops the fraction: 0.53 gives 8.48 and is sent as 8, while 10 gives 160 and has
    // been cut to 127, the top of a signed byte.
    return static_cast<int>(v);
}

void SV_StartParticle(const vec3_t org, const vec3_t dir, int color, int count)
{
    sizebuf_t* msg = &sv.datagram;
    if (msg->cursize > 1008)
        return;
    MSG_WriteByte(msg, svc_particle);
    for (int i = 0; i < 3; i++)
        MSG_WriteCoord(msg, org[i]);
    for (int i = 0; i < 3; i++)
        MSG_WriteChar(msg, SV_ParticleDir(dir[i]));
    MSG_WriteByte(msg, count);
    MSG_WriteByte(msg, color);
}

void SV_StartParticle2(const vec3_t org, const vec3_t dmin, const vec3_t dmax, int color, int effect, int count)
{
    sizebuf_t* msg = &sv.datagram;
    // The limit is lower than in the other particle writers because dmin and dmax go out as six
    // full floats, which makes this message longer.
    if (msg->cursize > 988)
        return;
    MSG_WriteByte(msg, svc_particle2);
    for (int i = 0; i < 3; i++)
        MSG_WriteCoord(msg, org[i]);
    for (int i = 0; i < 3; i++)
        MSG_WriteFloat(msg, dmin[i]);
    for (int i = 0; i < 3; i++)
        MSG_WriteFloat(msg, dmax[i]);
    MSG_WriteShort(msg, color);
    MSG_WriteByte(msg, count);
    MSG_WriteByte(msg, effect);
}

void SV_StartParticle3(const vec3_t org, const vec3_t box, int color, int effect, int count)
{
    sizebuf_t* msg = &sv.datagram;
    if (msg->cursize > 1009)
        return;
    MSG_WriteByte(msg, svc_particle3);
    for (int i = 0; i < 3; i++)
        MSG_WriteCoord(msg, org[i]);
    // Each extent is squeezed into one byte, so fractions are lost, where SV_StartParticle2 keeps
    // its vectors as floats.
    for (int i = 0; i < 3; i++)
        MSG_WriteByte(msg, COM_FloatToInt(box[i]));
    MSG_WriteShort(msg, color);
    MSG_WriteByte(msg, count);
    MSG_WriteByte(msg, effect);
}

void SV_StartParticle4(const vec3_t org, float radius, int color, int effect, int count)
{
    sizebuf_t* msg = &sv.datagram;
    if (msg->cursize >= 1012)
        return;
    MSG_WriteByte(msg, svc_particle4);
    for (int i = 0; i < 3; i++)
        MSG_WriteCoord(msg, org[i]);
    MSG_WriteByte(msg, COM_FloatToInt(radius));
    MSG_WriteShort(msg, color);
    MSG_WriteByte(msg, count);
    MSG_WriteByte(msg, effect);
}

// The centre of an entity's box, in double precision, stored as floats.
static void SV_EntityCentre(const edict_t* e, float out[3])
{
    // mins and maxs are relative to the origin: origin z 100 with mins z 0 and maxs z 56 gives a
    // centre at 128.
    for (int i = 0; i < 3; i++)
        out[i] = static_cast<float>(static_cast<double>(e->v.origin[i]) +
                                    0.5 * (static_cast<double>(e->v.mins[i]) + e->v.maxs[i]));
}

static void SV_WriteStopSound(int ent, int channel)
{
    if (sv.datagram.cursize > 1020)
        return;
    MSG_WriteByte(&sv.datagram, svc_stopsound);
    // The channel takes the low three bits and the entity number the rest, so entity 3 on channel
    // 2 becomes 26. This relies on a channel from 0 to 7.
    MSG_WriteShort(&sv.datagram, ent * 8 + channel);
}

void SV_StopSound(edict_t* entity, int channel)
{
    SV_WriteStopSound(NUM_FOR_EDICT(entity), channel);
}

void SV_UpdateSoundPos(edict_t* entity, int channel)
{
    sizebuf_t* msg = &sv.datagram;
    if (msg->cursize > 1020)
        return;
    float centre[3];
    SV_EntityCentre(entity, centre);
    MSG_WriteByte(msg, svc_sound_update_pos);
    MSG_WriteShort(msg, NUM_FOR_EDICT(entity) * 8 + channel);
    for (int i = 0; i < 3; i++)
        MSG_WriteCoord(msg, centre[i]);
}

void SV_StartSound(edict_t* entity, int channel, const char* sample, int volume, float attenuation)
{
    // The null sample stops whatever the channel plays, whatever the rest says.
    if (!strcasecmp(sample, "misc/null.wav")) {
        SV_WriteStopSound(NUM_FOR_EDICT(entity), channel);
        return;
    }
    // The cast turns a negative volume into a huge value, so one comparison rejects both ends of
    // the range; the channel test works the same way. A bad argument is reported even when the
    // buffer is full, since the fill is tested later.
    if (static_cast<unsigned>(volume) > 255)
        Sys_Error("%s: volume = %i", "SV_StartSound", volume);
    if (attenuation < 0 || attenuation > 4)
        Sys_Error("%s: attenuation = %f", "SV_StartSound", static_cast<double>(attenuation));
    if (static_cast<unsigned>(channel) > 7)
        Sys_Error("%s: channel = %i", "SV_StartSound", channel);
    sizebuf_t* msg = &sv.datagram;
    if (msg->cursize > 1008)
        return;

    // The search starts at 1, so slot 0 never matches, and an empty name ends the list. The bound
    // is tested first to keep the loop from reading past the table.
    int index = 1;
    while (index < MAX_SV_SOUNDS && sv.sound_precache[index][0] && std::strcmp(sample, sv.sound_precache[index]))
        index++;
    if (index == MAX_SV_SOUNDS || !sv.sound_precache[index][0]) {
        CON_Printf(CON_NORMAL, "%s: %s not precached\n", "SV_StartSound", sample);
        return;
    }

    // The mask tells the reader which optional bytes follow; volume 255 and attenuation 1 are
    // implied by a clear bit and not sent.
    int mask = 0;
    if (volume != 255)
        mask |= 0x1;
    if (attenuation != 1.0f)
        mask |= 0x2;
    // An index above 255 does not fit its byte, so bit 0x4 stands for the missing 256: sound 300
    // is sent as 44.
    if (index > 255) {
        mask |= 0x4;
        index -= 256;
    }
    float centre[3];
    SV_EntityCentre(entity, centre);
    MSG_WriteByte(msg, svc_sound);
    MSG_WriteByte(msg, mask);
    if (mask & 0x1)
        MSG_WriteByte(msg, volume);
    if (mask & 0x2)
        MSG_WriteByte(msg, static_cast<int>(attenuation * 64));
    MSG_WriteShort(msg, NUM_FOR_EDICT(entity) * 8 + channel);
    MSG_WriteByte(msg, index);
    for (int i = 0; i < 3; i++)
        MSG_WriteCoord(msg, centre[i]);
}
