// Persistent effects: the level's table of effects the clients run by
// themselves, their messages, and their block in the level save files.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "core/common.h"
#include "core/errors.h"
#include "core/msg_io.h"
#include "core/print.h"
#include "progs/pr_exec.h"
#include "server/server.h"

namespace {

// The groups of types that share arguments, payload and save record.
enum Group { G_NONE, G_1, G_2, G_3, G_MOVING, G_POINT, G_38, G_39, G_40, G_43, G_44, G_55 };

Group GroupOf(int type)
{
    switch (type) {
    case 1: return G_1;
    case 2: return G_2;
    case 3: return G_3;
    case 4: case 20: case 21: case 22: case 23: case 26: case 27: case 35: case 37:
    case 42: case 46: case 59: case 60: case 62:
        return G_MOVING;
    case 38: return G_38;
    case 39: return G_39;
    case 40: case 41: return G_40;
    case 43: return G_43;
    case 44: return G_44;
    case 55: return G_55;
    default:
        return type >= 1 && type <= 62 ? G_POINT : G_NONE;
    }
}

// Moving types that carry W11 (and W10 := 0.05) instead of W10 as argument.
bool CarriesW11(int type)
{
    return type == 42 || type == 46 || type == 59 || type == 60 || type == 62;
}

// An argument of starteffect and the words it fills.
enum ArgKind : char { A_VEC = 'v', A_FLOAT = 'f', A_INT = 'i', A_BYTE = 'b' };
struct Arg {
    ArgKind kind;
    int word;
    int word2;  // a vector's second copy (types 40, 41), else -1
};

// What goes on the wire: coord, angle, float, short, byte.
struct Wire {
    char enc;  // 'c', 'a', 'f', 's', 'b'
    int word;
};

// One field of the save record: 'f' float, 'd' integer, 'u' a byte read whole.
struct Field {
    char fmt;
    int word;
};

struct Layout {
    std::vector<Arg> args;
    std::vector<Wire> wire;
    std::vector<Field> save;
    bool line_end;  // the record ends with a line end, else with a blank
    int expire;     // seconds after creation; 0 never
    int ref;        // reference word of culling; -1 never culled
    float distance;
};

std::vector<Wire> Coords(std::initializer_list<int> words, char enc = 'c')
{
    std::vector<Wire> w;
    for (int n : words)
        w.push_back({enc, n});
    return w;
}

std::vector<Wire> Join(std::initializer_list<std::vector<Wire>> parts)
{
    std::vector<Wire> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

std::vector<Field> Floats(int from, int to)
{
    std::vector<Field> f;
    for (int n = from; n <= to; n++)
        f.push_back({'f', n});
    return f;
}

std::vector<Field> JoinF(std::initializer_list<std::vector<Field>> parts)
{
    std::vector<Field> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

const Layout& LayoutOf(Group g)
{
    static const Layout layouts[] = {
        {},  // G_NONE
        // G_1
        {{{A_VEC, 8, -1}, {A_VEC, 11, -1}, {A_VEC, 2, -1}, {A_VEC, 5, -1}, {A_INT, 16, -1}, {A_INT, 17, -1},
          {A_FLOAT, 15, -1}},
         Join({Coords({8, 9, 10, 11, 12, 13, 2, 3, 4, 5, 6, 7}), {{'s', 16}, {'s', 17}, {'f', 15}}}),
         JoinF({Floats(8, 13), Floats(2, 7), {{'d', 16}, {'d', 17}, {'f', 15}}}),
         true, 0, -1, 0},
        // G_2
        {{{A_VEC, 2, -1}, {A_VEC, 5, -1}, {A_VEC, 8, -1}, {A_INT, 20, -1}, {A_INT, 21, -1}},
         Join({Coords({2, 3, 4}), Coords({5, 6, 7}, 'a'), Coords({8, 9, 10}), {{'s', 20}, {'b', 21}}}),
         JoinF({Floats(2, 10), {{'d', 20}, {'d', 21}}}),
         true, 0, -1, 0},
        // G_3
        {{{A_VEC, 2, -1}, {A_FLOAT, 5, -1}}, Join({Coords({2, 3, 4}), {{'f', 5}}}), Floats(2, 5), true, 0, 2, 700},
        // G_MOVING (W10 or W11 as the float argument: see CarriesW11)
        {{{A_VEC, 2, -1}, {A_VEC, 5, -1}, {A_FLOAT, 10, -1}},
         Join({Coords({2, 3, 4}), Coords({5, 6, 7, 10}, 'f')}), Floats(2, 7), true, 1, 2, 250},
        // G_POINT (type 18 never expires and is never culled)
        {{{A_VEC, 2, -1}}, Coords({2, 3, 4}), Floats(2, 4), true, 1, 2, 250},
        // G_38
        {{{A_VEC, 18, -1}}, Coords({18, 19, 20}), Floats(18, 20), true, 1, 18, 350},
        // G_39 (W21..W23 and W71 follow W20 in the file as an optional tail)
        {{{A_VEC, 18, -1}, {A_VEC, 21, -1}, {A_FLOAT, 71, -1}},
         Join({Coords({18, 19, 20}), Coords({21, 22, 23, 71}, 'f')}), Floats(18, 20), true, 1, 18, 350},
        // G_40
        {{{A_VEC, 5, -1}, {A_VEC, 11, 8}, {A_VEC, 2, -1}},
         Join({Coords({5, 6, 7}), Coords({11, 12, 13, 2, 3, 4, 8, 9, 10}, 'f')}),
         JoinF({Floats(5, 7), Floats(11, 13), Floats(2, 4), Floats(8, 10)}), false, 10, 5, 600},
        // G_43
        {{{A_VEC, 8, -1}, {A_VEC, 11, -1}, {A_INT, 19, -1}, {A_VEC, 5, -1}, {A_INT, 17, -1}},
         Join({Coords({8, 9, 10, 11, 12, 13}), {{'b', 19}}, Coords({5, 6, 7}), {{'b', 17}}}),
         JoinF({Floats(8, 13), {{'d', 19}}, Floats(5, 7), {{'d', 17}}}), false, 0, -1, 0},
        // G_44
        {{{A_VEC, 2, -1}, {A_INT, 20, -1}, {A_FLOAT, 21, -1}},
         Join({Coords({2, 3, 4}), {{'s', 20}, {'f', 21}}}), JoinF({Floats(2, 4), {{'d', 20}, {'f', 21}}}),
         true, 0, -1, 0},
        // G_55
        {{{A_VEC, 75, -1}, {A_BYTE, 78, -1}, {A_VEC, 79, -1}, {A_BYTE, 82, -1}},
         Join({Coords({75, 76, 77}), {{'b', 78}}, Coords({79, 80, 81}), {{'b', 82}}}),
         JoinF({Floats(75, 77), {{'u', 78}}, Floats(79, 81), {{'u', 82}}}), false, 3, 75, 600},
    };
    return layouts[g];
}

eval_t& Parm(int n) { return pr_globals[PR_GlobalWord(GlobalVar::parm0) + 3 * n]; }

// An unsigned conversion defined for every float: NaN and negative values
// give 0, values beyond 32 bits the largest.
uint32_t FloatToUnsigned(float v)
{
    if (!(v > 0))
        return 0;
    if (v >= 4294967296.0f)
        return 0xFFFFFFFFu;
    return static_cast<uint32_t>(v);
}

bool Expired(const effect_t& e) { return e.f(1) != 0 && static_cast<double>(e.f(1)) <= sv.time; }

void WriteEffect(sizebuf_t* sb, int slot, const effect_t& e, const Layout& l)
{
    MSG_WriteByte(sb, svc_start_effect);
    MSG_WriteByte(sb, slot);
    MSG_WriteByte(sb, e.i(0));
    for (const Wire& w : l.wire) {
        switch (w.enc) {
        case 'c': MSG_WriteCoord(sb, e.f(w.word)); break;
        case 'a': MSG_WriteAngle(sb, e.f(w.word)); break;
        case 'f': MSG_WriteFloat(sb, e.f(w.word)); break;
        case 's': MSG_WriteShort(sb, e.i(w.word)); break;
        default: MSG_WriteByte(sb, e.i(w.word) & 0xFF); break;
        }
    }
    if (GroupOf(e.i(0)) == G_MOVING && sv_protocol > PROTOCOL_OLD)
        MSG_WriteFloat(sb, e.f(11));
}

// Reads one number of the format from the file; a missing one (a truncated
// or garbled file) ends the load.
void ReadNumber(FILE* f, char fmt, effect_t& e, int word)
{
    int got = 0;
    if (fmt == 'f') {
        float v = 0;
        got = std::fscanf(f, "%f", &v);
        e.setf(word, v);
    } else if (fmt == 'u') {
        unsigned v = 0;
        got = std::fscanf(f, "%u", &v);
        e.words[word] = v;
    } else {
        int v = 0;
        got = std::fscanf(f, "%d", &v);
        e.seti(word, v);
    }
    if (got != 1)
        Host_Error("%s: bad effect record", "SV_LoadEffects");
}

// After the last field of a record: true when more numbers follow on the same
// line. A line end is consumed with every line end after it.
bool MoreOnLine(FILE* f)
{
    int c = std::fgetc(f);
    if (c == EOF)
        return false;
    if (c != '\r' && c != '\n')
        return true;
    while (c == '\r' || c == '\n')
        c = std::fgetc(f);
    if (c != EOF)
        std::ungetc(c, f);
    return false;
}

} // namespace

void SV_ParseEffect(sizebuf_t* sb)
{
    const int type = static_cast<int>(FloatToUnsigned(Parm(0).f) & 0xFF);

    int slot = 0;
    while (slot < MAX_SV_EFFECTS && sv.effects[slot].i(0) && !Expired(sv.effects[slot]))
        slot++;
    if (slot == MAX_SV_EFFECTS)
        PR_RunError("MAX_EFFECTS reached");

    effect_t& e = sv.effects[slot];
    std::memset(&e, 0, sizeof(e));
    e.seti(0, type);
    PR_GlobalFloat(GlobalVar::return_value) = static_cast<float>(slot);

    const Group g = GroupOf(type);
    if (g == G_NONE)
        PR_RunError("%s: bad type", "SV_ParseEffect");
    const Layout& l = LayoutOf(g);
    int n = 1;
    for (const Arg& a : l.args) {
        const float* v = &Parm(n++).f;
        int word = a.word;
        if (g == G_MOVING && word == 10 && CarriesW11(type))
            word = 11;
        switch (a.kind) {
        case A_VEC:
            for (int k = 0; k < 3; k++) {
                e.setf(word + k, v[k]);
                if (a.word2 >= 0)
                    e.setf(a.word2 + k, v[k]);
            }
            break;
        case A_FLOAT: e.setf(word, v[0]); break;
        case A_INT: e.seti(word, COM_FloatToInt(v[0])); break;
        case A_BYTE: e.seti(word, static_cast<int32_t>(FloatToUnsigned(v[0]) & 0xFF)); break;
        }
    }
    if (g == G_MOVING && CarriesW11(type))
        e.setf(10, 0.05f);
    if (l.expire && type != 18)
        e.setf(1, static_cast<float>(sv.time + l.expire));

    SV_SendEffect(sb, slot);
}

void SV_SendEffect(sizebuf_t* sb, int slot)
{
    const effect_t& e = sv.effects[slot];
    const int type = e.i(0);
    const Group g = GroupOf(type);
    if (g == G_NONE)
        PR_RunError("%s: bad type", "SV_SendEffect");
    const Layout& l = LayoutOf(g);

    const bool culled = sb == &sv.reliable_datagram && sv_ce_scale.value > 0 && l.ref >= 0 && type != 18;
    if (!culled) {
        WriteEffect(sb, slot, e, l);
        return;
    }

    uint8_t data[128];
    sizebuf_t msg;
    SZ_Init(&msg, data, sizeof(data));
    WriteEffect(&msg, slot, e, l);

    const float r = sv_ce_scale.value * l.distance;
    for (int i = 0; i < svs.maxclients; i++) {
        client_t* c = &svs.clients[i];
        // Only spawned clients: the others get every live effect when they
        // spawn, and nothing empties their datagram before that.
        if (!c->active || !c->spawned || !c->edict)
            continue;
        float d2 = 0;
        for (int k = 0; k < 3; k++) {
            const float d = c->edict->v.origin[k] - e.f(l.ref + k);
            d2 += d * d;
        }
        if (d2 > r * r)
            continue;
        if (sv_ce_max_size.value > 0 && static_cast<float>(c->datagram.cursize) > sv_ce_max_size.value)
            continue;
        if (c->datagram.cursize + msg.cursize > c->datagram.maxsize)
            continue;
        SZ_Write(&c->datagram, msg.data, msg.cursize);
    }
}

void SV_UpdateEffects(sizebuf_t* sb)
{
    for (int slot = 0; slot < MAX_SV_EFFECTS; slot++)
        if (sv.effects[slot].i(0))
            SV_SendEffect(sb, slot);
}

void SV_EndEffect(int slot)
{
    if (slot < 0 || slot >= MAX_SV_EFFECTS)
        PR_RunError("%s: bad slot %d", "SV_EndEffect", slot);
    effect_t& e = sv.effects[slot];
    if (!e.i(0))
        return;
    e.seti(0, 0);
    MSG_WriteByte(&sv.reliable_datagram, svc_end_effect);
    MSG_WriteByte(&sv.reliable_datagram, slot);
}

void SV_SaveEffects(FILE* f)
{
    int count = 0;
    for (const effect_t& e : sv.effects)
        if (e.i(0))
            count++;
    std::fprintf(f, "Effects: %d\n", count);

    for (int slot = 0; slot < MAX_SV_EFFECTS; slot++) {
        const effect_t& e = sv.effects[slot];
        const int type = e.i(0);
        if (!type)
            continue;
        const Group g = GroupOf(type);
        if (g == G_NONE)
            PR_RunError("%s: bad type", "SV_SaveEffects");
        const Layout& l = LayoutOf(g);
        std::fprintf(f, "Effect: %d %d %f: ", slot, type, static_cast<double>(e.f(1)));

        std::vector<Field> fields = l.save;
        if (g == G_MOVING) {
            fields.push_back({'f', 10});
            if (sv_protocol > PROTOCOL_OLD)
                fields.push_back({'f', 11});
        } else if (g == G_39) {
            for (int w : {21, 22, 23, 71})
                fields.push_back({'f', w});
        }
        for (size_t k = 0; k < fields.size(); k++) {
            const Field& fd = fields[k];
            const char* end = k + 1 == fields.size() && l.line_end ? "\n" : " ";
            if (fd.fmt == 'f')
                std::fprintf(f, "%f%s", static_cast<double>(e.f(fd.word)), end);
            else if (fd.fmt == 'u')
                std::fprintf(f, "%d%s", e.i(fd.word) & 0xFF, end);
            else
                std::fprintf(f, "%d%s", e.i(fd.word), end);
        }
    }
}

void SV_LoadEffects(FILE* f)
{
    std::memset(sv.effects, 0, sizeof(sv.effects));
    int count = 0;
    if (std::fscanf(f, " Effects: %d", &count) != 1)
        Host_Error("%s: bad effects block", "SV_LoadEffects");

    for (int n = 0; n < count; n++) {
        int slot = 0;
        effect_t e{};
        float expire = 0;
        int type = 0;
        if (std::fscanf(f, " Effect: %d", &slot) != 1 || std::fscanf(f, "%d %f:", &type, &expire) != 2)
            Host_Error("%s: bad effect record", "SV_LoadEffects");
        e.seti(0, type);
        e.setf(1, expire);
        const Group g = GroupOf(type);
        if (g == G_NONE)
            PR_RunError("%s: bad type", "SV_LoadEffects");
        for (const Field& fd : LayoutOf(g).save)
            ReadNumber(f, fd.fmt, e, fd.word);
        if (g == G_MOVING) {
            ReadNumber(f, 'f', e, 10);
            if (MoreOnLine(f))
                ReadNumber(f, 'f', e, 11);
        } else if (g == G_39) {
            // Files of older versions end the record after W20.
            if (MoreOnLine(f))
                for (int w : {21, 22, 23, 71})
                    ReadNumber(f, 'f', e, w);
        }
        if (slot < 0 || slot >= MAX_SV_EFFECTS) {
            CON_Printf(CON_DEVELOPER, "%s: effect slot %d ignored\n", "SV_LoadEffects", slot);
            continue;
        }
        sv.effects[slot] = e;
    }
}
