#include "progs/pr_exec.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/host.h"
#include "core/seismfs.h"
#include "core/strlcpy.h"
#include "core/sys_unix.h"
#include "progs/pr_edict.h"
#include "progs/pr_strng.h"

pr_frame_t pr_stack[MAX_STACK_DEPTH];
int pr_depth;
int32_t localstack[LOCALSTACK_SIZE];
int localstack_used;
function_t* pr_xfunction;
int pr_xstatement;
int pr_trace;
int pr_argc;
builtin_t* pr_builtins;
int pr_numbuiltins;

void PR_ResetExecution()
{
    pr_depth = 0;
    localstack_used = 0;
    pr_xfunction = nullptr;
    pr_xstatement = 0;
    pr_trace = 0;
}

// ---------------------------------------------------------------------------
// Reports

void PR_TraceStatement(const statement_t* s)
{
    if (s->op < OP_COUNT) {
        const char* name = pr_opnames[s->op];
        CON_Printf(CON_NORMAL, "%s ", name);
        for (int i = static_cast<int>(std::strlen(name)); i < 10; i++)
            CON_Printf(CON_NORMAL, " ");
    }
    const int a = static_cast<int16_t>(s->a), b = static_cast<int16_t>(s->b),
              c = static_cast<int16_t>(s->c);
    if (s->op == OP_IF || s->op == OP_IFNOT) {
        CON_Printf(CON_NORMAL, "%sbranch %i", PR_GlobalString(a), b);
    } else if (s->op == OP_GOTO) {
        CON_Printf(CON_NORMAL, "branch %i", a);
    } else if (s->op >= OP_STORE_F && s->op <= OP_STORE_FNC) {
        CON_Printf(CON_NORMAL, "%s", PR_GlobalString(a));
        CON_Printf(CON_NORMAL, "%s", PR_GlobalStringNoContents(b));
    } else {
        if (a)
            CON_Printf(CON_NORMAL, "%s", PR_GlobalString(a));
        if (b)
            CON_Printf(CON_NORMAL, "%s", PR_GlobalString(b));
        if (c)
            CON_Printf(CON_NORMAL, "%s", PR_GlobalStringNoContents(c));
    }
    CON_Printf(CON_NORMAL, "\n");
}

static void PR_PrintFunction(const function_t* f)
{
    if (!f)
        CON_Printf(CON_NORMAL, "<NO FUNCTION>\n");
    else
        CON_Printf(CON_NORMAL, "%12s : %s\n", PR_GetString(f->file), PR_GetString(f->name));
}

void PR_PrintCallStack()
{
    if (pr_depth <= 0) {
        CON_Printf(CON_NORMAL, "<NO STACK>\n");
        return;
    }
    PR_PrintFunction(pr_xfunction);
    for (int i = std::min(pr_depth, MAX_STACK_DEPTH) - 1; i >= 0; i--)
        PR_PrintFunction(pr_stack[i].function);
}

void PR_RunError(const char* fmt, ...)
{
    char msg[1024];
    va_list ap;
    va_start(ap, fmt);
    x_vsnprintf(msg, sizeof(msg), fmt, ap);
    va_end(ap);

    if (progs && pr_xstatement >= 0 && pr_xstatement < progs->statements_count)
        PR_TraceStatement(&pr_statements[pr_xstatement]);
    PR_PrintCallStack();
    CON_Printf(CON_NORMAL, "%s\n", msg);

    pr_depth = 0;
    localstack_used = 0;
    Host_Error("Program error");
}

// ---------------------------------------------------------------------------
// Calls

// Pushes the caller, saves the callee's words and copies its parameters in;
// returns the first statement to run.
static int EnterFunction(function_t* f)
{
    pr_stack[pr_depth].statement = pr_xstatement;
    pr_stack[pr_depth].function = pr_xfunction;
    pr_depth++;
    if (pr_depth >= MAX_STACK_DEPTH)
        PR_RunError("stack overflow");

    const int count = f->local_count;
    if (localstack_used + count > LOCALSTACK_SIZE)
        PR_RunError("%s: locals stack overflow", "EnterFunction");
    eval_t* g = pr_globals;
    std::memcpy(&localstack[localstack_used], &g[f->parm_start], 4 * static_cast<size_t>(count));
    localstack_used += count;

    int o = f->parm_start;
    for (int i = 0; i < f->parm_count; i++)
        for (int j = 0; j < f->parm_size[i]; j++)
            g[o++] = g[4 + 3 * i + j];

    pr_xfunction = f;
    return f->first_statement;
}

// Restores the caller; returns the index of the calling statement.
static int LeaveFunction()
{
    if (pr_depth <= 0)
        Sys_Error("prog stack underflow");

    const int count = pr_xfunction->local_count;
    localstack_used -= count;
    if (localstack_used < 0)
        PR_RunError("%s: locals stack underflow", "LeaveFunction");
    std::memcpy(&pr_globals[pr_xfunction->parm_start], &localstack[localstack_used],
                4 * static_cast<size_t>(count));

    pr_depth--;
    pr_xfunction = pr_stack[pr_depth].function;
    return pr_stack[pr_depth].statement;
}

static builtin_t PR_Builtin(const function_t* f)
{
    int64_t n = -static_cast<int64_t>(f->first_statement);
    if (n >= pr_numbuiltins || !pr_builtins || !pr_builtins[n])
        PR_RunError("Bad builtin call number");
    return pr_builtins[n];
}

// ---------------------------------------------------------------------------
// The statement loop

static constexpr double PR_FRAME_TIME = 0.066667;
static constexpr double RAND_SCALE = 1.0 / 2147483647.0;

// One random value for the random opcodes: the platform generator's next
// number scaled into 0..1 in double precision.
static inline double PR_Random() { return static_cast<double>(std::rand()); }

void PR_ExecuteProgram(int fnum)
{
    if (!progs || fnum <= 0 || fnum >= progs->functions_count)
        Host_Error("%s: NULL function", "PR_ExecuteProgram");

    const int exitdepth = pr_depth;
    pr_trace = 0;
    int budget = PR_STATEMENT_BUDGET;
    float switch_value = 0;
    int switch_kind = -1;

    eval_t* const g = pr_globals;
    statement_t* const statements = pr_statements;
    const int entity_fields = progs->entity_fields;
    const uint32_t edict_size = static_cast<uint32_t>(pr_edict_size);
    const uint32_t area_bytes = static_cast<uint32_t>(pr_edict_area_slots) * edict_size;
    uint8_t* const area = pr_edict_area;
    const int32_t fields_end = PR_EDICT_HEADER + 4 * entity_fields;  // inside one edict
    const int w_this = PR_GlobalWord(GlobalVar::this_ent);
    const int w_time = PR_GlobalWord(GlobalVar::time);
    const int w_cycle_wrap = PR_GlobalWord(GlobalVar::cycle_wrap);

    function_t* f = &pr_functions[fnum];
    if (f->first_statement < 0) {
        // A builtin named as a think or touch: run it as a call without arguments.
        builtin_t fn = PR_Builtin(f);
        pr_argc = 0;
        fn();
        return;
    }

    // Statements counted since the profile counter of pr_xfunction was last
    // brought up to date: budget_mark - budget.
    int budget_mark = budget;
    // Statements run through the slow path while tracing (budget <= slow_limit).
    int slow_limit = 0;
    statement_t* st = nullptr;

    auto sync = [&] {
        pr_xstatement = static_cast<int>(st - statements);
        if (pr_xfunction)
            pr_xfunction->profile += budget_mark - budget;
        budget_mark = budget;
    };
#define RUNERROR(...)             \
    do {                          \
        sync();                   \
        PR_RunError(__VA_ARGS__); \
    } while (0)

    auto entity = [&](int32_t x) -> uint8_t* {
        if (static_cast<uint32_t>(x) >= area_bytes || static_cast<uint32_t>(x) % edict_size)
            RUNERROR("bad entity %d", x);
        return area + x;
    };
    // Word w (w .. w + n - 1) of the fields of entity x.
    auto field = [&](int32_t x, int32_t w, int n) -> eval_t* {
        uint8_t* e = entity(x);
        if (w < 0 || w > entity_fields - n)
            RUNERROR("bad field %d", w);
        return reinterpret_cast<eval_t*>(e + PR_EDICT_HEADER) + w;
    };
    // n words at pointer p, which must lie inside one edict's fields.
    auto pointer = [&](int32_t p, int n) -> eval_t* {
        uint32_t u = static_cast<uint32_t>(p);
        uint32_t r = u % edict_size;
        if (u >= area_bytes || (u & 3) || r < static_cast<uint32_t>(PR_EDICT_HEADER) ||
            r + 4 * n > static_cast<uint32_t>(fields_end))
            RUNERROR("bad pointer %d", p);
        return reinterpret_cast<eval_t*>(area + u);
    };
    auto array_word = [&](const statement_t* s, int n) -> eval_t* {
        int i = COM_FloatToInt(g[s->b].f);
        int bound = g[s->a - 1].i;
        int64_t at = s->a + static_cast<int64_t>(n) * i;
        if (i < 0 || i > bound || at + n > progs->globals_count)
            RUNERROR("array index out of bounds: %d", i);
        return &g[at];
    };
    auto this_fields = [&]() -> edict_fields_t* {
        return &reinterpret_cast<edict_t*>(entity(g[w_this].i))->v;
    };
    auto next_think = [&] { return static_cast<float>(g[w_time].f + PR_FRAME_TIME); };

    try {
        st = &statements[EnterFunction(f)];
        for (;;) {
            if (--budget <= slow_limit) [[unlikely]] {
                if (budget <= 0) {
                    budget++;  // the statement that ran out is not counted
                    RUNERROR("runaway loop error");
                }
                if (pr_trace) {
                    sync();
                    PR_TraceStatement(st);
                } else {
                    slow_limit = 0;
                }
            }
            eval_t* const a = &g[st->a];
            eval_t* const b = &g[st->b];
            eval_t* const c = &g[st->c];

            switch (st->op) {
            case OP_ADD_F: c->f = a->f + b->f; break;
            case OP_ADD_V:
                c[0].f = a[0].f + b[0].f;
                c[1].f = a[1].f + b[1].f;
                c[2].f = a[2].f + b[2].f;
                break;
            case OP_SUB_F: c->f = a->f - b->f; break;
            case OP_SUB_V:
                c[0].f = a[0].f - b[0].f;
                c[1].f = a[1].f - b[1].f;
                c[2].f = a[2].f - b[2].f;
                break;
            case OP_MUL_F: c->f = a->f * b->f; break;
            case OP_MUL_V: c->f = a[0].f * b[0].f + a[1].f * b[1].f + a[2].f * b[2].f; break;
            case OP_MUL_FV: {
                float x = a->f;
                c[0].f = x * b[0].f;
                c[1].f = x * b[1].f;
                c[2].f = x * b[2].f;
                break;
            }
            case OP_MUL_VF: {
                float y = b->f;
                c[0].f = y * a[0].f;
                c[1].f = y * a[1].f;
                c[2].f = y * a[2].f;
                break;
            }
            case OP_DIV_F: c->f = a->f * (1.0f / b->f); break;

            case OP_BITAND: c->f = static_cast<float>(COM_FloatToInt(a->f) & COM_FloatToInt(b->f)); break;
            case OP_BITOR: c->f = static_cast<float>(COM_FloatToInt(a->f) | COM_FloatToInt(b->f)); break;

            case OP_GE: c->f = a->f >= b->f; break;
            case OP_LE: c->f = a->f <= b->f; break;
            case OP_GT: c->f = a->f > b->f; break;
            case OP_LT: c->f = a->f < b->f; break;
            case OP_AND: c->f = a->f != 0.0f && b->f != 0.0f; break;
            case OP_OR: c->f = a->f != 0.0f || b->f != 0.0f; break;

            case OP_NOT_F: c->f = a->f == 0.0f; break;
            case OP_NOT_V: c->f = a[0].f == 0.0f && a[1].f == 0.0f && a[2].f == 0.0f; break;
            case OP_NOT_S:
                sync();
                c->f = a->i == 0 || !*PR_GetString(a->i);
                break;
            case OP_NOT_FNC:
            case OP_NOT_ENT: c->f = a->i == 0; break;

            case OP_EQ_F: c->f = a->f == b->f; break;
            case OP_EQ_V: c->f = a[0].f == b[0].f && a[1].f == b[1].f && a[2].f == b[2].f; break;
            case OP_EQ_S:
                sync();
                c->f = !std::strcmp(PR_GetString(a->i), PR_GetString(b->i));
                break;
            case OP_EQ_E:
            case OP_EQ_FNC: c->f = a->i == b->i; break;

            case OP_NE_F: c->f = a->f != b->f; break;
            case OP_NE_V: c->f = a[0].f != b[0].f || a[1].f != b[1].f || a[2].f != b[2].f; break;
            case OP_NE_S:
                sync();
                c->f = static_cast<float>(std::strcmp(PR_GetString(a->i), PR_GetString(b->i)));
                break;
            case OP_NE_E:
            case OP_NE_FNC: c->f = a->i != b->i; break;

            case OP_STORE_F:
            case OP_STORE_ENT:
            case OP_STORE_FLD:
            case OP_STORE_S:
            case OP_STORE_FNC: b->i = a->i; break;
            case OP_STORE_V:
                b[0].i = a[0].i;
                b[1].i = a[1].i;
                b[2].i = a[2].i;
                break;

            case OP_STOREP_F:
            case OP_STOREP_ENT:
            case OP_STOREP_FLD:
            case OP_STOREP_S:
            case OP_STOREP_FNC: pointer(b->i, 1)->i = a->i; break;
            case OP_STOREP_V: {
                eval_t* p = pointer(b->i, 3);
                p[0].i = a[0].i;
                p[1].i = a[1].i;
                p[2].i = a[2].i;
                break;
            }

            case OP_ADDRESS:
                if (a->i == 0 && pr_world_protected)
                    RUNERROR("assignment to world entity");
                field(a->i, b->i, 1);
                c->i = a->i + PR_EDICT_HEADER + 4 * b->i;
                break;

            case OP_LOAD_F:
            case OP_LOAD_FLD:
            case OP_LOAD_ENT:
            case OP_LOAD_S:
            case OP_LOAD_FNC: c->i = field(a->i, b->i, 1)->i; break;
            case OP_LOAD_V: {
                eval_t* p = field(a->i, b->i, 3);
                c[0].i = p[0].i;
                c[1].i = p[1].i;
                c[2].i = p[2].i;
                break;
            }

            case OP_IFNOT:
                if (!a->i) {
                    st += static_cast<int16_t>(st->b);
                    continue;
                }
                break;
            case OP_IF:
                if (a->i) {
                    st += static_cast<int16_t>(st->b);
                    continue;
                }
                break;
            case OP_GOTO: st += static_cast<int16_t>(st->a); continue;

            case OP_CALL0: case OP_CALL1: case OP_CALL2: case OP_CALL3: case OP_CALL4:
            case OP_CALL5: case OP_CALL6: case OP_CALL7: case OP_CALL8: {
                const int k = st->op - OP_CALL0;
                if (k >= 2) {
                    g[7] = c[0];
                    g[8] = c[1];
                    g[9] = c[2];
                }
                if (k >= 1) {
                    g[4] = b[0];
                    g[5] = b[1];
                    g[6] = b[2];
                }
                pr_argc = k;
                const int32_t fn = a->i;
                if (!fn)
                    RUNERROR("NULL function");
                if (fn < 0 || fn >= progs->functions_count)
                    RUNERROR("bad function %d", fn);
                function_t* nf = &pr_functions[fn];
                sync();
                if (nf->first_statement < 0) {
                    PR_Builtin(nf)();
                    budget_mark = budget;  // a nested call counted its own statements
                    slow_limit = pr_trace ? INT_MAX : 0;
                    break;
                }
                st = &statements[EnterFunction(nf)];
                continue;
            }

            case OP_DONE:
            case OP_RETURN: {
                g[1] = a[0];
                g[2] = a[1];
                g[3] = a[2];
                sync();
                int back = LeaveFunction();
                pr_xstatement = back;
                if (pr_depth == exitdepth)
                    return;
                st = &statements[back + 1];
                continue;
            }

            case OP_STATE: {
                edict_fields_t* v = this_fields();
                v->next_think = next_think();
                v->frame = a->f;
                v->think = b->i;
                break;
            }

            case OP_CSTATE:
            case OP_CWSTATE: {
                edict_fields_t* v = this_fields();
                v->next_think = next_think();
                v->think = static_cast<int32_t>(pr_xfunction - pr_functions);
                g[w_cycle_wrap].f = 0;
                const int start = COM_FloatToInt(a->f), end = COM_FloatToInt(b->f);
                float& frame = st->op == OP_CSTATE ? v->frame : v->weaponframe;
                float fr = frame;
                if (start <= end) {
                    if (fr < start || fr > end) {
                        fr = static_cast<float>(start);
                    } else {
                        fr += 1;
                        if (fr > end) {
                            fr = static_cast<float>(start);
                            g[w_cycle_wrap].f = 1;
                        }
                    }
                } else {
                    if (fr > start || fr < end) {
                        fr = static_cast<float>(start);
                    } else {
                        fr -= 1;
                        if (fr < end) {
                            fr = static_cast<float>(start);
                            g[w_cycle_wrap].f = 1;
                        }
                    }
                }
                frame = fr;
                break;
            }

            case OP_THINKTIME: {
                if (a->i == 0 && pr_world_protected)
                    RUNERROR("assignment to world entity");
                edict_t* e = reinterpret_cast<edict_t*>(entity(a->i));
                e->v.next_think = g[w_time].f + b->f;
                break;
            }

            case OP_MULSTORE_F: b->f *= a->f; break;
            case OP_MULSTORE_V: {
                float x = a->f;
                b[0].f *= x;
                b[1].f *= x;
                b[2].f *= x;
                break;
            }
            case OP_MULSTOREP_F: {
                eval_t* p = pointer(b->i, 1);
                c->f = p->f = p->f * a->f;
                break;
            }
            case OP_MULSTOREP_V: {
                eval_t* p = pointer(b->i, 3);
                float x = a->f;
                for (int i = 0; i < 3; i++)
                    c[i].f = p[i].f = p[i].f * x;
                break;
            }
            case OP_DIVSTORE_F: b->f *= 1.0f / a->f; break;
            case OP_DIVSTOREP_F: {
                eval_t* p = pointer(b->i, 1);
                c->f = p->f = p->f * (1.0f / a->f);
                break;
            }
            case OP_ADDSTORE_F: b->f += a->f; break;
            case OP_ADDSTORE_V:
                b[0].f += a[0].f;
                b[1].f += a[1].f;
                b[2].f += a[2].f;
                break;
            case OP_ADDSTOREP_F: {
                eval_t* p = pointer(b->i, 1);
                c->f = p->f = p->f + a->f;
                break;
            }
            case OP_ADDSTOREP_V: {
                eval_t* p = pointer(b->i, 3);
                for (int i = 0; i < 3; i++)
                    c[i].f = p[i].f = p[i].f + a[i].f;
                break;
            }
            case OP_SUBSTORE_F: b->f -= a->f; break;
            case OP_SUBSTORE_V:
                b[0].f -= a[0].f;
                b[1].f -= a[1].f;
                b[2].f -= a[2].f;
                break;
            case OP_SUBSTOREP_F: {
                eval_t* p = pointer(b->i, 1);
                c->f = p->f = p->f - a->f;
                break;
            }
            case OP_SUBSTOREP_V: {
                eval_t* p = pointer(b->i, 3);
                for (int i = 0; i < 3; i++)
                    c[i].f = p[i].f = p[i].f - a[i].f;
                break;
            }

            case OP_FETCH_GBL_F:
            case OP_FETCH_GBL_S:
            case OP_FETCH_GBL_E:
            case OP_FETCH_GBL_FNC: c->i = array_word(st, 1)->i; break;
            case OP_FETCH_GBL_V: {
                eval_t* p = array_word(st, 3);
                c[0].i = p[0].i;
                c[1].i = p[1].i;
                c[2].i = p[2].i;
                break;
            }

            case OP_BITSET: b->f = static_cast<float>(COM_FloatToInt(b->f) | COM_FloatToInt(a->f)); break;
            case OP_BITSETP: {
                eval_t* p = pointer(b->i, 1);
                p->f = static_cast<float>(COM_FloatToInt(p->f) | COM_FloatToInt(a->f));
                break;
            }
            case OP_BITCLR: b->f = static_cast<float>(COM_FloatToInt(b->f) & ~COM_FloatToInt(a->f)); break;
            case OP_BITCLRP: {
                eval_t* p = pointer(b->i, 1);
                p->f = static_cast<float>(COM_FloatToInt(p->f) & ~COM_FloatToInt(a->f));
                break;
            }

            case OP_RAND0: g[1].f = static_cast<float>(PR_Random() * RAND_SCALE); break;
            case OP_RAND1: g[1].f = static_cast<float>(PR_Random() * a->f * RAND_SCALE); break;
            case OP_RAND2: {
                float lo = a->f < b->f ? a->f : b->f;
                float hi = a->f < b->f ? b->f : a->f;
                if (a->f == b->f)
                    lo = hi = b->f;
                double d = hi - lo;
                g[1].f = static_cast<float>(lo + PR_Random() * d * RAND_SCALE);
                break;
            }
            case OP_RANDV0:
                for (int i = 0; i < 3; i++)
                    g[1 + i].f = static_cast<float>(PR_Random() * RAND_SCALE);
                break;
            case OP_RANDV1:
                for (int i = 0; i < 3; i++)
                    g[1 + i].f = static_cast<float>(PR_Random() * a[i].f * RAND_SCALE);
                break;
            case OP_RANDV2:
                for (int i = 0; i < 3; i++) {
                    float lo = a[i].f < b[i].f ? a[i].f : b[i].f;
                    float hi = a[i].f < b[i].f ? b[i].f : a[i].f;
                    if (a[i].f == b[i].f)
                        lo = hi = b[i].f;
                    double d = hi - lo;
                    g[1 + i].f = static_cast<float>(lo + PR_Random() * d * RAND_SCALE);
                }
                break;

            case OP_SWITCH_F:
                switch_value = a->f;
                switch_kind = 0;
                st += static_cast<int16_t>(st->b);
                continue;
            case OP_SWITCH_V: RUNERROR("switch v not done yet!");
            case OP_SWITCH_S: RUNERROR("switch s not done yet!");
            case OP_SWITCH_E: RUNERROR("switch e not done yet!");
            case OP_SWITCH_FNC: RUNERROR("switch fnc not done yet!");
            case OP_CASE:
                if (switch_kind < 0 || switch_kind > 4)
                    RUNERROR("fucked case!");
                if (switch_kind != 0)
                    RUNERROR("case not done yet!");
                if (switch_value == a->f) {
                    st += static_cast<int16_t>(st->b);
                    continue;
                }
                break;
            case OP_CASERANGE:
                if (switch_kind != 0)
                    RUNERROR("caserange fucked!");
                if (a->f <= switch_value && switch_value <= b->f) {
                    st += static_cast<int16_t>(st->c);
                    continue;
                }
                break;

            default: RUNERROR("Bad opcode %i", st->op);
            }
            st++;
        }
    } catch (...) {
        // Whatever ends the game here leaves no frames behind.
        pr_depth = 0;
        localstack_used = 0;
        throw;
    }
#undef RUNERROR
}

// ---------------------------------------------------------------------------
// "profile"

void PR_Profile_f()
{
    if (!progs) {
        CON_Printf(CON_NORMAL, "No program loaded\n");
        return;
    }
    bool by_file = false, to_file = false;
    int lines = 10;
    const char* name = nullptr;
    for (int i = 1; i < Cmd_Argc(); i++) {
        const char* arg = Cmd_Argv(i);
        char opt = static_cast<char>(std::tolower(static_cast<unsigned char>(arg[0])));
        if (opt >= '0' && opt <= '9') {
            lines = std::max(1, std::atoi(arg));
        } else if (opt == 'h') {
            by_file = true;
        } else if (opt == 's') {
            to_file = true;
            if (i + 1 < Cmd_Argc() && !(Cmd_Argv(i + 1)[0] >= '0' && Cmd_Argv(i + 1)[0] <= '9'))
                name = Cmd_Argv(++i);
        }
    }

    FILE* out = nullptr;
    if (to_file) {
        if (name && (std::strstr(name, "..") || std::strchr(name, '/') || std::strchr(name, '\\') ||
                     !*name)) {
            CON_Printf(CON_NORMAL, "Refused file name %s\n", name);
            return;
        }
        char path[512];
        int n = x_snprintf(path, sizeof(path), "%s/%s", fs_userdir, name ? name : "profile.txt");
        if (n >= static_cast<int>(sizeof(path)))
            Sys_Error("%s: %d: string buffer overflow!", "PR_Profile_f", __LINE__);
        out = std::fopen(path, "w");
        if (!out)
            CON_Printf(CON_NORMAL, "Could not open %s\n", path);
    }
    auto print = [&](const char* fmt, auto... args) {
        if (out)
            std::fprintf(out, fmt, args...);
        else
            CON_Printf(CON_NORMAL, fmt, args...);
    };

    const int count = progs->functions_count;
    int64_t total = 0;
    for (int i = 0; i < count; i++)
        total += pr_functions[i].profile;

    // The busiest functions of one file (or of all when file < 0), cleared as shown.
    auto report = [&](int32_t file, const char* fmt) {
        int shown = 0;
        for (;;) {
            function_t* best = nullptr;
            for (int i = 0; i < count; i++) {
                function_t* f = &pr_functions[i];
                if ((file < 0 || f->file == file) && f->profile > 0 && (!best || f->profile > best->profile))
                    best = f;
            }
            if (!best)
                return;
            if (shown < lines)
                print(fmt, 100.0 * best->profile * (1.0 / static_cast<double>(total)),
                      PR_GetString(best->name));
            shown++;
            best->profile = 0;
        }
    };

    if (!by_file) {
        report(-1, "%05.2f %s\n");
    } else {
        std::vector<int32_t> files;
        for (int i = 0; i < count; i++)
            files.push_back(pr_functions[i].file);
        std::sort(files.begin(), files.end());
        files.erase(std::unique(files.begin(), files.end()), files.end());
        for (int32_t file : files) {
            int64_t sum = 0;
            for (int i = 0; i < count; i++)
                if (pr_functions[i].file == file)
                    sum += pr_functions[i].profile;
            if (sum <= 0)
                continue;
            print("\"%s\"\n", PR_GetString(file));
            report(file, "   %05.2f %s\n");
        }
    }
    for (int i = 0; i < count; i++)
        pr_functions[i].profile = 0;
    if (out)
        std::fclose(out);
}
