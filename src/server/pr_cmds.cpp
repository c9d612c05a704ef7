// The builtin table of the game program, in its least form: the slots a
// level spawn needs (placing entities, searching, precaching, light styles).
// Every other slot stays empty, and calling one is the interpreter's "Bad
// builtin call number".
#include <cstring>

#include "core/common.h"
#include "core/print.h"
#include "core/msg_io.h"
#include "core/strlcpy.h"
#include "progs/pr_exec.h"
#include "progs/pr_strng.h"
#include "server/server.h"
#include "server/world.h"

namespace {

// Each parameter takes three 32-bit globals, enough for a vector, so parameter 2 begins 6 words
// after parm0. The reference points into the globals themselves, not at a copy.
eval_t& Parm(int n) { return pr_globals[PR_GlobalWord(GlobalVar::parm0) + 3 * n]; }
float* ParmVector(int n) { return &Parm(n).f; }
edict_t* ParmEdict(int n) { return PROG_TO_EDICT(Parm(n).i); }
const char* ParmString(int n) { return PR_GetString(Parm(n).i); }
void ReturnInt(int32_t v) { PR_GlobalInt(GlobalVar::return_value) = v; }

// Equal bounds pass, which the zero box of PF_setmodel relies on.
void BoxCheck(const float* lo, const float* hi)
{
    for (int i = 0; i < 3; i++)
        if (lo[i] > hi[i])
            PR_RunError("backwards mins/maxs");
}

void SetSize(edict_t* e, const float* lo, const float* hi)
{
    // Checked before the first write, so a reversed box never reaches the entity.
    BoxCheck(lo, hi);
    for (int i = 0; i < 3; i++) {
        e->v.mins[i] = lo[i];
        e->v.maxs[i] = hi[i];
        e->v.size[i] = hi[i] - lo[i];
    }
    // Linked last, so that the world code sees the new box.
    SV_LinkEdict(e, 0);
}

void PF_setorigin()
{
    edict_t* e = ParmEdict(0);
    const float* v = ParmVector(1);
    for (int i = 0; i < 3; i++)
        e->v.origin[i] = v[i];
    SV_LinkEdict(e, 0);
}

void PF_setsize()
{
    SetSize(ParmEdict(0), ParmVector(1), ParmVector(2));
}

void PF_setmodel()
{
    edict_t* e = ParmEdict(0);
    const char* name = ParmString(1);
    int i = 0;
    // Slot 0 is kept empty, so an empty name stops there and gives modelindex 0.
    while (i < MAX_SV_MODELS && std::strcmp(sv.model_precache[i], name))
        i++;
    if (i == MAX_SV_MODELS)
        PR_RunError("no precache: %s", name);
    // The entity's string refers to the precache table's entry, not to the text the program
    // passed.
    e->v.model = PR_SetEngineString(sv.model_precache[i]);
    e->v.modelindex = static_cast<float>(i);
    static const float zero[3] = {0, 0, 0};
    if (model_t* mod = sv.models[i])
        SetSize(e, mod->mins, mod->maxs);
    else
        SetSize(e, zero, zero);
}

void PF_Remove()
{
    edict_t* e = ParmEdict(0);
    const int n = NUM_FOR_EDICT(e);
    const char* fn = pr_xfunction ? PR_GetString(pr_xfunction->name) : "";
    const char* file = pr_xfunction ? PR_GetString(pr_xfunction->file) : "";
    // Slot 0 is the world and slots 1 to maxclients belong to the players: with maxclients 4, slot
    // 5 is the first that can be removed. A refused call only prints, and the program runs on.
    if (n == 0) {
        CON_Printf(CON_DEVELOPER, "Tried to remove the world at %s in %s!\n", fn, file);
        return;
    }
    if (n <= svs.maxclients) {
        CON_Printf(CON_DEVELOPER, "Tried to remove a client at %s in %s!\n", fn, file);
        return;
    }
    ED_Free(e);
}

void PF_Find()
{
    const int start = NUM_FOR_EDICT(ParmEdict(0));
    const int field = Parm(1).i;
    const char* match = ParmString(2);
    if (field < 0 || field >= progs->entity_fields)
        PR_RunError("%s: bad field %d", "PF_Find", field);
    // The search begins after the given entity, so a program walks through all matches by passing
    // the last result back in.
    for (int n = start + 1; n < sv.num_edicts; n++) {
        edict_t* e = EDICT_NUM(n);
        if (e->free)
            continue;
        // The field number counts 32-bit words from the start of e->v; the word found there is
        // taken as a string reference.
        const int32_t s = reinterpret_cast<const eval_t*>(&e->v)[field].i;
        if (!std::strcmp(PR_GetString(s), match)) {
            ReturnInt(EDICT_TO_PROG(e));
            return;
        }
    }
    ReturnInt(0);
}

// The shared steps of the precache builtins; models are loaded as they enter.
void Precache(const char* who, char (*list)[64], int limit, model_t** models)
{
    if (sv.state != ss_loading && !ignore_precache)
        PR_RunError("%s: Precache can only be done in spawn functions", who);
    // Set before the search, so a new name and a repeated one both return the string passed in.
    ReturnInt(Parm(0).i);
    const char* name = ParmString(0);
    // Also refuses an empty name, which would leave its slot looking free. The cast keeps
    // characters above 127 from counting as negative.
    if (static_cast<unsigned char>(name[0]) <= 32)
        PR_RunError("Bad string");
    // Slots fill from 1 without gaps, so a repeat is met before the first free slot: with two
    // names stored, the second again stops at 2 and a new one goes into 3.
    for (int i = 1; i < limit; i++) {
        if (!list[i][0]) {
            x_strlcpy(list[i], name, sizeof(list[i]));
            if (models)
                models[i] = Mod_ForName(list[i], 1);
            return;
        }
        if (!std::strcmp(list[i], name))
            return;
    }
    PR_RunError("%s: overflow", who);
}

void PF_precache_sound()
{
    // Slot 0 is not used, so the old protocol has room for 255 sounds.
    Precache("PF_precache_sound", sv.sound_precache, sv_protocol == PROTOCOL_OLD ? 256 : MAX_SV_SOUNDS, nullptr);
}

void PF_precache_model()
{
    Precache("PF_precache_model", sv.model_precache, MAX_SV_MODELS, sv.models);
}

void PF_lightstyle()
{
    const int style = COM_FloatToInt(Parm(0).f);
    if (style < 0 || style >= MAX_SV_LIGHTSTYLES)
        PR_RunError("%s: style %d is out of range", "PF_lightstyle", style);
    // Stored in either state; the messages below go out only once the level is active.
    x_strlcpy(sv.lightstyles[style], ParmString(1), sizeof(sv.lightstyles[style]));
    if (sv.state != ss_active)
        return;
    for (int i = 0; i < svs.maxclients; i++) {
        client_t* c = &svs.clients[i];
        if (!c->active && !c->spawned)
            continue;
        MSG_WriteByte(&c->message, svc_lightstyle);
        MSG_WriteByte(&c->message, style);
        MSG_WriteString(&c->message, sv.lightstyles[style]);
    }
}

builtin_t sv_builtins[PR_MAX_BUILTINS];

} // namespace

void SV_InitBuiltins()
{
    sv_builtins[2] = PF_setorigin;
    sv_builtins[3] = PF_setmodel;
    sv_builtins[4] = PF_setsize;
    sv_builtins[15] = PF_Remove;
    sv_builtins[18] = PF_Find;
    sv_builtins[19] = PF_precache_sound;
    sv_builtins[20] = PF_precache_model;
    sv_builtins[35] = PF_lightstyle;
    pr_builtins = sv_builtins;
    pr_numbuiltins = PR_MAX_BUILTINS;
}
