// The builtins: everything the game program asks of the engine, from maths
// and text to the world, sounds and messages. Each reads its arguments from
// parm0..parm7 and leaves its result in return_value.
#include "progs/pr_cmds.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/errors.h"
#include "core/host_state.h"
#include "core/mathlib.h"
#include "core/msg_io.h"
#include "core/print.h"
#include "core/strlcat.h"
#include "core/strlcpy.h"
#include "core/sys.h"
#include "models/model.h"
#include "progs/pr_edict.h"
#include "progs/pr_strng.h"
#include "render/render.h"
#include "server/server.h"

namespace {

// ---- argument access -----------------------------------------------------------------

constexpr int OFS_RETURN = 1;
// Argument slots are three words apart because a vector takes three: parm0 starts at word 4, parm1
// at 7 and parm7 at 25. The return value fills words 1 to 3, so storing a result does not
// overwrite an argument that is still to be read.
constexpr int OfsParm(int k) { return 4 + 3 * k; }

float ArgFloat(int k) { return pr_globals[OfsParm(k)].f; }
int32_t ArgInt(int k) { return pr_globals[OfsParm(k)].i; }
// Points straight into the globals instead of copying, so the vector changes if anything rewrites
// the parameter slots, such as a program function run from inside a builtin.
float* ArgVector(int k) { return &pr_globals[OfsParm(k)].f; }
const char* ArgString(int k) { return PR_GetString(ArgInt(k)); }
edict_t* ArgEdict(int k) { return PROG_TO_EDICT(ArgInt(k)); }
// Integer arguments arrive as floats and are cut toward zero.
int ArgToInt(int k) { return COM_FloatToInt(ArgFloat(k)); }
// "As an unsigned integer": the low 32 bits of the truncation.
uint32_t ArgToUnsigned(int k) { return X_TruncWrap(ArgFloat(k)); }

void ReturnFloat(float f) { pr_globals[OFS_RETURN].f = f; }
void ReturnInt(int32_t i) { pr_globals[OFS_RETURN].i = i; }
void ReturnVector(const float* v)
{
    for (int i = 0; i < 3; i++)
        pr_globals[OFS_RETURN + i].f = v[i];
}
void ReturnEdict(const edict_t* e) { ReturnInt(EDICT_TO_PROG(e)); }

// The entity on whose behalf the program is running. It is read afresh from this_ent on each call,
// so it follows changes made by nested program calls.
edict_t* Self() { return PROG_TO_EDICT(PR_GlobalInt(GlobalVar::this_ent)); }

// Entity flags are kept as a float like other program numbers and must become an integer before
// bits can be tested.
int Flags(const edict_t* e) { return COM_FloatToInt(e->v.flags); }

// The client record of an entity, or NULL when it is not a client.
client_t* ClientOf(edict_t* e)
{
    // Entity 0 is the world and entities 1 to maxclients belong to the clients, so entity 1 maps
    // to clients[0] and entity maxclients to the last record. The clients test covers the time
    // when no client array exists.
    int n = NUM_FOR_EDICT(e);
    if (n < 1 || n > svs.maxclients || !svs.clients)
        return nullptr;
    return &svs.clients[n - 1];
}

// Runs f with c as host_client, restoring the previous one even when f fails.
template <typename F>
void AsHostClient(client_t* c, F&& f)
{
    // The old pointer is put back by a destructor, so it also happens when f is left by an
    // exception. It is captured before host_client is overwritten below.
    struct Restore {
        client_t* saved;
        ~Restore() { host_client = saved; }
    } restore{host_client};
    host_client = c;
    f();
}

// pr_xfunction is null while no program function is running; the empty string keeps the error
// messages printable then.
const char* FunctionName()
{
    return pr_xfunction ? PR_GetString(pr_xfunction->name) : "";
}

// ---- text ------------------------------------------------------------------------------

constexpr size_t VARSTRING_SIZE = 256;

// Joins the text arguments first .. pr_argc - 1, at most 255 characters.
const char* PF_VarString(int first)
{
    // The buffer is shared by all callers and rewritten on each call, so the result must be
    // printed or written out before the next call. With no text arguments the result is an empty
    // string.
    static char out[VARSTRING_SIZE];
    out[0] = 0;
    for (int k = first; k < pr_argc; k++) {
        // x_strlcat returns the length the full text would have had, so a value of 256 or more
        // means this argument was cut. The joined text up to that point is still returned; later
        // arguments are dropped.
        if (x_strlcat(out, ArgString(k), sizeof(out)) >= sizeof(out)) {
            CON_Printf(CON_NORMAL, "%s: overflow (string truncated)\n", "PF_VarString");
            break;
        }
    }
    return out;
}

// Must stay a power of two, because NextTempString masks the index with STRING_TEMP_COUNT - 1. The
// uint8_t index wraps at 256, a multiple of 16, so the ring carries on from slot 15 to slot 0
// without a jump.
constexpr int STRING_TEMP_COUNT = 16;
constexpr size_t STRING_TEMP_SIZE = 1024;
char pr_string_temp[STRING_TEMP_COUNT][STRING_TEMP_SIZE];
uint8_t pr_string_tempindex;

// Hands out the 16 buffers in turn, so a text survives the next 15 calls and is overwritten by the
// one after. ftos and vtos draw from the same ring, which lets a program use several converted
// values in one print.
char* NextTempString()
{
    pr_string_tempindex++;
    return pr_string_temp[pr_string_tempindex & (STRING_TEMP_COUNT - 1)];
}

// "%d" for an integral value, else "%5.1f".
void FormatNumber(char* out, size_t size, float f)
{
    // Truncating and converting back leaves the value unchanged only when it has no fraction: 3.0
    // prints as "3", while 2.5 prints as "  2.5", padded to five characters.
    int i = COM_FloatToInt(f);
    if (f == static_cast<float>(i))
        x_snprintf(out, size, "%d", i);
    else
        x_snprintf(out, size, "%5.1f", f);
}

// Each component is padded to at least five characters, so 1, 0 and -2.5 give '  1.0   0.0  -2.5'
// with the quotes included.
void FormatVector(char* out, size_t size, const float* v)
{
    x_snprintf(out, size, "'%5.1f %5.1f %5.1f'", v[0], v[1], v[2]);
}

// Prints a program text as a developer message with its first "%s" replaced
// by number; the text itself is never a format.
void PrintWithNumber(const char* text, const char* number)
{
    // A text without the marker is printed alone and the number is dropped.
    const char* at = std::strstr(text, "%s");
    if (!at) {
        CON_Printf(CON_DEVELOPER, "%s", text);
        return;
    }
    // Prints the text in three pieces: the part before the marker, limited by the precision
    // argument, then the number, then what follows the two marker characters. Further percent
    // signs in the text come out literally.
    CON_Printf(CON_DEVELOPER, "%.*s%s%s", static_cast<int>(at - text), text, number, at + 2);
}

// ---- maths ---------------------------------------------------------------------------------

float Length(const float* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// Divides in double and narrows afterwards. A draw close to 2147483647 rounds to exactly 1, so
// callers must allow for both ends of the range.
float RandomFloat() { return static_cast<float>(X_Random() / 2147483647.0); }

constexpr double RAD_TO_DEG = 57.29577951308232;

// Turns a direction into pitch, yaw and a zero roll, in whole degrees from 0 to 359. Pitch grows
// upward, so a direction straight up gives 90.
void VecToAngles(const float* v, float* out)
{
    float yaw, pitch;
    // A vertical direction has no heading, so yaw is set to 0. The zero vector lands here too and
    // gets pitch 270, because its z is not above 0.
    if (v[0] == 0 && v[1] == 0) {
        yaw = 0;
        pitch = v[2] > 0 ? 90 : 270;
    } else {
        // The angle is cut toward zero before the wrap: -45.7 degrees becomes -45 and then 315.
        // Wrapping first would give 314 instead.
        int y = COM_FloatToInt(std::atan2(static_cast<double>(v[1]), static_cast<double>(v[0])) * RAD_TO_DEG);
        if (y < 0)
            y += 360;
        yaw = static_cast<float>(y);
        // The horizontal length serves as the adjacent side, which makes the pitch independent of
        // the heading.
        float forward = std::sqrt(v[0] * v[0] + v[1] * v[1]);
        int p = COM_FloatToInt(std::atan2(static_cast<double>(v[2]), static_cast<double>(forward)) * RAD_TO_DEG);
        if (p < 0)
            p += 360;
        pitch = static_cast<float>(p);
    }
    out[0] = pitch;
    out[1] = yaw;
    out[2] = 0;
}

// v_right * v.x + v_forward * v.y + v_up * v.z
void VFactor(const float* v, float* out)
{
    // Reads whatever directions the globals hold at this moment, so the program has to set them
    // first, for instance through makevectors. A v of (0, 16, 0) then gives a point 16 units along
    // v_forward.
    const float* right = PR_GlobalVector(GlobalVar::v_right);
    const float* forward = PR_GlobalVector(GlobalVar::v_forward);
    const float* up = PR_GlobalVector(GlobalVar::v_up);
    for (int i = 0; i < 3; i++)
        out[i] = right[i] * v[0] + forward[i] * v[1] + up[i] * v[2];
}

// Leaves its result in the three direction globals and not in return_value. VFactor and PF_aim
// read them later, so a makevectors call for another entity in between changes what those compute.
void PF_makevectors()
{
    AngleVectors(ArgVector(0), PR_GlobalVector(GlobalVar::v_forward), PR_GlobalVector(GlobalVar::v_right),
                 PR_GlobalVector(GlobalVar::v_up));
}

void PF_normalize()
{
    const float* v = ArgVector(0);
    // The zero vector has no direction; out keeps its zeros and the division by zero is avoided.
    float out[3] = {0, 0, 0};
    float l = Length(v);
    if (l != 0) {
        float inv = 1 / l;
        for (int i = 0; i < 3; i++)
            out[i] = v[i] * inv;
    }
    ReturnVector(out);
}

void PF_vlen() { ReturnFloat(Length(ArgVector(0))); }

// Horizontal length only: the z component is ignored.
void PF_vhlen()
{
    const float* v = ArgVector(0);
    ReturnFloat(std::sqrt(v[0] * v[0] + v[1] * v[1]));
}

void PF_vectoyaw()
{
    float a[3];
    VecToAngles(ArgVector(0), a);
    ReturnFloat(a[1]);
}

void PF_vectoangles()
{
    float a[3];
    VecToAngles(ArgVector(0), a);
    ReturnVector(a);
}

void PF_random() { ReturnFloat(RandomFloat()); }

void PF_rint()
{
    // Pushes the value 0.1 away from zero and then cuts the fraction, so 2.95 gives 3, 2.5 gives 2
    // and -2.95 gives -3.
    double f = ArgFloat(0);
    ReturnFloat(static_cast<float>(COM_FloatToInt(f > 0 ? f + 0.1 : f - 0.1)));
}

void PF_floor() { ReturnFloat(std::floor(ArgFloat(0))); }
void PF_ceil() { ReturnFloat(std::ceil(ArgFloat(0))); }
void PF_fabs() { ReturnFloat(std::fabs(ArgFloat(0))); }
void PF_sqrt() { ReturnFloat(std::sqrt(ArgFloat(0))); }
void PF_Cos() { ReturnFloat(X_TableCos(ArgFloat(0))); }
void PF_Sin() { ReturnFloat(X_TableSin(ArgFloat(0))); }

void PF_v_factor()
{
    float out[3];
    VFactor(ArgVector(0), out);
    ReturnVector(out);
}

// Picks a random point in the box between two corners, with a separate draw for each component,
// and then turns it into world directions as v_factor does. Where both corners agree on a
// component, the result has that value.
void PF_v_factorrange()
{
    const float* lo = ArgVector(0);
    const float* hi = ArgVector(1);
    float r[3], out[3];
    for (int i = 0; i < 3; i++)
        r[i] = lo[i] + RandomFloat() * (hi[i] - lo[i]);
    VFactor(r, out);
    ReturnVector(out);
}

// Limits each component of the first vector to the range from -b to b of the second: (300, -50,
// 10) with limits (100, 100, 5) gives (100, -50, 5). The limits are meant to be zero or positive.
void PF_concatv()
{
    const float* v = ArgVector(0);
    const float* b = ArgVector(1);
    float out[3];
    for (int i = 0; i < 3; i++) {
        out[i] = v[i];
        if (out[i] < -b[i])
            out[i] = -b[i];
        if (out[i] > b[i])
            out[i] = b[i];
    }
    ReturnVector(out);
}

// Tilts an entity to lie on a surface, given the surface normal and the entity. The slope's angles
// are returned, while the entity's pitch and roll are written in place and its yaw stays. The
// globals v_up and v_right are overwritten along the way.
void PF_matchAngleToSlope()
{
    float slope[3];
    VectorCopy(ArgVector(0), slope);
    edict_t* e = ArgEdict(1);
    float* v_up = PR_GlobalVector(GlobalVar::v_up);
    float forward[3], right[3];
    AngleVectors(e->v.angles, forward, right, v_up);
    float ang[3];
    VecToAngles(slope, ang);
    ReturnVector(ang);
    // A level floor has a normal pointing straight up, whose pitch is 90, so m is 0 and the entity
    // stays flat. A normal with pitch 60 gives a tilt of -30.
    float m = ang[0] - 90;
    const float heading[3] = {0, ang[1], 0};
    float forward2[3];
    // Uses only the heading of the slope, with no pitch, so that the dot products compare
    // horizontal directions. This call also decides what v_up and v_right hold afterwards,
    // replacing the v_up of the entity's own angles.
    AngleVectors(heading, forward2, PR_GlobalVector(GlobalVar::v_right), v_up);
    // The entity's right vector tells which side the slope faces, and that gives the roll its
    // sign.
    float s = DotProduct(forward2, right) < 0 ? 1.0f : -1.0f;
    float d = DotProduct(forward2, forward);
    // Shares the tilt between pitch and roll by how far the entity faces along the slope. With m =
    // -30, facing along it (d = 1) gives pitch -30 and no roll; standing across it (d = 0) gives
    // no pitch and a roll of 30 degrees to one side.
    e->v.angles[0] = m * d;
    e->v.angles[2] = static_cast<float>((1.0 - std::fabs(d)) * m * s);
}

// ---- text and printing --------------------------------------------------------------------

void PF_ftos()
{
    // The text lives in the shared ring, so a program that keeps the returned string for long can
    // see its buffer reused by later ftos and vtos calls.
    char* s = NextTempString();
    FormatNumber(s, STRING_TEMP_SIZE, ArgFloat(0));
    ReturnInt(PR_SetEngineString(s));
}

void PF_vtos()
{
    char* s = NextTempString();
    FormatVector(s, STRING_TEMP_SIZE, ArgVector(0));
    ReturnInt(PR_SetEngineString(s));
}

// The program's text goes in as an argument to "%s", so a percent sign in it is printed and not
// taken as a format.
void PF_dprint() { CON_Printf(CON_DEVELOPER, "%s", PF_VarString(0)); }

void PF_dprintf()
{
    char number[256];
    FormatNumber(number, sizeof(number), ArgFloat(1));
    PrintWithNumber(ArgString(0), number);
}

void PF_dprintv()
{
    char number[256];
    FormatVector(number, sizeof(number), ArgVector(1));
    PrintWithNumber(ArgString(0), number);
}

void PF_bprint() { SV_BroadcastPrintf("%s", PF_VarString(0)); }

// sprint and centerprint: the text to one client's reliable message.
void PrintToClient(int code)
{
    // Joins from argument 1, because argument 0 is the receiving entity.
    const char* text = PF_VarString(1);
    // A non-client target is only reported and the program goes on. Nothing has been written by
    // then, so no client message is left half built.
    client_t* c = ClientOf(ArgEdict(0));
    if (!c) {
        CON_Printf(CON_NORMAL, "tried to sprint to a non-client\n");
        return;
    }
    // The code byte tells the receiver how to show the string that follows, which is the sole
    // difference between sprint and centerprint.
    MSG_WriteByte(&c->message, code);
    MSG_WriteString(&c->message, text);
}

void PF_sprint() { PrintToClient(svc_print); }
void PF_centerprint() { PrintToClient(svc_centerprint); }

void PF_eprint() { ED_PrintNum(NUM_FOR_EDICT(ArgEdict(0))); }

void PF_GetString()
{
    // The program counts strings from 1, so index 1 reads pr_string_index[0] and index
    // pr_string_count reads the last one.
    int i = ArgToInt(0);
    if (i - 1 < 0)
        PR_RunError("%s: index(%d) < 1", "PF_GetString", i);
    if (i - 1 >= pr_string_count)
        PR_RunError("%s: index(%d) >= pr_string_count(%d)", "PF_GetString", i - 1, pr_string_count);
    // pr_string_index holds the offset at which each string starts inside the single block
    // pr_global_strings. Reaching this line depends on PR_RunError not returning.
    ReturnInt(PR_SetEngineString(pr_global_strings + pr_string_index[i - 1]));
}

// ---- console variables and commands -----------------------------------------------------

void PF_cvar() { ReturnFloat(Cvar_VariableValue(ArgString(0))); }
void PF_cvar_set() { Cvar_Set(ArgString(0), ArgString(1)); }
void PF_localcmd() { Cbuf_AddText(ArgString(0)); }

void PF_stuffcmd()
{
    client_t* c = ClientOf(ArgEdict(0));
    if (!c)
        PR_RunError("Parm 0 not a client");
    const char* text = ArgString(1);
    // Host_ClientCommands takes no client argument and works on host_client, so that pointer is
    // switched for the duration of the call. The program's text is passed as data, not as the
    // format.
    AsHostClient(c, [&] { Host_ClientCommands("%s", text); });
}

// ---- entity search ---------------------------------------------------------------------------

// A field argument: a word of the program's entity fields.
int FieldArg(int k, int words)
{
    // words is how many words the caller will touch from the offset, so the last one still lies
    // inside the entity: with 100 field words, a one-word access may use 0 to 99 and a three-word
    // access 0 to 97.
    int32_t w = ArgInt(k);
    if (w < 0 || w > progs->entity_fields - words)
        PR_RunError("bad field %d", w);
    return w;
}

// The offset is counted from the start of e->v in steps of eval_t, which matches the program's
// word offsets only while eval_t is one word wide.
eval_t* FieldOf(edict_t* e, int word) { return reinterpret_cast<eval_t*>(&e->v) + word; }

// Finds the next live entity after the given one whose string field equals the text. A program
// starts with the world and passes back each hit to continue; getting the world again means there
// are no more.
void PF_Find()
{
    int e = NUM_FOR_EDICT(ArgEdict(0));
    int f = FieldArg(1, 1);
    const char* s = ArgString(2);
    for (e++; e < sv.num_edicts; e++) {
        edict_t* ed = EDICT_NUM(e);
        if (ed->free)
            continue;
        // Compares the characters and not the string handles, since equal texts can have different
        // handles.
        if (!std::strcmp(PR_GetString(FieldOf(ed, f)->i), s)) {
            ReturnEdict(ed);
            return;
        }
    }
    ReturnEdict(sv.edicts);
}

// Collects the solid entities whose box centre lies within the radius, linked through their chain
// fields. The head is the match with the highest number and the world ends the list, so the world
// alone means none was found. A new search rewrites chain, so an earlier list must be walked
// before searching again.
void PF_findradius()
{
    const float* org = ArgVector(0);
    double rad = ArgFloat(1);
    edict_t* chain = sv.edicts;
    for (int i = 1; i < sv.num_edicts; i++) {
        edict_t* ent = EDICT_NUM(i);
        if (ent->free || ent->v.solid == 0)
            continue;
        float d[3];
        // Measures from the centre of the box and not from the origin: mins z of -24 and maxs z of
        // 32 put the centre 4 units above the origin. The sign of d does not matter, as it is
        // squared below.
        for (int j = 0; j < 3; j++)
            d[j] = static_cast<float>(org[j] + ((static_cast<double>(ent->v.mins[j]) + ent->v.maxs[j]) * -0.5 -
                                                ent->v.origin[j]));
        float sum = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        if (std::sqrt(static_cast<double>(sum)) > rad)
            continue;
        // The link to the old head has to be stored before the head moves to this entity.
        ent->v.chain = EDICT_TO_PROG(chain);
        chain = ent;
    }
    ReturnEdict(chain);
}

// Walks the live entities in number order, skipping freed slots. Like PF_Find, it returns the
// world when the end is reached.
void PF_nextent()
{
    for (int i = NUM_FOR_EDICT(ArgEdict(0)) + 1; i < sv.num_edicts; i++) {
        edict_t* e = EDICT_NUM(i);
        if (!e->free) {
            ReturnEdict(e);
            return;
        }
    }
    ReturnEdict(sv.edicts);
}

// One visibility bit per leaf, as seen from the current check client's eyes; bit n stands for leaf
// n + 1. PF_newcheckclient fills it and PF_checkclient reads it, so the set keeps describing the
// position at the last refresh until the next one.
uint8_t checkpvs[MAX_MAP_LEAFS / 8];

// The leaf index of a point among the world's leaves, minus 1 (-1 for the
// solid leaf 0).
int WorldLeafBit(const float* p)
{
    leaf_t* leaf = Mod_PointInLeaf(p, sv.worldmodel);
    return static_cast<int>(leaf - sv.worldmodel->leafs) - 1;
}

// Picks the next client for monsters to look for, taking turns. With four clients and check at 3
// it tries 4, 1 and 2, and comes back to 3 if none of them qualifies. It also refreshes checkpvs
// for the chosen client.
int PF_newcheckclient(int check)
{
    if (check < 1)
        check = 1;
    int i;
    // Bringing check into 1 to maxclients guarantees that the loop below meets it again and ends.
    if (check > svs.maxclients) {
        check = svs.maxclients;
        i = 1;
    } else {
        i = check == svs.maxclients ? 1 : check + 1;
    }
    edict_t* ent;
    for (;; i++) {
        if (i == svs.maxclients + 1)
            i = 1;
        ent = EDICT_NUM(i);
        // Tested before the filter, so the old client is returned after a full round even if it is
        // dead, free or marked notarget. PF_checkclient therefore tests free and health again.
        if (i == check)
            break;
        if (!ent->free && ent->v.health > 0 && !(Flags(ent) & FLAG_NOTARGET))
            break;
    }
    float org[3];
    // Visibility is taken from the eye position, origin plus view offset, which can lie in a
    // different leaf than the origin.
    VectorAdd(ent->v.origin, ent->v.view_offset, org);
    const byte* pvs = Mod_LeafPVS(Mod_PointInLeaf(org, sv.worldmodel), sv.worldmodel);
    // Rounds the leaf count up to whole bytes, so 100 leaves copy 13 bytes, and never copies more
    // than checkpvs holds.
    size_t bytes = std::min(static_cast<size_t>((sv.worldmodel->numleafs + 7) >> 3), sizeof(checkpvs));
    std::memcpy(checkpvs, pvs, bytes);
    return i;
}

// Returns the current check client if the calling entity might see it, else the world. This is a
// coarse test on leaves, so a returned client can still be hidden from direct view.
void PF_checkclient()
{
    if (svs.maxclients < 1 || !sv.worldmodel) {
        ReturnEdict(sv.edicts);
        return;
    }
    // The search and the visibility copy are done at most once per 0.1 seconds of server time.
    // Calls in between, from whichever entity, share the same candidate.
    if (sv.time - sv.check_time >= 0.1) {
        sv.check_client = PF_newcheckclient(sv.check_client);
        sv.check_time = sv.time;
    }
    edict_t* ent = EDICT_NUM(sv.check_client);
    // The candidate may have died or left since it was chosen, or been returned unfiltered after a
    // full round.
    if (ent->free || ent->v.health <= 0) {
        ReturnEdict(sv.edicts);
        return;
    }
    edict_t* self = Self();
    float view[3];
    VectorAdd(self->v.origin, self->v.view_offset, view);
    int l = WorldLeafBit(view);
    // The range test comes first because a caller in the solid leaf has bit -1, which would index
    // before the array. Bit 19, for example, is bit 3 of byte 2.
    if (l < 0 || l >= MAX_MAP_LEAFS || !(checkpvs[l >> 3] & (1 << (l & 7)))) {
        ReturnEdict(sv.edicts);
        return;
    }
    ReturnEdict(ent);
}

// ---- frames ------------------------------------------------------------------------------------

void PF_AdvanceFrame()
{
    edict_t* e = Self();
    float s = ArgFloat(0), end = ArgFloat(1);
    float result = 0;
    // A frame outside the range, as when a new animation begins, jumps to the start and returns 0,
    // so it does not look like a finished cycle.
    if (s > e->v.frame || end < e->v.frame) {
        e->v.frame = s;
    } else if (e->v.frame == end) {
        e->v.frame = s;
        result = 1;
    } else {
        e->v.frame += 1;
        if (e->v.frame == end)
            result = 2;
    }
    ReturnFloat(result);
}

// The downward twin of PF_AdvanceFrame, where start is the higher number: with 8 to 5, frame 6
// becomes 5 and returns 2, and the next call goes back to 8 and returns 1.
void PF_RewindFrame()
{
    edict_t* e = Self();
    float s = ArgFloat(0), end = ArgFloat(1);
    float result = 0;
    if (s < e->v.frame || end > e->v.frame) {
        e->v.frame = s;
    } else if (e->v.frame == end) {
        e->v.frame = s;
        result = 1;
    } else {
        e->v.frame -= 1;
        if (e->v.frame == end)
            result = 2;
    }
    ReturnFloat(result);
}

// Steps weaponframe in either direction, chosen by which of start and end is larger. Its results
// differ from those of PF_AdvanceFrame: 1 for a reset from outside the range, 2 for a wrap, 3 for
// reaching the end and 0 for a plain step.
void PF_advanceweaponframe()
{
    edict_t* e = Self();
    float s = ArgFloat(0), end = ArgFloat(1);
    // A reference, so each assignment to wf below changes the entity directly.
    float& wf = e->v.weaponframe;
    float result = 0;
    bool outside = (s < end && (wf < s || wf > end)) || (s > end && (wf > s || wf < end));
    if (outside) {
        wf = s;
        result = 1;
    } else if (wf == end) {
        wf = s;
        result = 2;
    } else if (s != end) {
        wf += s < end ? 1.0f : -1.0f;
        if (wf == end)
            result = 3;
    }
    ReturnFloat(result);
}

// ---- errors and debugging --------------------------------------------------------------------

void PF_error()
{
    const char* s = PF_VarString(0);
    CON_Printf(CON_NORMAL, "======SERVER ERROR in %s:\n%s\n", FunctionName(), s);
    ED_Print(Self());
    Host_Error("Program error");
}

void PF_objerror()
{
    const char* s = PF_VarString(0);
    CON_Printf(CON_NORMAL, "======OBJECT ERROR in %s:\n%s\n", FunctionName(), s);
    edict_t* e = Self();
    // The dump has to come before ED_Free, while the entity's fields still describe the failing
    // object.
    ED_Print(e);
    ED_Free(e);
    Host_Error("Program error");
}

// Set by the first break statement and not cleared again, so the message appears once however
// often the program reaches a break.
int pr_break_latch;

void PF_break()
{
    if (pr_break_latch)
        return;
    pr_break_latch = 1;
    CON_Printf(CON_NORMAL, "break statement\n");
}

void PF_coredump() { ED_PrintEdicts(); }
void PF_traceon() { pr_trace = 1; }
void PF_traceoff() { pr_trace = 0; }
void PF_Fixme() { PR_RunError("unimplemented builtin"); }

// ---- entities and client helpers -------------------------------------------------------------

void PF_Spawn() { ReturnEdict(ED_Alloc()); }
void PF_SpawnTemp() { ReturnEdict(ED_Alloc_Temp()); }

// Frees an entity but refuses the world and the client slots, 0 to maxclients, which must stay in
// place because other code finds clients by number. A refusal is a developer message and the
// program runs on.
void PF_Remove()
{
    edict_t* e = ArgEdict(0);
    int n = NUM_FOR_EDICT(e);
    const char* file = pr_xfunction ? PR_GetString(pr_xfunction->file) : "";
    if (n == 0) {
        CON_Printf(CON_DEVELOPER, "Tried to remove the world at %s in %s!\n", FunctionName(), file);
        return;
    }
    if (n <= svs.maxclients) {
        CON_Printf(CON_DEVELOPER, "Tried to remove a client at %s in %s!\n", FunctionName(), file);
        return;
    }
    ED_Free(e);
}

void PF_setclass()
{
    edict_t* e = ArgEdict(0);
    float f = ArgFloat(1);
    client_t* c = ClientOf(e);
    if (!c) {
        CON_Printf(CON_NORMAL, "tried to sprint to a non-client\n");
        return;
    }
    // The command carries the class cut to an integer, while the entity and the client record both
    // store the float as given. The two copies are set together so that they stay equal.
    AsHostClient(c, [&] { Host_ClientCommands("playerclass %i\n", COM_FloatToInt(f)); });
    e->v.player_class = f;
    c->playerclass = f;
}

// Changes one of 64 plaque bits: ids 0 to 31 are in info_mask, 32 to 63 in info_mask2, so id 37 is
// bit 5 of the second. Larger ids are ignored, and so are negative ones, which become large as
// unsigned values.
void PF_updateInfoPlaque()
{
    uint32_t id = ArgToUnsigned(0), mode = ArgToUnsigned(1);
    int32_t* mask;
    if (id < 32)
        mask = &info_mask;
    else if (id < 64)
        mask = &info_mask2;
    else
        return;
    uint32_t bit = 1u << (id & 31);
    bool set = static_cast<uint32_t>(*mask) & bit;
    // The line after these tests flips the bit, and mode limits when that may happen: 1 lets it
    // only be set, 2 only be cleared, 0 toggles it, and 3 changes nothing because one of the two
    // tests always returns.
    if ((mode & 1) && set)
        return;
    if ((mode & 2) && !set)
        return;
    *mask = static_cast<int32_t>(static_cast<uint32_t>(*mask) ^ bit);
}

void PF_doWhiteFlash()
{
    MSG_WriteByte(&sv.reliable_datagram, svc_stufftext);
    MSG_WriteString(&sv.reliable_datagram, "wf\n");
}

// Hands the name back unchanged and records nothing, so the call can be used in an expression like
// the other precache builtins.
void PF_precache_file() { ReturnInt(ArgInt(0)); }

// ---- placement, models and traces ----------------------------------------------------------

void SetMinMaxSize(edict_t* e, const float* lo, const float* hi)
{
    // Checks all three axes before anything is stored, so a reversed box leaves the entity as it
    // was. Equal values are accepted and give a box with no extent on that axis.
    for (int i = 0; i < 3; i++)
        if (lo[i] > hi[i])
            PR_RunError("backwards mins/maxs");
    VectorCopy(lo, e->v.mins);
    VectorCopy(hi, e->v.maxs);
    VectorSubtract(hi, lo, e->v.size);
    // Linking comes last because the entity's place in the world depends on the new bounds; with
    // it left out, collision would go on using the old ones.
    SV_LinkEdict(e, 0);
}

void PF_setorigin()
{
    edict_t* e = ArgEdict(0);
    VectorCopy(ArgVector(1), e->v.origin);
    // Changing the origin alone does not move the entity for collision tests; it has to be linked
    // again at its new place.
    SV_LinkEdict(e, 0);
}

void PF_setsize()
{
    edict_t* e = ArgEdict(0);
    SetMinMaxSize(e, ArgVector(1), ArgVector(2));
}

// Entry i of the model list on e: its name, its index and its box.
void SetModelEntry(edict_t* e, int i)
{
    e->v.model = PR_SetEngineString(sv.model_precache[i]);
    e->v.modelindex = static_cast<float>(i);
    // An entry can have a name but no loaded model; the entity then gets a zero-size box at its
    // origin.
    const model_t* mod = sv.models[i];
    if (mod)
        SetMinMaxSize(e, mod->mins, mod->maxs);
    else
        SetMinMaxSize(e, vec3_origin, vec3_origin);
}

void PF_setmodel()
{
    edict_t* e = ArgEdict(0);
    const char* m = ArgString(1);
    int i = 0;
    // Starts at slot 0, while the precache code fills from slot 1 on. A name that matches nothing
    // is an error, because a model must have been listed before it can be used.
    while (i < MAX_SV_MODELS && std::strcmp(sv.model_precache[i], m))
        i++;
    if (i == MAX_SV_MODELS)
        PR_RunError("no precache: %s", m);
    SetModelEntry(e, i);
}

void PF_setpuzzlemodel()
{
    edict_t* e = ArgEdict(0);
    const char* full = va("models/puzzle/%s.mdl", ArgString(1));
    int i = 1;
    for (; i < MAX_SV_MODELS; i++) {
        if (!std::strcmp(sv.model_precache[i], full))
            break;
        // The list is filled without gaps, so the first empty slot means the model was not
        // precached. Unlike PF_setmodel, this builtin then adds and loads it on the spot, after
        // printing a notice.
        if (!sv.model_precache[i][0]) {
            CON_Printf(CON_NORMAL, "NO PRECACHE FOR PUZZLE PIECE: %s\n", full);
            x_strlcpy(sv.model_precache[i], full, sizeof(sv.model_precache[i]));
            sv.models[i] = Mod_ForName(sv.model_precache[i], 1);
            break;
        }
    }
    if (i == MAX_SV_MODELS)
        PR_RunError("%s: overflow", "PF_setpuzzlemodel");
    SetModelEntry(e, i);
}

// A trace with the tracing entity's hull field cleared, so the hull follows
// the box size.
trace_t TraceWithoutHull(const float* start, const float* mins, const float* maxs, const float* end, int type,
                         edict_t* ent)
{
    // Restores the hull field when SV_Move is done, also if it leaves by an exception. The result
    // has been formed by then, so the trace is not affected by the restore.
    struct Restore {
        edict_t* e;
        float hull;
        ~Restore() { e->v.hull = hull; }
    } restore{ent, ent->v.hull};
    ent->v.hull = 0;
    return SV_Move(start, mins, maxs, end, type, ent);
}

void PF_traceline()
{
    trace_t trace = TraceWithoutHull(ArgVector(0), vec3_origin, vec3_origin, ArgVector(1), ArgToInt(2), ArgEdict(3));
    PR_SetTraceGlobals(trace);
}

void PF_tracearea()
{
    // The program passes start, end, mins, maxs, while the trace takes start, mins, maxs, end;
    // hence argument 1 is used after 2 and 3.
    trace_t trace = TraceWithoutHull(ArgVector(0), ArgVector(2), ArgVector(3), ArgVector(1), ArgToInt(4), ArgEdict(5));
    PR_SetTraceGlobals(trace);
}

// Moves the caller down onto whatever lies within 256 units and returns 1. If nothing is hit
// (fraction 1) or the box is entirely in solid, it returns 0 and the entity stays untouched.
void PF_droptofloor()
{
    edict_t* e = Self();
    float end[3];
    VectorCopy(e->v.origin, end);
    end[2] -= 256;
    trace_t trace = SV_Move(e->v.origin, e->v.mins, e->v.maxs, end, MOVE_NORMAL, e);
    if (trace.fraction == 1 || trace.allsolid) {
        ReturnFloat(0);
        return;
    }
    VectorCopy(trace.endpos, e->v.origin);
    // Linked after the origin has changed, so that the world sees the entity on the floor. The
    // ground flag and ground entity are then set together to record what it stands on.
    SV_LinkEdict(e, 0);
    e->v.flags = static_cast<float>(Flags(e) | FLAG_ONGROUND);
    e->v.ground_ent = trace.ent ? EDICT_TO_PROG(trace.ent) : 0;
    ReturnFloat(1);
}

// A monster step from a builtin: the step may run touch functions, so the
// running function and this_ent are put back afterwards.
float StepFromBuiltin(edict_t* e, const float* move, int relink, uint32_t settrace)
{
    function_t* oldf = pr_xfunction;
    int32_t oldself = PR_GlobalInt(GlobalVar::this_ent);
    int moved = SV_movestep(e, move, relink, 1, settrace != 0);
    pr_xfunction = oldf;
    PR_GlobalInt(GlobalVar::this_ent) = oldself;
    return moved ? 1.0f : 0.0f;
}

// Moves the caller a distance along a yaw, without a vertical part. An entity that is neither on
// the ground, flying nor swimming has nothing to push against and gets 0 without a step being
// tried.
void PF_walkmove()
{
    edict_t* e = Self();
    if (!(Flags(e) & (FLAG_ONGROUND | FLAG_FLY | FLAG_SWIM))) {
        ReturnFloat(0);
        return;
    }
    float yaw = ArgFloat(0), dist = ArgFloat(1);
    // A yaw of 90 with a distance of 8 gives a move of about (0, 8, 0).
    const float move[3] = {dist * X_TableCos(yaw), dist * X_TableSin(yaw), 0};
    ReturnFloat(StepFromBuiltin(e, move, 1, ArgToUnsigned(2)));
}

// Takes the move as three separate numbers, so it can be vertical. Unlike PF_walkmove it asks for
// no ground, fly or swim flag and passes 0 for relink.
void PF_movestep()
{
    edict_t* e = Self();
    const float move[3] = {ArgFloat(0), ArgFloat(1), ArgFloat(2)};
    ReturnFloat(StepFromBuiltin(e, move, 0, ArgToUnsigned(3)));
}

void PF_checkbottom() { ReturnFloat(SV_CheckBottom(ArgEdict(0)) ? 1.0f : 0.0f); }
void PF_pointcontents() { ReturnFloat(static_cast<float>(SV_PointContents(ArgVector(0)))); }

bool TeamMates(const edict_t* a, const edict_t* b)
{
    // Team 0 means no team: two entities that both have it are not mates, and without teamplay
    // nobody is.
    return teamplay.integer && a->v.team > 0 && b->v.team == a->v.team;
}

// Bends a shot toward a target. If the straight line already meets a damageable entity that is not
// a team mate, v_forward is returned as it is; otherwise the visible target closest to the aim
// direction is chosen and only the vertical part of the shot is adjusted.
void PF_aim()
{
    edict_t* ent = ArgEdict(0);
    float a[3], start[3], end[3], dir[3];
    VectorCopy(ArgVector(1), a);
    VectorCopy(a, start);
    start[2] += 20;
    const float* forward = PR_GlobalVector(GlobalVar::v_forward);
    VectorCopy(forward, dir);
    VectorMA(start, 2048, dir, end);
    trace_t tr = TraceWithoutHull(start, vec3_origin, vec3_origin, end, MOVE_NORMAL, ent);
    if (tr.ent && tr.ent->v.take_damage == 1 && !TeamMates(ent, tr.ent)) {
        ReturnVector(forward);
        return;
    }
    // The lowest accepted cosine between the aim and the target direction, raised as better
    // targets turn up. A value of 0.93, for example, accepts targets within about 21.6 degrees.
    float bestdist = sv_aim.value;
    edict_t* best = nullptr;
    for (int i = 1; i < sv.num_edicts; i++) {
        edict_t* check = EDICT_NUM(i);
        if (check->v.take_damage != 1 || check == ent || TeamMates(ent, check))
            continue;
        for (int j = 0; j < 3; j++)
            end[j] = static_cast<float>(check->v.origin[j] +
                                        0.5 * (static_cast<double>(check->v.mins[j]) + check->v.maxs[j]));
        VectorSubtract(end, start, dir);
        VectorNormalize(dir);
        float dist = DotProduct(dir, forward);
        // The angle test comes before the trace, so the costly line check is spent only on
        // candidates that would beat or equal the best so far.
        if (dist < bestdist)
            continue;
        tr = TraceWithoutHull(start, vec3_origin, vec3_origin, end, MOVE_NORMAL, ent);
        // Anything else in the way, be it a wall or another entity, rules the candidate out.
        if (tr.ent == check) {
            bestdist = dist;
            best = check;
        }
    }
    if (!best) {
        ReturnVector(forward);
        return;
    }
    float d[3] = {best->v.origin[0] - a[0], best->v.origin[1] - a[1],
                  static_cast<float>(best->v.origin[2] + 0.5 * best->v.maxs[2] - a[2])};
    float dist = DotProduct(d, forward);
    // Keeps the player's own heading and takes only the height from the target. With forward (1,
    // 0, 0) and an offset of (100, 10, 30), dist is 100 and out is (100, 0, 30) before
    // normalizing, so the 10 units to the side are not corrected.
    float out[3] = {forward[0] * dist, forward[1] * dist, d[2]};
    VectorNormalize(out);
    ReturnVector(out);
}

// ---- light styles -------------------------------------------------------------------------------

void SetLightStyle(const char* builtin, int style, const char* pattern)
{
    if (style < 0 || style >= MAX_SV_LIGHTSTYLES)
        PR_RunError("%s: bad style %d", builtin, style);
    x_strlcpy(sv.lightstyles[style], pattern, sizeof(sv.lightstyles[style]));
    // The table above is updated in any state, but messages go out only while the server is
    // active; during loading, storing the pattern is enough.
    if (sv.state != ss_active)
        return;
    for (int i = 0; i < svs.maxclients; i++) {
        client_t* c = &svs.clients[i];
        if (!c->active && !c->spawned)
            continue;
        MSG_WriteByte(&c->message, svc_lightstyle);
        MSG_WriteByte(&c->message, style);
        // Sends the stored copy and not the argument, so a pattern cut to fit the table reaches
        // the clients in the same form.
        MSG_WriteString(&c->message, sv.lightstyles[style]);
    }
}

void PF_lightstyle() { SetLightStyle("PF_lightstyle", ArgToInt(0), ArgString(1)); }

void PF_lightstylestatic()
{
    static const char* const letters[26] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m",
                                            "n", "o", "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z"};
    // A level outside 0 to 25 is pulled to the nearest letter, so 12 gives "m" and 40 gives "z". A
    // style number out of range is still an error.
    int level = std::clamp(ArgToInt(1), 0, 25);
    SetLightStyle("PF_lightstylestatic", ArgToInt(0), letters[level]);
}

void PF_lightstylevalue()
{
    int s = ArgToInt(0);
    // A bad style gives 0 here, where setting one stops the program.
    if (s < 0 || s >= MAX_SV_LIGHTSTYLES) {
        ReturnFloat(0);
        return;
    }
    // Scales by 22 and cuts the fraction, so a stored value of 275 is reported as 12.
    ReturnFloat(static_cast<float>(COM_FloatToInt(d_lightstylevalue[s] * (1.0 / 22))));
}

// ---- particles and sounds ---------------------------------------------------------------------

void PF_particle() { SV_StartParticle(ArgVector(0), ArgVector(1), ArgToInt(2), ArgToInt(3)); }

void PF_particle2()
{
    SV_StartParticle2(ArgVector(0), ArgVector(1), ArgVector(2), ArgToInt(3), ArgToInt(4), ArgToInt(5));
}

void PF_particle3() { SV_StartParticle3(ArgVector(0), ArgVector(1), ArgToInt(2), ArgToInt(3), ArgToInt(4)); }
void PF_particle4() { SV_StartParticle4(ArgVector(0), ArgFloat(1), ArgToInt(2), ArgToInt(3), ArgToInt(4)); }

void PF_particleexplosion()
{
    const float* org = ArgVector(0);
    // The order and width of these writes form the message; the reader must take them in the same
    // sequence, as for the other messages written here.
    MSG_WriteByte(&sv.datagram, svc_particle_explosion);
    for (int i = 0; i < 3; i++)
        MSG_WriteCoord(&sv.datagram, org[i]);
    MSG_WriteShort(&sv.datagram, ArgToInt(1));
    MSG_WriteShort(&sv.datagram, ArgToInt(2));
    MSG_WriteShort(&sv.datagram, ArgToInt(3));
}

void PF_rain_go()
{
    const float* p = ArgVector(0);
    const float* q = ArgVector(1);
    const float* size = ArgVector(2);
    const float* dir = ArgVector(3);
    sizebuf_t* sb = &sv.datagram;
    MSG_WriteByte(sb, svc_raineffect);
    MSG_WriteCoord(sb, p[0]);
    MSG_WriteCoord(sb, p[1]);
    MSG_WriteCoord(sb, q[2]);
    for (int i = 0; i < 3; i++)
        MSG_WriteCoord(sb, size[i]);
    MSG_WriteAngle(sb, static_cast<float>(COM_FloatToInt(dir[0])));
    MSG_WriteAngle(sb, static_cast<float>(COM_FloatToInt(dir[1])));
    MSG_WriteShort(sb, ArgToInt(4));
    MSG_WriteShort(sb, ArgToInt(5));
}

// Puts a permanent sound into the signon data. A sample that was not precached is reported and
// skipped, without stopping the program.
void PF_ambientsound()
{
    const float* pos = ArgVector(0);
    const char* samp = ArgString(1);
    float vol = ArgFloat(2), attenuation = ArgFloat(3);
    const bool old = sv_protocol <= PROTOCOL_OLD;
    // The old protocol sends the sound number as one byte, so only the first 256 entries can be
    // named; the newer one sends a short and may search the whole list.
    const int limit = old ? 256 : MAX_SV_SOUNDS;
    int i = 0;
    while (i < limit && std::strcmp(sv.sound_precache[i], samp))
        i++;
    if (i == limit) {
        CON_Printf(CON_NORMAL, "no precache: %s\n", samp);
        return;
    }
    MSG_WriteByte(&sv.signon, svc_spawnstaticsound);
    for (int k = 0; k < 3; k++)
        MSG_WriteCoord(&sv.signon, pos[k]);
    if (old)
        MSG_WriteByte(&sv.signon, i);
    else
        MSG_WriteShort(&sv.signon, i);
    // Volume and attenuation are sent as bytes, scaled by 255 and 64: a volume of 1 becomes 255
    // and an attenuation of 1 becomes 64.
    MSG_WriteByte(&sv.signon, COM_FloatToInt(vol * 255.0f));
    MSG_WriteByte(&sv.signon, COM_FloatToInt(attenuation * 64.0f));
}

// A channel outside 0..7 is the game's own bug: fatal, as for the volume
// and the attenuation.
int SoundChannel(const char* builtin, int k)
{
    int ch = ArgToInt(k);
    if (ch < 0 || ch > 7)
        Sys_Error("%s: channel = %i", builtin, ch);
    return ch;
}

void PF_sound()
{
    edict_t* e = ArgEdict(0);
    const char* sample = ArgString(2);
    // The program's volume of 0 to 1 is scaled to 0 to 255 and cut, so 0.5 becomes 127. The range
    // test below works on the scaled integer.
    int vol = COM_FloatToInt(ArgFloat(3) * 255.0f);
    float attenuation = ArgFloat(4);
    if (vol < 0 || vol > 255)
        Sys_Error("%s: volume = %i", "PF_sound", vol);
    if (attenuation < 0 || attenuation > 4)
        Sys_Error("%s: attenuation = %f", "PF_sound", attenuation);
    int ch = SoundChannel("PF_sound", 1);
    SV_StartSound(e, ch, sample, vol, attenuation);
}

void PF_StopSound()
{
    edict_t* e = ArgEdict(0);
    SV_StopSound(e, SoundChannel("PF_StopSound", 1));
}

void PF_UpdateSoundPos()
{
    edict_t* e = ArgEdict(0);
    SV_UpdateSoundPos(e, SoundChannel("PF_UpdateSoundPos", 1));
}

// ---- precaching ----------------------------------------------------------------------------------

enum class Precache { sound, model, puzzle };

void PrecacheEntry(Precache kind)
{
    const char* name = kind == Precache::sound   ? "PF_precache_sound"
                       : kind == Precache::model ? "PF_precache_model"
                                                 : "PF_precache_puzzle_model";
    // Precaching is limited to the time the server is loading, unless ignore_precache lifts that.
    if (sv.state != ss_loading && !ignore_precache)
        PR_RunError("%s: Precache can only be done in spawn functions", name);
    // Set before the list is searched, so both exits of the loop return the name. For a puzzle
    // piece this is the short name as passed, not the full path built below.
    ReturnInt(ArgInt(0));
    const char* s = ArgString(0);
    // Rejects an empty name and one that starts with a space or control character. The unsigned
    // cast keeps characters from 128 up from counting as negative.
    if (static_cast<unsigned char>(s[0]) <= ' ')
        PR_RunError("Bad string");
    if (kind == Precache::puzzle)
        s = va("models/puzzle/%s.mdl", s);
    const bool sound = kind == Precache::sound;
    char(*list)[64] = sound ? sv.sound_precache : sv.model_precache;
    const int limit = sound && sv_protocol <= PROTOCOL_OLD ? 256 : 512;
    for (int i = 1; i < limit; i++) {
        // A name already listed keeps its slot and is not loaded again, so precaching the same
        // file repeatedly is harmless.
        if (!std::strcmp(list[i], s))
            return;
        // Slots are taken in order from 1, so the first empty one marks the end of the list and
        // the name cannot appear beyond it.
        if (!list[i][0]) {
            x_strlcpy(list[i], s, sizeof(list[i]));
            // sv.models runs parallel to model_precache: the model has to be stored under the same
            // index as its name, because SetModelEntry uses one index for both.
            if (!sound)
                sv.models[i] = Mod_ForName(list[i], 1);
            return;
        }
    }
    PR_RunError("%s: overflow", name);
}

void PF_precache_sound() { PrecacheEntry(Precache::sound); }
void PF_precache_model() { PrecacheEntry(Precache::model); }
void PF_precache_puzzle_model() { PrecacheEntry(Precache::puzzle); }

// ---- level and client builtins ----------------------------------------------------------------

void PF_makestatic()
{
    edict_t* e = ArgEdict(0);
    sizebuf_t* sb = &sv.signon;
    MSG_WriteByte(sb, svc_spawnstatic);
    MSG_WriteShort(sb, SV_ModelIndex(PR_GetString(e->v.model)));
    MSG_WriteByte(sb, COM_FloatToInt(e->v.frame));
    MSG_WriteByte(sb, COM_FloatToInt(e->v.colormap));
    MSG_WriteByte(sb, COM_FloatToInt(e->v.skin));
    // Fractions are scaled to fit a byte: a scale of 0.5 is sent as 50, and an abslight of 0.5 as
    // 127.
    MSG_WriteByte(sb, COM_FloatToInt(e->v.scale * 100.0));
    MSG_WriteByte(sb, COM_FloatToInt(e->v.drawflags));
    MSG_WriteByte(sb, COM_FloatToInt(e->v.abslight * 255.0));
    // Origin and angle alternate axis by axis, so the message holds x, pitch, y, yaw, z, roll and
    // not two whole vectors.
    for (int i = 0; i < 3; i++) {
        MSG_WriteCoord(sb, e->v.origin[i]);
        MSG_WriteAngle(sb, e->v.angles[i]);
    }
    ED_Free(e);
}

void PF_setspawnparms()
{
    client_t* c = ClientOf(ArgEdict(0));
    if (!c)
        PR_RunError("Entity is not a client");
    const int first = PR_GlobalWord(GlobalVar::spawn_parm1);
    // Copies the client's saved values into the program's globals. It relies on the sixteen
    // spawn_parm globals lying next to each other, starting at spawn_parm1.
    for (int i = 0; i < 16; i++)
        pr_globals[first + i].f = c->spawn_parms[i];
}

// A level name goes into console text: a control byte, a quote or a ';'
// would let a map's entity text run commands of its own.
bool SafeCommandWord(const char* s)
{
    for (; *s; s++)
        if (static_cast<unsigned char>(*s) < 32 || *s == '"' || *s == ';')
            return false;
    return true;
}

void PF_changelevel()
{
    // Several triggers can ask for a level change before it happens; the first accepted request
    // counts and the rest are dropped.
    if (svs.changelevel_issued)
        return;
    const char* map = ArgString(0);
    const char* spot = ArgString(1);
    if (!SafeCommandWord(map) || !SafeCommandWord(spot)) {
        CON_Printf(CON_NORMAL, "changelevel: refused a map or spot name holding a control character, '\"' or ';'\n");
        return;
    }
    // Set only after the names have passed, so a refused request does not block a later valid one.
    svs.changelevel_issued = 1;
    const int flags = COM_FloatToInt(PR_GlobalFloat(GlobalVar::serverflags));
    // Either of the bits 0x10 and 0x20 in serverflags selects changelevel; with both clear the
    // command is changelevel2.
    Cbuf_AddText(va((flags & 0x30) ? "changelevel %s %s\n" : "changelevel2 %s %s\n", map, spot));
}

// Maps the program's first argument to a buffer: 0 the datagram, 1 the message of the client in
// msg_target, 2 the reliable datagram, 3 the signon data. For 1 the program has to set msg_target
// beforehand, and a target that is no client is an error.
sizebuf_t* WriteDest()
{
    switch (ArgToInt(0)) {
    case 0:
        return &sv.datagram;
    case 1: {
        client_t* c = ClientOf(PROG_TO_EDICT(PR_GlobalInt(GlobalVar::msg_target)));
        if (!c)
            PR_RunError("%s: not a client", "WriteDest");
        return &c->message;
    }
    case 2:
        return &sv.reliable_datagram;
    case 3:
        return &sv.signon;
    default:
        PR_RunError("%s: bad destination", "WriteDest");
    }
}

void PF_plaque_draw()
{
    int i = ArgToInt(1);
    if (i < 0)
        PR_RunError("%s: index(%d) < 1", "PF_plaque_draw", i);
    if (i > pr_string_count)
        PR_RunError("%s: index(%d) >= pr_string_count(%d)", "PF_plaque_draw", i, pr_string_count);
    sizebuf_t* sb = WriteDest();
    MSG_WriteByte(sb, svc_plaque);
    MSG_WriteShort(sb, i);
}

void PF_starteffect() { SV_ParseEffect(&sv.reliable_datagram); }

// Passes on the second argument; the first is not read.
void PF_endeffect() { SV_EndEffect(ArgToInt(1)); }

// These builtins each append one value, parm1, to the buffer chosen by parm0. A program builds a
// whole message from several calls, so it must use the same destination throughout and keep to the
// order the reader expects.
void PF_WriteByte() { MSG_WriteByte(WriteDest(), ArgToInt(1)); }
void PF_WriteChar() { MSG_WriteChar(WriteDest(), ArgToInt(1)); }
void PF_WriteShort() { MSG_WriteShort(WriteDest(), ArgToInt(1)); }
void PF_WriteLong() { MSG_WriteLong(WriteDest(), ArgToInt(1)); }
void PF_WriteCoord() { MSG_WriteCoord(WriteDest(), ArgFloat(1)); }
void PF_WriteAngle() { MSG_WriteAngle(WriteDest(), ArgFloat(1)); }

void PF_WriteString()
{
    sizebuf_t* sb = WriteDest();
    MSG_WriteString(sb, ArgString(1));
}

void PF_WriteEntity()
{
    sizebuf_t* sb = WriteDest();
    // Entities travel as their number, which means the same on both sides, and not as the
    // program's internal reference.
    MSG_WriteShort(sb, NUM_FOR_EDICT(ArgEdict(1)));
}

} // namespace

// ---- shared with the monster step ------------------------------------------------------------

void PF_changeyaw()
{
    edict_t* e = Self();
    float current = anglemod(e->v.angles[1]);
    float ideal = e->v.ideal_yaw;
    float speed = e->v.yaw_speed;
    if (current == ideal) {
        ReturnFloat(0);
        return;
    }
    // Brings the difference into the half turn on either side. A single correction is enough only
    // while ideal_yaw lies in the same 0 to 360 range as current.
    float move = ideal - current;
    if (current < ideal) {
        if (move >= 180)
            move -= 360;
    } else if (move <= -180) {
        move += 360;
    }
    // Returned before the speed limit is applied, so the caller learns how far it still had to
    // turn and not how far it turned in this step.
    ReturnFloat(move);
    if (move > 0) {
        if (move > speed)
            move = speed;
    } else if (move < -speed) {
        move = -speed;
    }
    e->v.angles[1] = anglemod(current + move);
}

// Publishes a trace to the program's globals, with yes or no values as 1 or 0 since the program
// works in floats. There is a single set of these globals, so the program must read them before
// the next trace replaces them.
void PR_SetTraceGlobals(const trace_t& trace)
{
    PR_GlobalFloat(GlobalVar::trace_allsolid) = trace.allsolid ? 1.0f : 0.0f;
    PR_GlobalFloat(GlobalVar::trace_startsolid) = trace.startsolid ? 1.0f : 0.0f;
    PR_GlobalFloat(GlobalVar::trace_fraction) = trace.fraction;
    VectorCopy(trace.endpos, PR_GlobalVector(GlobalVar::trace_endpos));
    VectorCopy(trace.plane.normal, PR_GlobalVector(GlobalVar::trace_plane_normal));
    PR_GlobalFloat(GlobalVar::trace_plane_dist) = trace.plane.dist;
    // With no entity hit the reference is 0, so the program always finds a defined value here and
    // not one left from an earlier trace.
    PR_GlobalInt(GlobalVar::trace_ent) = trace.ent ? EDICT_TO_PROG(trace.ent) : 0;
    PR_GlobalFloat(GlobalVar::trace_inopen) = trace.inopen ? 1.0f : 0.0f;
    PR_GlobalFloat(GlobalVar::trace_inwater) = trace.inwater ? 1.0f : 0.0f;
}

// ---- the table --------------------------------------------------------------------------------

const builtin_t pr_builtin[PR_MAX_BUILTINS] = {
    PF_Fixme,           PF_makevectors,       PF_setorigin,        PF_setmodel,
    PF_setsize,         PF_lightstylestatic,  PF_break,            PF_random,
    PF_sound,           PF_normalize,         PF_error,            PF_objerror,
    PF_vlen,            PF_vectoyaw,          PF_Spawn,            PF_Remove,
    PF_traceline,       PF_checkclient,       PF_Find,             PF_precache_sound,
    PF_precache_model,  PF_stuffcmd,          PF_findradius,       PF_bprint,
    PF_sprint,          PF_dprint,            PF_ftos,             PF_vtos,
    PF_coredump,        PF_traceon,           PF_traceoff,         PF_eprint,
    PF_walkmove,        PF_tracearea,         PF_droptofloor,      PF_lightstyle,
    PF_rint,            PF_floor,             PF_ceil,             PF_Fixme,
    PF_checkbottom,     PF_pointcontents,     PF_particle2,        PF_fabs,
    PF_aim,             PF_cvar,              PF_localcmd,         PF_nextent,
    PF_particle,        PF_changeyaw,         PF_vhlen,            PF_vectoangles,
    PF_WriteByte,       PF_WriteChar,         PF_WriteShort,       PF_WriteLong,
    PF_WriteCoord,      PF_WriteAngle,        PF_WriteString,      PF_WriteEntity,
    PF_dprintf,         PF_Cos,               PF_Sin,              PF_AdvanceFrame,
    PF_dprintv,         PF_RewindFrame,       PF_setclass,         SV_MoveToGoal,
    PF_precache_file,   PF_makestatic,        PF_changelevel,      PF_lightstylevalue,
    PF_cvar_set,        PF_centerprint,       PF_ambientsound,     PF_precache_model,
    PF_precache_sound,  PF_precache_file,     PF_setspawnparms,    PF_plaque_draw,
    PF_rain_go,         PF_particleexplosion, PF_movestep,         PF_advanceweaponframe,
    PF_sqrt,            PF_particle3,         PF_particle4,        PF_setpuzzlemodel,
    PF_starteffect,     PF_endeffect,         PF_precache_puzzle_model, PF_concatv,
    PF_GetString,       PF_SpawnTemp,         PF_v_factor,         PF_v_factorrange,
    PF_precache_sound,  PF_precache_model,    PF_precache_file,    PF_matchAngleToSlope,
    PF_updateInfoPlaque, PF_precache_sound,   PF_precache_model,   PF_precache_file,
    PF_doWhiteFlash,    PF_UpdateSoundPos,    PF_StopSound,        PF_Fixme,
    PF_Fixme,           PF_Fixme,             PF_Fixme,            PF_Fixme,
    PF_Fixme,           PF_Fixme,
};
