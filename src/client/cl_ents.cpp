// Client entities: the fast updates against the reference frame or the
// baseline, baselines and static entities, the reference series and its
// merge, removals, the interpolation point and the relink into the visible
// list (with effect lights and trails), and the players' colour maps.
//
// The reference frame (cl.frames[0]) must stay equal to the server's base
// frame for this client: the updates and removals of the first datagram of
// each series are recorded, and merged once the server shows (by starting a
// new series) that it took the frame this client acknowledged.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "client/chase.h"
#include "client/client.h"
#include "core/errors.h"
#include "core/mathlib.h"
#include "core/msg_io.h"
#include "core/print.h"
#include "models/model.h"
#include "platform/vid_sdl.h"
#include "render/render.h"
#include "server/server.h"

namespace {

// Set by CL_ParseUpdate and by CL_ParseReference for entities in the reference frame, cleared by
// CL_ParseClearEdicts. CL_RelinkEntities takes the model from an entity that lacks it and got no
// update in the latest message.
constexpr int PRESENT = 1;      // the present bit of an entity's baseline flags
constexpr int SYNC_RANDOM = 1;  // a model whose animation starts at a random phase

// Each cap is reported once per reference series.
bool record_full_told;
bool removed_full_told;

[[noreturn]] void bad_message()
{
    Host_Error("%s: Bad server message", "CL_ParseServerMessage");
}

// Baseline fields, in wire order; there is no effects byte.
void read_baseline(entity_state_t* s)
{
    // Number, effects and state_flags are not on the wire and keep their old values, so the
    // present bit survives a new baseline.
    s->modelindex = static_cast<int16_t>(MSG_ReadShort());
    s->frame = static_cast<byte>(MSG_ReadByte());
    s->colormap = static_cast<byte>(MSG_ReadByte());
    s->skin = static_cast<byte>(MSG_ReadByte());
    s->scale = static_cast<byte>(MSG_ReadByte());
    s->drawflags = static_cast<byte>(MSG_ReadByte());
    s->abslight = static_cast<byte>(MSG_ReadByte());
    // Origin and angle alternate per axis (origin 0, angle 0, origin 1, ...), so these reads
    // cannot be split into two loops.
    for (int i = 0; i < 3; i++) {
        s->origin[i] = MSG_ReadCoord();
        s->angles[i] = MSG_ReadAngle();
    }
}

// The result points into frames[0] itself, so a write through it changes the reference frame. Null
// means the entity is not in that frame and the caller must start from the baseline.
entity_state_t* find_reference(int number)
{
    client_frame_t& f = cl.frames[0];
    for (int i = 0; i < f.count; i++)
        if (f.states[i].number == number)
            return &f.states[i];
    return nullptr;
}

// frames[0] with the recorded updates and removals of the frame the server
// took as its new base. All three lists are in ascending entity order; an
// entry out of that order is passed over rather than read twice.
void merge_reference()
{
    // frames[0] is the reference, frames[1] the recorded updates, and frames[2] only a work area,
    // since the result cannot be built over the list still being read.
    const client_frame_t& ref = cl.frames[0];
    const client_frame_t& rec = cl.frames[1];
    client_frame_t& out = cl.frames[2];
    out.count = 0;
    int ir = 0, iu = 0, ib = 0;
    // Walks entity numbers with one cursor per list. With reference 1, 2, 5, updates 2, 7 and
    // removal 5, the result is 1 from the reference, 2 and 7 from the updates. The output is
    // ascending again, as the next merge needs.
    for (int n = 0; n < cl.num_entities && out.count < CL_MAX_FRAME_STATES; n++) {
        // Each cursor stops at the first entry not below n. If a number occurs twice in a list,
        // the first entry counts and the rest are skipped on the next n.
        while (ir < cl.num_removed && cl.removed[ir] < n)
            ir++;
        while (iu < rec.count && rec.states[iu].number < n)
            iu++;
        while (ib < ref.count && ref.states[ib].number < n)
            ib++;
        // A removal wins over both an update recorded for the same number and the old reference
        // entry.
        if (ir < cl.num_removed && cl.removed[ir] == n)
            continue;
        if (iu < rec.count && rec.states[iu].number == n)
            out.states[out.count++] = rec.states[iu];
        else if (ib < ref.count && ref.states[ib].number == n)
            out.states[out.count++] = ref.states[ib];
    }
    cl.frames[0].count = out.count;
    memcpy(cl.frames[0].states, out.states, sizeof(entity_state_t) * static_cast<size_t>(out.count));
}

// Angle difference wrapped into -180..180.
float wrap_angle(float d)
{
    // Corrects by a single turn, which is enough when both angles lie within the same 360 degrees.
    // From 10 to 350 the difference 340 becomes -20, so the entity turns the short way.
    if (d > 180)
        d -= 360;
    else if (d < -180)
        d += 360;
    return d;
}

// One entity's effect lights; all share the entity's light slot.
void effect_lights(int number, const entity_t& ent)
{
    const int fx = ent.effects;
    if (fx & 0x2) {
        dlight_t* dl = CL_AllocDlight(number);
        vec3_t fv, rv, uv;
        AngleVectors(ent.angles, fv, rv, uv);
        // The light sits 18 units ahead of the entity along its facing and, with the next step, 16
        // units up.
        for (int i = 0; i < 3; i++)
            dl->origin[i] = ent.origin[i] + 18 * fv[i];
        dl->origin[2] += 16;
        // The random part makes the light flicker between 200 and 231, as this runs again on every
        // relink.
        dl->radius = static_cast<float>(200 + (rand() & 31));
        dl->minlight = 32;
        dl->die = static_cast<float>(cl.time + 0.1);
    }
    if (fx & 0x4) {
        dlight_t* dl = CL_AllocDlight(number);
        memcpy(dl->origin, ent.origin, sizeof(dl->origin));
        dl->origin[2] += 16;
        dl->radius = static_cast<float>(400 + (rand() & 31));
        // Barely outlives the current time, so the light lasts only as long as each relink renews
        // it. The 0x2 light above lingers for 0.1 seconds instead.
        dl->die = static_cast<float>(cl.time + 0.001);
    }
    for (const int bit : {0x8, 0x10}) {
        if (!(fx & bit))
            continue;
        dlight_t* dl = CL_AllocDlight(number);
        memcpy(dl->origin, ent.origin, sizeof(dl->origin));
        dl->radius = static_cast<float>(200 + (rand() & 31));
        dl->die = static_cast<float>(cl.time + 0.001);
        // Both bits make the same light at the entity's own origin; 0x10 alone marks it dark.
        dl->dark = bit == 0x10;
    }
    if (fx & 0x40) {
        dlight_t* dl = CL_AllocDlight(number);
        memcpy(dl->origin, ent.origin, sizeof(dl->origin));
        dl->radius = 200;
        dl->die = static_cast<float>(cl.time + 0.001);
    }
}

// The model-flag trails, first set flag first.
struct Trail {
    int flag;
    int type;
    int light;  // 0 none, 1 a light, -1 a darkening light
    float life;
};
// Row order is priority, because model_trail stops at the first flag that matches. A model with
// both 0x4 and 0x100 gets trail type 2 and no light, so moving a row can change what such a model
// shows.
constexpr Trail trails[18] = {
    {0x4, 2, 0, 0},          {0x20, 4, 0, 0},      {0x800000, 17, 0, 0}, {0x10, 3, 0, 0},
    {0x40, 5, 0, 0},         {0x1, 0, 0, 0},       {0x100, 7, 1, 0.01f}, {0x400000, 16, 1, 0.01f},
    {0x200, 8, 0, 0},        {0x800, 9, -1, 0.05f}, {0x2000, 10, 0, 0},   {0x2, 1, 0, 0},
    {0x80, 6, 0, 0},         {0x20000, 11, 0, 0},  {0x40000, 12, 0, 0},  {0x80000, 13, 0, 0},
    {0x100000, 14, 0, 0},    {0x200000, 15, 0, 0},
};

// Draws from oldorg, the entity's place before this relink, to its new origin, so the caller must
// save oldorg before it moves the entity.
void model_trail(int number, const entity_t& ent, float* oldorg)
{
    const int flags = ent.model->flags;
    for (const Trail& t : trails) {
        if (!(flags & t.flag))
            continue;
        // Type 13 is drawn about one time in four. It returns rather than continues, so a skipped
        // draw does not fall through to a later flag.
        if (t.type == 13 && (rand() & 3))
            return;
        R_RocketTrail(oldorg, ent.origin, t.type);
        if (t.light) {
            dlight_t* dl = CL_AllocDlight(number);
            memcpy(dl->origin, ent.origin, sizeof(dl->origin));
            // A light of 1 gives a radius of 101 to 120, and -1 gives -120 to -139, the negative
            // radius being what darkens.
            dl->radius = static_cast<float>(t.light * 120 - (rand() % 20));
            dl->die = static_cast<float>(cl.time) + t.life;
        }
        return;
    }
}

}  // namespace

// Looking up a number also brings the slots up to it into use. With num_entities at 3, asking for
// 5 gives slots 3, 4 and 5 the default colour map and leaves num_entities at 6. The entities sit
// in a fixed array, so earlier pointers stay valid.
entity_t* CL_EntityNum(int number)
{
    if (number < 0 || number >= CL_MAX_EDICTS)
        Host_Error("%s: %i is an invalid number", "CL_EntityNum", number);
    while (cl.num_entities <= number) {
        cl_entities[cl.num_entities].colormap = vid.colormap;
        cl.num_entities++;
    }
    return &cl_entities[number];
}

void CL_ParseBaseline(entity_t* ent)
{
    read_baseline(&ent->baseline);
}

void CL_ParseStatic()
{
    if (cl.num_statics >= CL_MAX_STATIC_ENTITIES)
        Host_Error("Too many static entities");
    entity_t* ent = &cl_static_entities[cl.num_statics];
    read_baseline(&ent->baseline);
    // The slot is counted only after a complete read, so a cut-off message leaves it to be used
    // again by the next static entity.
    if (msg_badread)
        return;
    cl.num_statics++;
    const entity_state_t& b = ent->baseline;
    ent->model = CL_ModelByIndex(b.modelindex);
    ent->frame = b.frame;
    ent->colormap = vid.colormap;
    ent->skinnum = b.skin;
    // Baselines carry no effects byte, so this is whatever the slot's baseline already held.
    ent->effects = b.effects;
    ent->scale = b.scale;
    ent->drawflags = b.drawflags;
    ent->abslight = b.abslight;
    memcpy(ent->origin, b.origin, sizeof(ent->origin));
    memcpy(ent->angles, b.angles, sizeof(ent->angles));
    // Linked once here, after model and origin are set, because CL_RelinkEntities walks only
    // cl_entities and never visits static ones.
    R_AddEfrags(ent);
}

// A fast update: the fields sent, the rest from the reference state (the
// entity's entry of the reference frame, else its baseline). While the
// datagram opens a series the new state is recorded for the next merge.
void CL_ParseUpdate(int bits)
{
    // The first entity update completes the sign-on. Until signon is 4, CL_BaseMove produces only
    // empty moves.
    if (cls.signon == 3) {
        cls.signon = 4;
        CL_SignonReply();
    }
    // The flag bytes must be read in this order: the test for the third byte looks at bits already
    // widened by the second, so a flag carried there counts.
    if (bits & UPDATE_BYTE2)
        bits |= MSG_ReadByte() << 8;
    if (bits & UPDATE_BYTE3)
        bits |= MSG_ReadByte() << 16;
    const int num = (bits & UPDATE_ENTITY_SHORT) ? MSG_ReadShort() : MSG_ReadByte();
    // Checked before the number is used, so that a cut-off message does not touch some unrelated
    // entity.
    if (msg_badread)
        bad_message();
    entity_t* ent = CL_EntityNum(num);
    ent->baseline.state_flags |= PRESENT;

    entity_state_t from_baseline;
    entity_state_t* ref = find_reference(num);
    if (!ref) {
        // Works on a copy, so what is written through ref below does not reach the stored
        // baseline. The number is filled in because read_baseline does not set it.
        from_baseline = ent->baseline;
        from_baseline.number = static_cast<int16_t>(num);
        ref = &from_baseline;
    }

    // A throwaway target, so the code below can write to rec without asking each time whether this
    // update is being recorded.
    static entity_state_t scratch;
    entity_state_t* rec = &scratch;
    if (cl.update_state) {
        client_frame_t& f = cl.frames[1];
        if (f.count < CL_MAX_FRAME_STATES) {
            // Entries are appended in arrival order, and merge_reference relies on that being
            // ascending. When the list is full the update still takes effect on screen but goes to
            // scratch.
            rec = &f.states[f.count++];
        } else if (!record_full_told) {
            record_full_told = true;
            CON_Printf(CON_DEVELOPER, "%s: more than %d updates to record\n", "CL_ParseUpdate", CL_MAX_FRAME_STATES);
        }
    }

    // Starts the entity from nothing: every field not sent now comes out zero instead of from the
    // reference. This also empties ent's model, baseline and msgtime, so it has to come before
    // those are compared below.
    if (bits & UPDATE_CLEAR) {
        *ent = entity_t{};
        *ref = entity_state_t{};
        // The number must be put back, since find_reference and merge_reference match on it.
        ref->number = static_cast<int16_t>(num);
    }
    *rec = *ref;

    // If the entity was not in the previous message, its older position is stale and must not be
    // interpolated from. The test has to come before msgtime is stamped with the new time.
    bool forcelink = ent->msgtime != cl.mtime[1];
    ent->msgtime = cl.mtime[0];

    const int modnum = (bits & UPDATE_MODEL) ? MSG_ReadShort() : ref->modelindex;
    if ((bits & UPDATE_MODEL) && (modnum < 0 || modnum >= CL_MAX_MODELS))
        Host_Error("%s: bad modnum", "CL_ParseUpdate");
    rec->modelindex = static_cast<int16_t>(modnum);
    // A reference state's index outside the table names no model.
    model_t* model = CL_ModelByIndex(modnum);
    // Only a change of model picks a new syncbase; doing it on each update would make a
    // random-phase animation jump about.
    if (model != ent->model) {
        ent->model = model;
        if (!model)
            forcelink = true;
        else
            ent->syncbase = model->synctype == SYNC_RANDOM ? static_cast<float>(rand() / 2147483647.0) : 0.0f;
    }

    // From here on each value goes both to the entity and to rec, whether it was sent or taken
    // from the reference. The recorded state is therefore complete and can replace the reference
    // entry outright in a merge.
    ent->frame = (bits & UPDATE_FRAME) ? MSG_ReadByte() : ref->frame;
    rec->frame = static_cast<byte>(ent->frame);

    const int shade = (bits & UPDATE_COLORMAP) ? MSG_ReadByte() : ref->colormap;
    rec->colormap = static_cast<byte>(shade);
    // Entities 1 to maxclients are the players, so entity 1 uses scores[0]. Its table is the one
    // CL_NewTranslation fills.
    if (num >= 1 && num <= cl.maxclients && cl.scores)
        ent->colormap = ent->sourcecolormap = cl.scores[num - 1].translations;
    else
        ent->sourcecolormap = vid.colormap;
    // A zero shade draws with the entity's own source map. Any other shade switches to
    // globalcolormap, while sourcecolormap still remembers the player's or default map.
    if (!(shade & 0xFF)) {
        ent->colorshade = 0;
        ent->colormap = ent->sourcecolormap;
    } else {
        ent->colorshade = static_cast<byte>(shade);
        ent->colormap = globalcolormap;
    }

    // One bit covers both bytes, skin first. Scale and abslight are paired the same way below.
    if (bits & UPDATE_SKIN) {
        ent->skinnum = MSG_ReadByte();
        ent->drawflags = MSG_ReadByte();
    } else {
        ent->skinnum = ref->skin;
        ent->drawflags = ref->drawflags;
    }
    rec->skin = static_cast<byte>(ent->skinnum);
    rec->drawflags = static_cast<byte>(ent->drawflags);
    ent->effects = (bits & UPDATE_EFFECTS) ? MSG_ReadByte() : ref->effects;
    rec->effects = static_cast<byte>(ent->effects);

    // The newest position becomes the older one before the loop overwrites it; CL_RelinkEntities
    // interpolates between the two.
    memcpy(ent->msg_origins[1], ent->msg_origins[0], sizeof(ent->msg_origins[0]));
    memcpy(ent->msg_angles[1], ent->msg_angles[0], sizeof(ent->msg_angles[0]));
    static constexpr int origin_bit[3] = {UPDATE_ORIGIN_X, UPDATE_ORIGIN_Y, UPDATE_ORIGIN_Z};
    static constexpr int angle_bit[3] = {UPDATE_ANGLES_X, UPDATE_ANGLES_Y, UPDATE_ANGLES_Z};
    for (int i = 0; i < 3; i++) {
        ent->msg_origins[0][i] = (bits & origin_bit[i]) ? MSG_ReadCoord() : ref->origin[i];
        ent->msg_angles[0][i] = (bits & angle_bit[i]) ? MSG_ReadAngle() : ref->angles[i];
        rec->origin[i] = ent->msg_origins[0][i];
        rec->angles[i] = ent->msg_angles[0][i];
    }
    if (bits & UPDATE_SCALE) {
        ent->scale = MSG_ReadByte();
        ent->abslight = MSG_ReadByte();
    } else {
        ent->scale = ref->scale;
        ent->abslight = ref->abslight;
    }
    rec->scale = static_cast<byte>(ent->scale);
    rec->abslight = static_cast<byte>(ent->abslight);

    // Makes the next relink go straight to the new position but, unlike the local forcelink below,
    // leaves the older position alone.
    if (bits & UPDATE_NOLERP)
        ent->forcelink = 1;
    // With both positions equal there is nothing to interpolate. Setting origin as well means the
    // relink saves the new place as oldorg, so no trail is drawn across the map from the old one.
    if (forcelink) {
        memcpy(ent->msg_origins[1], ent->msg_origins[0], sizeof(ent->msg_origins[0]));
        memcpy(ent->origin, ent->msg_origins[0], sizeof(ent->origin));
        memcpy(ent->msg_angles[1], ent->msg_angles[0], sizeof(ent->msg_angles[0]));
        memcpy(ent->angles, ent->msg_angles[0], sizeof(ent->angles));
        ent->forcelink = 1;
    }
}

void CL_ParseReference()
{
    cl.last_frame = cl.current_frame;
    cl.last_sequence = cl.current_sequence;
    cl.current_frame = static_cast<byte>(MSG_ReadByte());
    cl.current_sequence = static_cast<byte>(MSG_ReadByte());
    if (msg_badread)
        bad_message();
    // State 2 asks for a fresh start. With an empty reference frame, the updates that follow build
    // on the baselines.
    if (cl.update_state == 2) {
        cl.reference_frame = cl.current_frame;
        cl.frames[0].count = cl.frames[1].count = cl.frames[2].count = 0;
        cl.num_removed = 0;
        cl.update_state = 1;
        record_full_told = removed_full_told = false;
    } else if (cl.last_sequence == cl.current_sequence) {
        cl.update_state = 0;
    } else {
        // Outside 1 to 5 the reference stays as it is, though the recorded lists are still emptied
        // below.
        if (cl.reference_frame >= 1 && cl.reference_frame <= 5)
            merge_reference();
        // The removals belong to the frame just merged; a series whose
        // first datagram names none must not repeat them.
        cl.frames[1].count = cl.frames[2].count = 0;
        cl.num_removed = 0;
        cl.update_state = 1;
        // CL_SendMove acknowledges this number, which stays fixed for the rest of the series.
        cl.reference_frame = cl.current_frame;
        record_full_told = removed_full_told = false;
    }

    // The present bits are rebuilt from the reference frame alone. The updates and removals that
    // follow in the message then adjust them, so this must run first.
    for (int i = 1; i < cl.num_entities; i++)
        cl_entities[i].baseline.state_flags &= ~PRESENT;
    const client_frame_t& f = cl.frames[0];
    for (int i = 0; i < f.count; i++) {
        entity_t* ent = CL_EntityNum(f.states[i].number);
        ent->baseline.state_flags |= PRESENT;
        // The relink may have taken the model away, and an entity that matches the reference may
        // get no update to restore it.
        ent->model = CL_ModelByIndex(f.states[i].modelindex);
    }
}

void CL_ParseClearEdicts()
{
    const int count = MSG_ReadByte();
    if (msg_badread)
        bad_message();
    // While recording, a new list replaces the earlier one instead of adding to it.
    if (cl.update_state)
        cl.num_removed = 0;
    for (int i = 0; i < count; i++) {
        const int num = MSG_ReadShort();
        if (msg_badread)
            bad_message();
        // Clearing the bit is enough to remove the entity: the next relink drops its model unless
        // this message also updates it.
        CL_EntityNum(num)->baseline.state_flags &= ~PRESENT;
        if (!cl.update_state)
            continue;
        if (cl.num_removed < CL_MAX_REMOVED) {
            cl.removed[cl.num_removed++] = static_cast<int16_t>(num);
        } else if (!removed_full_told) {
            removed_full_told = true;
            CON_Printf(CON_DEVELOPER, "%s: more than %d removals to record\n", "CL_ParseClearEdicts", CL_MAX_REMOVED);
        }
    }
}

// ---- Players' colour maps -------------------------------------------------------------

void CL_NewTranslation(int slot)
{
    if (slot < 0 || slot >= cl.maxclients || !cl.scores || !vid.colormap)
        return;
    scoreboard_t& s = cl.scores[slot];
    const int playerclass = static_cast<int>(s.playerclass);
    if (!playerclass)
        return;
    // Starts from the plain colour map, so each early return below leaves the player in unchanged
    // colours rather than with an old translation.
    memcpy(s.translations, vid.colormap, sizeof(s.translations));
    // Two colours share one value: 0x4B means top 4 and bottom 11.
    const int top = (s.colors & 0xF0) >> 4;
    const int bottom = s.colors & 15;
    if (top > 11 || bottom > 11)
        CON_Printf(0, "Invalid Player Color: %d,%d\n", top, bottom);
    // Only the five classes have a remap table, and only a table holding
    // the class's whole block is read.
    if (playerclass < 1 || playerclass > 5 || !playerTranslation)
        return;
    const int offset = color_offsets[playerclass - 1];
    // A class block is 768 bytes, holding the masks at 256 and 512, followed by ten rows of 256,
    // or 3328 bytes in all. It must fit whole after the offset.
    if (offset < 0 || offset + 768 + 10 * 256 > PLAYER_TRANSLATION_SIZE)
        return;
    const byte* table = playerTranslation + offset;
    // Colours 1 to 10 select rows 0 to 9. Zero, 11 and the invalid values above give -1, which
    // means no remap for that part.
    const int top_index = top < 11 ? top - 1 : -1;
    const int bottom_index = bottom < 11 ? bottom - 1 : -1;
    const byte* top_mask = table + 256;
    const byte* bottom_mask = table + 512;
    const byte* top_row = top_index >= 0 ? table + 768 + 256 * top_index : nullptr;
    const byte* bottom_row = bottom_index >= 0 ? table + 768 + 256 * bottom_index : nullptr;
    // All 64 rows are remapped alike, each within itself. If top_row[j] is 40, entry j takes what
    // entry 40 holds in that same row.
    for (int row = 0; row < 64; row++) {
        const byte* src = vid.colormap + 256 * row;
        byte* dst = s.translations + 256 * row;
        for (int j = 0; j < 256; j++) {
            // A mask value of 255 leaves the entry alone. Where both masks allow a change the
            // bottom colour wins, being written last.
            if (top_row && top_mask[j] != 255)
                dst[j] = src[top_row[j]];
            if (bottom_row && bottom_mask[j] != 255)
                dst[j] = src[bottom_row[j]];
        }
    }
}

// ---- Interpolation and the visible list -------------------------------------------------

float CL_LerpPoint()
{
    float f = static_cast<float>(cl.mtime[0] - cl.mtime[1]);
    // A zero gap must leave here, since it is the divisor further down. The other cases show the
    // newest message at once, without interpolation.
    if (f == 0 || cl_nolerp.value != 0 || cls.timedemo || sv.active) {
        cl.time = cl.mtime[0];
        return 1;
    }
    // A long gap is treated as 0.1 seconds so that entities do not crawl across it. Messages at
    // 10.0 and 10.5 are interpolated as if from 10.4 to 10.5.
    if (f > 0.1f) {
        cl.mtime[1] = cl.mtime[0] - 0.1;
        f = 0.1f;
    }
    // With messages at 10.0 and 10.1 and the clock at 10.05 this gives 0.5. A clock slightly
    // outside the range only has its fraction clamped; past one percent the clock itself is pulled
    // back to the nearer message.
    float frac = static_cast<float>(cl.time - cl.mtime[1]) / f;
    if (frac < 0) {
        if (frac < -0.01f)
            cl.time = cl.mtime[1];
        frac = 0;
    } else if (frac > 1) {
        if (frac > 1.01f)
            cl.time = cl.mtime[0];
        frac = 1;
    }
    return frac;
}

void CL_RelinkEntities()
{
    // Must come first, because it may move cl.time, from which the lights below take their end
    // times.
    const float frac = CL_LerpPoint();
    cl_numvisedicts = 0;

    for (int i = 0; i < 3; i++)
        cl.velocity[i] = cl.mvelocity[1][i] + frac * (cl.mvelocity[0][i] - cl.mvelocity[1][i]);
    // In a demo the view angles come from the recording, so they are interpolated like an entity's
    // instead of following the player's input.
    if (cls.demo_playback && !intro_playing) {
        for (int i = 0; i < 3; i++) {
            const float d = wrap_angle(cl.mviewangles[0][i] - cl.mviewangles[1][i]);
            cl.viewangles[i] = cl.mviewangles[1][i] + frac * d;
        }
    }

    for (int n = 1; n < cl.num_entities; n++) {
        entity_t* ent = &cl_entities[n];
        if (!ent->model) {
            // fragments of a slot that lost its model (none unless linked)
            if (ent->forcelink)
                R_RemoveEfrags(ent);
            continue;
        }
        float oldorg[3];
        memcpy(oldorg, ent->origin, sizeof(oldorg));

        if (ent->msgtime != cl.mtime[0]) {
            // No update in the latest message means either unchanged or gone. A present entity
            // rests at its last received position; otherwise its slot loses its model.
            if (!(ent->baseline.state_flags & PRESENT)) {
                ent->model = nullptr;
                continue;
            }
            memcpy(ent->origin, ent->msg_origins[0], sizeof(ent->origin));
            memcpy(ent->angles, ent->msg_angles[0], sizeof(ent->angles));
        } else if (ent->forcelink) {
            memcpy(ent->origin, ent->msg_origins[0], sizeof(ent->origin));
            memcpy(ent->angles, ent->msg_angles[0], sizeof(ent->angles));
        } else {
            // One fraction serves all three axes, and all the deltas are taken before any is
            // applied. A move of (4, 150, 0) therefore jumps whole to the new place instead of
            // sliding on the first axis.
            float f = frac;
            float delta[3];
            for (int i = 0; i < 3; i++) {
                delta[i] = ent->msg_origins[0][i] - ent->msg_origins[1][i];
                if (delta[i] > 100 || delta[i] < -100)
                    f = 1;  // a teleport
            }
            for (int i = 0; i < 3; i++) {
                ent->origin[i] = ent->msg_origins[1][i] + f * delta[i];
                const float d = wrap_angle(ent->msg_angles[0][i] - ent->msg_angles[1][i]);
                ent->angles[i] = ent->msg_angles[1][i] + f * d;
            }
        }

        if (ent->effects & 0x20)
            R_DarkFieldParticles(ent);
        effect_lights(n, *ent);
        model_trail(n, *ent, oldorg);
        // Lasts for one relink only, so the next update can be interpolated again.
        ent->forcelink = 0;

        // In first person the player's own entity is not listed for drawing, but its lights and
        // trail have already been made above. The same holds for entities hidden by effect 0x80.
        if (n == cl.viewentity && !chase_active.value)
            continue;
        if (ent->effects & 0x80)
            continue;
        CL_AddVisEdict(ent);
    }
}
