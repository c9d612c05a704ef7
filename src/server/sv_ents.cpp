// The entity section of a frame datagram. Each client is sent the entities
// its fat visibility set allows, as updates against a base frame it has
// acknowledged. The frames of one series are all built against the same
// base; an acknowledged frame of the series becomes the next base.
//
// The frame recorded for a datagram must equal what the client merges from
// it: every base entry it does not update or remove stays as it is. So the
// walk never drops a base entry: when it stops early (no room left in the
// datagram) the entries not reached are carried over unchanged, and a new
// entity is added only while the frame keeps room for them.
#include <bit>
#include <cstdint>
#include <cstring>

#include "core/common.h"
#include "core/errors.h"
#include "core/mathlib.h"
#include "core/msg_io.h"
#include "core/strlcpy.h"
#include "progs/pr_strng.h"
#include "server/server.h"

uint8_t fatpvs[SV_FATPVS_BYTES];
int fatbytes;

void SV_AddToFatPVS(const vec3_t point, node_t* node)
{
    for (;;) {
        if (node->contents < 0) {
            if (node->contents != CONTENTS_SOLID) {
                const byte* row = Mod_LeafPVS(reinterpret_cast<leaf_t*>(node), sv.worldmodel);
                int n = (sv.worldmodel->numleafs + 7) >> 3;  // the row's own length
                if (n > fatbytes)
                    n = fatbytes;
                int i = 0;
                for (; i + 8 <= n; i += 8) {  // eight bytes at a time
                    uint64_t a, b;
                    std::memcpy(&a, fatpvs + i, 8);
                    std::memcpy(&b, row + i, 8);
                    a |= b;
                    std::memcpy(fatpvs + i, &a, 8);
                }
                for (; i < n; i++)
                    fatpvs[i] |= row[i];
            }
            return;
        }
        const plane_t* plane = node->plane;
        const float d = DotProduct(point, plane->normal) - plane->dist;
        if (d > 8) {
            node = node->children[0];
        } else if (d < -8) {
            node = node->children[1];
        } else {
            SV_AddToFatPVS(point, node->children[0]);
            node = node->children[1];
        }
    }
}

namespace {

enum ThrottleClass { kPlayers, kMonsters, kMissiles, kMisc, kClasses };

sv_frame_t* ClientFrames(const client_t* c)
{
    return static_cast<sv_frame_t*>(sv.states) + (c - svs.clients) * SV_CLIENT_FRAMES;
}

// An entity value of the program as an edict, or NULL when it names no slot
// in use (the program's value is not trusted to be a valid offset).
edict_t* EdictOfValue(int32_t v)
{
    if (v <= 0 || pr_edict_size <= 0 || v % pr_edict_size || v / pr_edict_size >= sv.num_edicts)
        return nullptr;
    return EDICT_NUM(v / pr_edict_size);
}

uint8_t LowByte(double v) { return static_cast<uint8_t>(COM_FloatToInt(v) & 0xFF); }

// Picks the frame this datagram sends, rebasing on an acknowledged frame.
void ChooseFrame(client_t* c, sv_frame_t* frames, int slot)
{
    const int a = c->acked_frame;
    if (c->acked_seq == c->sent_seq && (a == 0 || a == 6 || a == 255)) {
        c->sent_frame = 1;
        c->sent_seq++;
        return;
    }
    if (c->acked_seq == c->sent_seq && a >= 1 && a <= 5 && a <= c->sent_frame) {
        frames[0] = frames[a];
        sv_frame_t& base = frames[0];
        for (int i = 0; i < base.count; i++) {
            entity_state_t& s = base.states[i];
            if (!(s.state_flags & 0x2) || s.number <= 0 || s.number >= MAX_EDICTS)
                continue;
            uint8_t& counter = EDICT_NUM(s.number)->baseline.clear_counters[slot];
            if (counter <= 1) {
                counter++;
            } else if (counter == 2) {
                counter = 3;
                s.state_flags &= ~0x2;
            }
        }
        c->sent_frame = 1;
        c->sent_seq++;
        return;
    }
    if (c->sent_frame < 6)
        c->sent_frame++;
}

bool Due(const cvar_t& var, int seq)
{
    const int n = var.integer;
    return n != 0 && seq % n == 0;
}

bool Visible(const edict_t* ent, bool player)
{
    if (ent->v.effects == 128)
        return false;
    if (player)
        return true;
    if (ent->v.modelindex == 0 || !PR_GetString(ent->v.model)[0] || ent->num_leafs == 0)
        return false;
    if (ent->num_leafs < 0)
        return true;
    for (int i = 0; i < ent->num_leafs && i < MAX_ENT_LEAFS; i++) {
        const int n = ent->leafnums[i];
        if (n >= 0 && (n >> 3) < fatbytes && (fatpvs[n >> 3] & (1 << (n & 7))))
            return true;
    }
    return false;
}

ThrottleClass ClassOf(const edict_t* ent)
{
    const int flags = COM_FloatToInt(ent->v.flags);
    if (flags & FLAG_PLAYER)
        return kPlayers;
    if (flags & FLAG_MONSTER)
        return kMonsters;
    const float m = ent->v.movetype;
    if (m == float(MOVETYPE_FLYMISSILE) || m == float(MOVETYPE_BOUNCE) || m == float(MOVETYPE_BOUNCEMISSILE))
        return kMissiles;
    return kMisc;
}

entity_state_t FromBaseline(const edict_t* ent, int number)
{
    const edict_baseline_t& b = ent->baseline;
    entity_state_t s{};
    s.number = static_cast<int16_t>(number);
    for (int i = 0; i < 3; i++) {
        s.origin[i] = b.origin[i];
        s.angles[i] = b.angles[i];
    }
    s.modelindex = b.modelindex;
    s.frame = b.frame;
    s.colormap = b.colormap;
    s.skin = b.skin;
    s.effects = b.effects;
    s.scale = b.scale;
    s.drawflags = b.drawflags;
    s.abslight = b.abslight;
    return s;
}

// The model a class-model entity shows to a client of the given class: the
// fifth character from the end of its model name becomes the class digit.
int ClassModelLookup(const char* model, char digit)
{
    const size_t len = std::strlen(model);
    if (len < 5 || len > 63)
        return SV_ModelIndex(model);
    char name[64];
    x_strlcpy(name, model, sizeof(name));
    name[len - 5] = digit;
    return SV_ModelIndex(name);
}

// The same through the level's cache of names found (a name not found is
// looked up again, so it is reported each time and may be precached later).
int ClassModelIndex(int32_t model, float playerclass)
{
    const char digit = static_cast<char>(('0' + COM_FloatToInt(playerclass)) & 0xFF);
    const uint8_t d = static_cast<uint8_t>(digit);
    const uint32_t h = (static_cast<uint32_t>(model) * 31u + d) % SV_CLASSMODEL_CACHE;
    for (uint32_t i = 0; i < 8; i++) {
        auto& slot = sv.classmodels[(h + i) % SV_CLASSMODEL_CACHE];
        if (!slot.model) {
            const int index = ClassModelLookup(PR_GetString(model), digit);
            if (index > 0 && index <= INT16_MAX)
                slot = {model, static_cast<int16_t>(index), d};
            return index;
        }
        if (slot.model == model && slot.digit == d)
            return slot.index;
    }
    return ClassModelLookup(PR_GetString(model), digit);
}

// The update bits of ent against ref, with the new state in st.
int Delta(const client_t* c, const edict_t* ent, const entity_state_t& ref, bool clear, entity_state_t* st)
{
    static constexpr int origin_bit[3] = {UPDATE_ORIGIN_X, UPDATE_ORIGIN_Y, UPDATE_ORIGIN_Z};
    static constexpr int angle_bit[3] = {UPDATE_ANGLES_X, UPDATE_ANGLES_Y, UPDATE_ANGLES_Z};
    const edict_fields_t& v = ent->v;
    int bits = 0;
    for (int i = 0; i < 3; i++) {
        const float d = v.origin[i] - ref.origin[i];
        if (d < -0.1 || d > 0.1) {
            bits |= origin_bit[i];
            st->origin[i] = v.origin[i];
        }
        if (v.angles[i] != ref.angles[i]) {
            bits |= angle_bit[i];
            st->angles[i] = v.angles[i];
        }
    }
    if (v.movetype == float(MOVETYPE_STEP))
        bits |= UPDATE_NOLERP;
    if (v.colormap != ref.colormap) {
        bits |= UPDATE_COLORMAP;
        st->colormap = LowByte(v.colormap);
    }
    if (v.skin != ref.skin || v.drawflags != ref.drawflags) {
        bits |= UPDATE_SKIN;
        st->skin = LowByte(v.skin);
        st->drawflags = LowByte(v.drawflags);
    }
    if (v.frame != ref.frame) {
        bits |= UPDATE_FRAME;
        st->frame = LowByte(v.frame);
    }
    if (v.effects != ref.effects) {
        bits |= UPDATE_EFFECTS;
        st->effects = LowByte(v.effects);
    }
    const int flags = COM_FloatToInt(v.flags);
    if (flags & 0xFF000000)
        Host_Error("Invalid flags setting for class %s", PR_GetString(v.classname));
    int m = COM_FloatToInt(v.modelindex);
    if ((flags & FLAG_CLASS_MODEL) && v.model)
        m = ClassModelIndex(v.model, c->playerclass);
    if (m != ref.modelindex) {
        bits |= UPDATE_MODEL;
        st->modelindex = static_cast<int16_t>(m);
    }
    const uint8_t scale = LowByte(static_cast<double>(v.scale) * 100.0);
    const uint8_t abslight = LowByte(static_cast<double>(v.abslight) * 255.0);
    if (scale != ref.scale || abslight != ref.abslight) {
        bits |= UPDATE_SCALE;
        st->scale = scale;
        st->abslight = abslight;
    }
    if (clear) {
        bits |= UPDATE_CLEAR;
        st->state_flags |= 0x2;
    }
    return bits;
}

// The complete flag set of an update of entity number e, and its size.
int WireBits(int bits, int e)
{
    if (e > 255)
        bits |= UPDATE_ENTITY_SHORT;
    if (bits > 0xFF)
        bits |= UPDATE_BYTE2;
    if (bits >= 0x10000)
        bits |= UPDATE_BYTE3;
    return bits;
}

// The bytes each flag adds to an update, by bit number: two for the
// coordinates, the model, the skin pair and the scale pair, one for the
// other fields and the extra flag bytes, one more for a short entity number.
constexpr uint8_t kUpdateFieldBytes[32] = {
    1, 2, 2, 2, 1, 0, 1, 0,  // byte2, origin x y z, angle y, nolerp, frame, fast
    1, 1, 2, 0, 0, 0, 1, 1,  // angle x z, model, clear, -, -, entity short, byte3
    2, 1, 2, 1,              // skin, effects, scale, colormap
};

// The size of an update with the complete flag set bits: the first flag
// byte and a one-byte entity number, and what each flag adds.
int UpdateSize(int bits)
{
    int n = 2;
    for (uint32_t b = static_cast<uint32_t>(bits); b; b &= b - 1)
        n += kUpdateFieldBytes[std::countr_zero(b)];
    return n;
}

void WriteUpdate(sizebuf_t* msg, int bits, int e, const entity_state_t& st)
{
    MSG_WriteByte(msg, (bits & 0x7F) | UPDATE_FAST);
    if (bits & UPDATE_BYTE2)
        MSG_WriteByte(msg, (bits >> 8) & 0xFF);
    if (bits & UPDATE_BYTE3)
        MSG_WriteByte(msg, (bits >> 16) & 0xFF);
    if (bits & UPDATE_ENTITY_SHORT)
        MSG_WriteShort(msg, e);
    else
        MSG_WriteByte(msg, e);
    if (bits & UPDATE_MODEL)
        MSG_WriteShort(msg, st.modelindex);
    if (bits & UPDATE_FRAME)
        MSG_WriteByte(msg, st.frame);
    if (bits & UPDATE_COLORMAP)
        MSG_WriteByte(msg, st.colormap);
    if (bits & UPDATE_SKIN) {
        MSG_WriteByte(msg, st.skin);
        MSG_WriteByte(msg, st.drawflags);
    }
    if (bits & UPDATE_EFFECTS)
        MSG_WriteByte(msg, st.effects);
    static constexpr int origin_bit[3] = {UPDATE_ORIGIN_X, UPDATE_ORIGIN_Y, UPDATE_ORIGIN_Z};
    static constexpr int angle_bit[3] = {UPDATE_ANGLES_X, UPDATE_ANGLES_Y, UPDATE_ANGLES_Z};
    for (int i = 0; i < 3; i++) {
        if (bits & origin_bit[i])
            MSG_WriteCoord(msg, st.origin[i]);
        if (bits & angle_bit[i])
            MSG_WriteAngle(msg, st.angles[i]);
    }
    if (bits & UPDATE_SCALE) {
        MSG_WriteByte(msg, st.scale);
        MSG_WriteByte(msg, st.abslight);
    }
}

} // namespace

void SV_WriteEntitiesToClient(client_t* c, edict_t* player, sizebuf_t* msg, int room)
{
    const int slot = static_cast<int>(c - svs.clients);
    sv_frame_t* frames = ClientFrames(c);
    ChooseFrame(c, frames, slot);

    const int seq = c->sent_seq;
    const bool due[kClasses] = {Due(sv_update_player, seq), Due(sv_update_monsters, seq),
                                Due(sv_update_missiles, seq), Due(sv_update_misc, seq)};

    const sv_frame_t& base = frames[0];
    sv_frame_t& f = frames[c->sent_frame];
    std::memset(&f, 0, sizeof(f));
    c->acked_frame = 254;

    const int end = msg->cursize + room;
    MSG_WriteByte(msg, svc_reference);
    MSG_WriteByte(msg, c->sent_frame);
    MSG_WriteByte(msg, c->sent_seq);

    vec3_t org;
    const edict_t* camera = EdictOfValue(player->v.camera_ent);
    for (int i = 0; i < 3; i++)
        org[i] = camera ? camera->v.origin[i] : player->v.origin[i] + player->v.view_offset[i];
    fatbytes = (sv.worldmodel->numleafs + 31) / 8;
    if (fatbytes > SV_FATPVS_BYTES)
        fatbytes = SV_FATPVS_BYTES;
    std::memset(fatpvs, 0, static_cast<size_t>(fatbytes));
    SV_AddToFatPVS(org, sv.worldmodel->nodes);

    const int playernum = NUM_FOR_EDICT(player);
    int16_t removed[SV_FRAME_STATES];
    int nremoved = 0;
    int cursor = 0;
    // Room kept for svc_clear_edicts: its code, its count and one short per removal.
    auto fits = [&](int n, int removals) { return msg->cursize + n + 2 + 2 * removals <= end; };

    for (int e = 1; e < sv.num_edicts && f.count < SV_FRAME_STATES; e++) {
        edict_t* ent = SV_EdictInUse(e);
        const bool visible = Visible(ent, e == playernum);
        const bool throttled = visible && !due[ClassOf(ent)];
        while (cursor < base.count && base.states[cursor].number < e)
            cursor++;
        const bool inbase = cursor < base.count && base.states[cursor].number == e;

        if (inbase && !visible) {
            if (!fits(0, nremoved + 1))
                break;
            removed[nremoved++] = static_cast<int16_t>(e);
            cursor++;
            continue;
        }
        if (!inbase && (!visible || throttled))
            continue;
        // A new entity needs room beside every base entry still to come.
        if (!inbase && f.count + 1 + (base.count - cursor) > SV_FRAME_STATES)
            continue;

        // What the update is made against: the base entry read in place, the
        // entity's baseline, or (clear) the zero state.
        const bool clear = ent->baseline.clear_counters[slot] <= 1;
        entity_state_t made;
        const entity_state_t* refp = &made;
        if (clear) {
            made = entity_state_t{};
            made.number = static_cast<int16_t>(e);
        } else if (inbase) {
            refp = &base.states[cursor];
        } else {
            made = FromBaseline(ent, e);
        }
        const entity_state_t& ref = *refp;
        if (throttled) {  // in the base: carried, not written
            f.states[f.count++] = ref;
            cursor++;
            continue;
        }
        // The new state is made in its slot of the frame; the slot is emptied
        // again when the update does not fit.
        entity_state_t& st = f.states[f.count];
        std::memcpy(&st, &ref, sizeof(st));
        int bits = Delta(c, ent, ref, clear, &st);
        if (bits || !inbase) {
            bits = WireBits(bits, e);
            if (!fits(UpdateSize(bits), nremoved)) {
                st = entity_state_t{};
                break;
            }
            WriteUpdate(msg, bits, e, st);
        }
        f.count++;
        if (inbase)
            cursor++;
    }
    // Base entries the walk did not reach stay as the client holds them; one
    // whose clear is still to be acknowledged stays the zero state it is
    // sent against (its pending clear must not count as acknowledged).
    while (cursor < base.count && f.count < SV_FRAME_STATES) {
        entity_state_t s = base.states[cursor++];
        if (s.number > 0 && s.number < sv.num_edicts && EDICT_NUM(s.number)->baseline.clear_counters[slot] <= 1) {
            const int16_t n = s.number;
            s = entity_state_t{};
            s.number = n;
        }
        f.states[f.count++] = s;
    }

    MSG_WriteByte(msg, svc_clear_edicts);
    MSG_WriteByte(msg, nremoved);
    for (int i = 0; i < nremoved; i++)
        MSG_WriteShort(msg, removed[i]);
}
