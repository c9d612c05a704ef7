/*
 * Runs functions of the loaded game program: a bytecode interpreter with its call stack, run error
 * report, statement trace and per-function profile. PR_ExecuteProgram takes a function number and
 * either calls a builtin directly or starts PR_ExecuteLoop, which reads operands from the global
 * words and jumps from handler to handler. EnterFunction and LeaveFunction have to pair up,
 * because together they keep pr_stack and localstack in step. The loop holds its position and
 * statement count in local variables, so pr_xstatement and the profile counters must be brought up
 * to date before a step that can fail, report or change function. A run error prints the statement
 * and the call stack, empties both stacks and hands over to Host_Error.
 */
#include "progs/pr_exec.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "core/cmd.h"
#include "core/common.h"
#include "core/errors.h"
#include "core/host_state.h"
#include "core/mathlib.h"
#include "core/print.h"
#include "core/seismfs.h"
#include "core/strlcpy.h"
#include "core/sys.h"
#include "progs/pr_edict.h"
#include "progs/pr_strng.h"
#include "server/server.h"

// Frames 0 to pr_depth - 1 are in use; each holds the calling statement and the calling function,
// not the callee.
pr_frame_t pr_stack[MAX_STACK_DEPTH];
int pr_depth;
// Saved global words of the functions entered so far, packed without gaps; localstack_used counts
// words, not bytes.
int32_t localstack[LOCALSTACK_SIZE];
int localstack_used;
// The function being run, which is not on pr_stack itself. It is the one SYNC charges statements
// to.
function_t* pr_xfunction;
// Current only after a SYNC in the loop; between two of them it lags behind the statement really
// running.
int pr_xstatement;
int pr_trace;
// Argument count of the latest call, set before the builtin or function starts.
int pr_argc;
// Indexed by the negated first_statement of a function; an empty entry is reported as a bad
// builtin number.
const builtin_t* pr_builtins;
int pr_numbuiltins;
// Nonzero makes PR_ExecuteProgram choose the loop that checks each opcode before using the handler
// table.
int pr_unknown_opcodes;

// Drops all frames by resetting the counters; the stack contents may stay, since nothing above the
// counters is read.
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
    // An opcode outside the name table is printed without a name, so tracing still works on the
    // statement that is about to fail as a bad opcode.
    if (s->op < OP_COUNT) {
        const char* name = pr_opnames[s->op];
        CON_Printf(CON_NORMAL, "%s ", name);
        for (int i = static_cast<int>(std::strlen(name)); i < 10; i++)
            CON_Printf(CON_NORMAL, " ");
    }
    // Branch distances are signed 16-bit values: a stored 65533 is a jump of -3.
    const int a = static_cast<int16_t>(s->a), b = static_cast<int16_t>(s->b),
              c = static_cast<int16_t>(s->c);
    // The layout follows how the opcode uses its operands: a jump distance is printed as a number
    // and a target without contents, because its old value says nothing about the statement.
    if (s->op == OP_IF || s->op == OP_IFNOT) {
        CON_Printf(CON_NORMAL, "%sbranch %i", PR_GlobalString(a), b);
    } else if (s->op == OP_GOTO) {
        CON_Printf(CON_NORMAL, "branch %i", a);
    } else if (s->op >= OP_STORE_F && s->op <= OP_STORE_FNC) {
        CON_Printf(CON_NORMAL, "%s", PR_GlobalString(a));
        CON_Printf(CON_NORMAL, "%s", PR_GlobalStringNoContents(b));
    } else {
        // Operand 0 counts as unused here and is left out of the line.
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
    // Depth 0 means no program function is active, so pr_xfunction would name nothing useful.
    if (pr_depth <= 0) {
        CON_Printf(CON_NORMAL, "<NO STACK>\n");
        return;
    }
    PR_PrintFunction(pr_xfunction);
    // Innermost caller first. The depth is capped because EnterFunction reports a stack overflow
    // with pr_depth already equal to MAX_STACK_DEPTH, one past the last frame. The outermost frame
    // holds a null function when the engine started the run with none active, and prints as <NO
    // FUNCTION>.
    for (int i = std::min(pr_depth, MAX_STACK_DEPTH) - 1; i >= 0; i--)
        PR_PrintFunction(pr_stack[i].function);
}

// Callers inside the loop go through RUNERROR or SYNC first, otherwise the statement shown here is
// an older one. The report is printed before the stacks are emptied, as it reads them.
void PR_RunError(const char* fmt, ...)
{
    char msg[1024];
    va_list ap;
    va_start(ap, fmt);
    x_vsnprintf(msg, sizeof(msg), fmt, ap);
    va_end(ap);

    // pr_xstatement may be left from before a program was loaded or from a longer one, so it is
    // checked against the current statement count.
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
    // pr_xstatement must already name the calling statement, since LeaveFunction hands it back as
    // the return point.
    pr_stack[pr_depth].statement = pr_xstatement;
    pr_stack[pr_depth].function = pr_xfunction;
    pr_depth++;
    // Tested after the push, so the deepest usable depth is MAX_STACK_DEPTH - 1 and the write
    // above stays inside the array.
    if (pr_depth >= MAX_STACK_DEPTH)
        PR_RunError("stack overflow");

    const int count = f->local_count;
    if (localstack_used + count > LOCALSTACK_SIZE)
        PR_RunError("%s: locals stack overflow", "EnterFunction");
    eval_t* g = pr_globals;
    // The callee's parameters and locals live at fixed global words, so a recursive call would
    // overwrite those of the outer one. They are saved before the parameters are copied over them;
    // locals beyond the parameters are not cleared and keep their earlier values.
    std::memcpy(&localstack[localstack_used], &g[f->parm_start], 4 * static_cast<size_t>(count));
    localstack_used += count;

    // Arguments arrive in slots of three words from g[4] on, while the callee wants them packed.
    // With sizes 3 and 1, g[4..6] go to parm_start to parm_start + 2 and g[7] goes to parm_start +
    // 3.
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
    // There is no frame to return to, so this ends in Sys_Error rather than a run error.
    if (pr_depth <= 0)
        Sys_Error("prog stack underflow");

    // Uses the count of the function being left, so pr_xfunction must not be switched to the
    // caller until the words are back in place.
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

// Both callers check first that first_statement is negative: -5 selects builtin 5. The negation is
// done in 64 bits because the lowest 32-bit value has no positive counterpart.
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
// Brings 2147483647 to 1.0; the scaling is done in double and rounded to float once, at the store.
static constexpr double RAND_SCALE = 1.0 / 2147483647.0;

// The engine generator's next number, as the random opcodes use it.
static inline double PR_Random() { return static_cast<double>(X_Random()); }

// Checks of entity values and pointers against the edict area without a
// division per check.
struct edict_divider_t {
    uint32_t size = PR_EDICT_ALIGN;
    uint32_t slots = 0;
    uint32_t area_bytes = 0;
    uint32_t inverse = 1;  // of size / 8 (odd), modulo 2^32
    uint64_t magic = 1;    // floor(x / size) = (x * magic) >> 40 inside the area

    void Set(uint32_t edict_size, uint32_t nslots)
    {
        const bool ok = edict_size % PR_EDICT_ALIGN == 0 && (edict_size / PR_EDICT_ALIGN) % 2 == 1;
        size = ok ? edict_size : PR_EDICT_ALIGN;
        slots = ok ? nslots : 0;
        area_bytes = slots * size;
        const uint32_t odd = size / PR_EDICT_ALIGN;
        // An odd number times itself is 1 modulo 8, so this start has 3 correct low bits and each
        // round doubles them: 6, 12, 24, 48. For size 24 the odd part is 3 and its inverse
        // 2863311531; x = 48 then gives 16, rotated to slot 2, while x = 50 leaves low bits set
        // that rotate to the top and give a huge number.
        inverse = odd;
        for (int i = 0; i < 5; i++)
            inverse *= 2 - odd * inverse;
        // Exact while offset x (magic x size - 2^40) < 2^40: the loader keeps
        // edicts below 2^15 bytes, so the area stays below 2^25.
        magic = ((1ull << 40) + size - 1) / size;
    }
    // The slot number of a multiple of size; anything else gives a number of
    // at least slots (the area lies far below 2^32).
    uint32_t Slot(uint32_t x) const { return std::rotr(x * inverse, 3); }
    // Offset inside its slot of a byte offset below area_bytes.
    uint32_t Rem(uint32_t x) const { return x - static_cast<uint32_t>((x * magic) >> 40) * size; }
};

// Runs only after a check has failed, so it can afford to test the entity again to tell which of
// the two values was wrong; a bad entity is named ahead of a bad field.
[[noreturn]] [[gnu::cold]] static void PR_BadField(const edict_divider_t& d, int32_t x, int32_t w)
{
    if (d.Slot(static_cast<uint32_t>(x)) >= d.slots)
        PR_RunError("bad entity %d", x);
    PR_RunError("bad field %d", w);
}

// kUnknownOps: the program holds opcodes above the table, so every dispatch
// checks the opcode first.
template <bool kUnknownOps>
static void PR_ExecuteLoop(function_t* f)
{
    // Depth before the first function is entered. op_DONE ends this loop when the depth is back
    // here, so a run started from inside a builtin returns to that builtin and leaves the outer
    // frames alone.
    const int exitdepth = pr_depth;
    // Globals, statements and edict area are held in locals for the whole run, so none of them may
    // be replaced while a loop is active.
    eval_t* const g = pr_globals;
    statement_t* const statements = pr_statements;
    const int32_t entity_fields = progs->entity_fields;
    const int32_t globals_count = progs->globals_count;
    uint8_t* const area = pr_edict_area;
    edict_divider_t div;
    div.Set(static_cast<uint32_t>(pr_edict_size), static_cast<uint32_t>(std::max(pr_edict_area_slots, 0)));
    const uint32_t area_bytes = div.area_bytes;
    const uint32_t slots = div.slots;
    const uint32_t fields_start = PR_EDICT_HEADER;
    // Largest first word of an n-word field.
    const uint32_t field_limit[4] = {static_cast<uint32_t>(entity_fields), static_cast<uint32_t>(entity_fields - 1),
                                     static_cast<uint32_t>(entity_fields - 2), static_cast<uint32_t>(entity_fields - 3)};
    // Indices into g, looked up once per run so that the opcodes using these globals need no
    // lookup by name.
    const int w_this = PR_GlobalWord(GlobalVar::this_ent);
    const int w_time = PR_GlobalWord(GlobalVar::time);
    const int w_cycle_wrap = PR_GlobalWord(GlobalVar::cycle_wrap);

    // Shared by all functions this loop runs. The kind is -1 until a switch has run, which turns a
    // stray case into a run error.
    float switch_value = 0;
    int switch_kind = -1;

    // The statement budget is left + reserve. Every statement takes one from
    // left; when left runs out the slow path checks the budget, and while
    // tracing left is kept at 1 so that every statement passes there.
    int left = PR_STATEMENT_BUDGET;
    // Statements set aside while tracing holds left at 1; the budget that remains is left +
    // reserve in both modes.
    int reserve = 0;
    // Statements not yet added to the profile counter of pr_xfunction:
    // mark - (left + reserve).
    int mark = PR_STATEMENT_BUDGET;
    statement_t* st;
    // Declared outside the check macros because the jump to the shared error exits leaves the
    // macro's own scope.
    int32_t bad_x = 0, bad_w = 0;  // the values a failed check reports

// Publishes the loop's position and charges the statements run since the last mark to
// pr_xfunction. It must come before pr_xfunction changes, or the wrong function is charged;
// repeating it adds nothing, as mark has moved along.
#define SYNC()                                                        \
    do {                                                              \
        pr_xstatement = static_cast<int>(st - statements);            \
        pr_xfunction->profile += mark - (left + reserve);             \
        mark = left + reserve;                                        \
    } while (0)
#define RUNERROR(...)             \
    do {                          \
        SYNC();                   \
        PR_RunError(__VA_ARGS__); \
    } while (0)
#define OPA (&g[st->a])
#define OPB (&g[st->b])
#define OPC (&g[st->c])
// dst = field words w .. w + n - 1 of entity x, both checked.
#define FIELD(dst, x, w, n)                                                              \
    do {                                                                                 \
        bad_x = (x);                                                                     \
        bad_w = (w);                                                                     \
        const uint32_t ux_ = static_cast<uint32_t>(bad_x);                               \
        if (div.Slot(ux_) >= slots ||                                                    \
            static_cast<uint32_t>(bad_w) > field_limit[n]) [[unlikely]]                  \
            goto bad_field;                                                              \
        dst = reinterpret_cast<eval_t*>(area + ux_ + fields_start) + bad_w;              \
    } while (0)
// dst = n words at pointer p, inside one entity's program fields: the offset
// in its slot, less the engine part, is a multiple of 4 of at most
// 4 (entity_fields - n) (rotated right by 2, a misaligned or negative
// difference becomes huge).
#define POINTER(dst, p, n)                                                           \
    do {                                                                             \
        bad_x = (p);                                                                 \
        const uint32_t up_ = static_cast<uint32_t>(bad_x);                           \
        if (up_ >= area_bytes ||                                                     \
            std::rotr(div.Rem(up_) - fields_start, 2) >                              \
                field_limit[n]) [[unlikely]]                                         \
            goto bad_pointer;                                                        \
        dst = reinterpret_cast<eval_t*>(area + up_);                                 \
    } while (0)
// The edict at entity value x (checked).
#define ENTITY(dst, x)                                                              \
    do {                                                                            \
        eval_t* f_;                                                                 \
        FIELD(f_, x, 0, 0);                                                         \
        dst = reinterpret_cast<edict_t*>(reinterpret_cast<uint8_t*>(f_) - fields_start); \
    } while (0)

    // Opcode dispatch: one jump per statement through a table of the
    // handlers (opcodes 105 and above share the last entry).
    static const void* const handlers[] = {
        &&op_DONE, &&op_MUL_F, &&op_MUL_V, &&op_MUL_FV, &&op_MUL_VF, &&op_DIV_F,
        &&op_ADD_F, &&op_ADD_V, &&op_SUB_F, &&op_SUB_V,
        &&op_EQ_F, &&op_EQ_V, &&op_EQ_S, &&op_EQ_E, &&op_EQ_E,
        &&op_NE_F, &&op_NE_V, &&op_NE_S, &&op_NE_E, &&op_NE_E,
        &&op_LE, &&op_GE, &&op_LT, &&op_GT,
        &&op_LOAD_F, &&op_LOAD_V, &&op_LOAD_F, &&op_LOAD_F, &&op_LOAD_F, &&op_LOAD_F,
        &&op_ADDRESS,
        &&op_STORE_F, &&op_STORE_V, &&op_STORE_F, &&op_STORE_F, &&op_STORE_F, &&op_STORE_F,
        &&op_STOREP_F, &&op_STOREP_V, &&op_STOREP_F, &&op_STOREP_F, &&op_STOREP_F, &&op_STOREP_F,
        &&op_DONE,
        &&op_NOT_F, &&op_NOT_V, &&op_NOT_S, &&op_NOT_ENT, &&op_NOT_ENT,
        &&op_IF, &&op_IFNOT,
        &&op_CALL, &&op_CALL, &&op_CALL, &&op_CALL, &&op_CALL, &&op_CALL, &&op_CALL, &&op_CALL, &&op_CALL,
        &&op_STATE, &&op_GOTO, &&op_AND, &&op_OR, &&op_BITAND, &&op_BITOR,
        &&op_MULSTORE_F, &&op_MULSTORE_V, &&op_MULSTOREP_F, &&op_MULSTOREP_V,
        &&op_DIVSTORE_F, &&op_DIVSTOREP_F,
        &&op_ADDSTORE_F, &&op_ADDSTORE_V, &&op_ADDSTOREP_F, &&op_ADDSTOREP_V,
        &&op_SUBSTORE_F, &&op_SUBSTORE_V, &&op_SUBSTOREP_F, &&op_SUBSTOREP_V,
        &&op_FETCH_GBL_F, &&op_FETCH_GBL_V, &&op_FETCH_GBL_F, &&op_FETCH_GBL_F, &&op_FETCH_GBL_F,
        &&op_CSTATE, &&op_CSTATE, &&op_THINKTIME,
        &&op_BITSET, &&op_BITSETP, &&op_BITCLR, &&op_BITCLRP,
        &&op_RAND0, &&op_RAND1, &&op_RAND2, &&op_RANDV0, &&op_RANDV1, &&op_RANDV2,
        &&op_SWITCH_F, &&op_SWITCH_V, &&op_SWITCH_S, &&op_SWITCH_E, &&op_SWITCH_FNC,
        &&op_CASE, &&op_CASERANGE,
        &&op_BAD,
    };
    // Catches a missing or extra entry, not two swapped ones: the table has to stay in opcode
    // order. The one entry beyond OP_COUNT is op_BAD.
    static_assert(std::size(handlers) == OP_COUNT + 1);
// Counts before dispatching: the statement that brings left to 0 goes through the slow path first.
#define GO()                                  \
    do {                                      \
        if (--left == 0) [[unlikely]]         \
            goto slow;                        \
        DISPATCH();                           \
    } while (0)
// Without kUnknownOps the opcode indexes the table unchecked, so pr_unknown_opcodes has to be
// right for the loaded program.
#define DISPATCH()                            \
    do {                                      \
        const unsigned op_ = st->op;          \
        if (kUnknownOps && op_ >= OP_COUNT)   \
            goto op_BAD;                      \
        goto* handlers[op_];                  \
    } while (0)
#define NEXT()  \
    do {        \
        ++st;   \
        GO();   \
    } while (0)
// The distance counts from the jumping statement itself, not from the next one: -3 at statement
// 100 leads to 97.
#define JUMP(d)                              \
    do {                                     \
        st += static_cast<int16_t>(d);       \
        GO();                                \
    } while (0)

    // The first push stores whatever statement and function were current, so after a run nested in
    // a builtin pr_xstatement names the outer call again.
    st = &statements[EnterFunction(f)];
    GO();

slow:
    // No reserve means the budget is really used up. With a budget of 3, two statements run and
    // the third ends here; left = 1 makes SYNC count 3 - 1 = 2.
    if (reserve == 0) {
        left = 1;  // the statement that ran out is not counted
        RUNERROR("runaway loop error");
    }
    if (pr_trace) {
        // One statement moves from reserve to left, so the total still drops by one per statement
        // and a traced run has the same budget.
        left = 1;
        reserve--;
        SYNC();
        PR_TraceStatement(st);
    } else {
        // Not tracing: the whole remainder goes back to left and the fast path resumes.
        left = reserve;
        reserve = 0;
    }
    DISPATCH();

op_ADD_F: OPC->f = OPA->f + OPB->f; NEXT();
op_ADD_V: {
    eval_t *a = OPA, *b = OPB, *c = OPC;
    c[0].f = a[0].f + b[0].f;
    c[1].f = a[1].f + b[1].f;
    c[2].f = a[2].f + b[2].f;
    NEXT();
}
op_SUB_F: OPC->f = OPA->f - OPB->f; NEXT();
op_SUB_V: {
    eval_t *a = OPA, *b = OPB, *c = OPC;
    c[0].f = a[0].f - b[0].f;
    c[1].f = a[1].f - b[1].f;
    c[2].f = a[2].f - b[2].f;
    NEXT();
}
op_MUL_F: OPC->f = OPA->f * OPB->f; NEXT();
op_MUL_V: {
    eval_t *a = OPA, *b = OPB;
    // Dot product, a single float: (1, 2, 3) and (4, 5, 6) give 32.
    OPC->f = a[0].f * b[0].f + a[1].f * b[1].f + a[2].f * b[2].f;
    NEXT();
}
op_MUL_FV: {
    eval_t *b = OPB, *c = OPC;
    // The scalar is read before the first write, so the result may overlap it.
    const float x = OPA->f;
    c[0].f = x * b[0].f;
    c[1].f = x * b[1].f;
    c[2].f = x * b[2].f;
    NEXT();
}
op_MUL_VF: {
    eval_t *a = OPA, *c = OPC;
    const float y = OPB->f;
    c[0].f = y * a[0].f;
    c[1].f = y * a[1].f;
    c[2].f = y * a[2].f;
    NEXT();
}
// Multiplies by the float reciprocal, which rounds twice and can differ in the last bit from a
// direct division. A zero divisor raises no error but gives an infinity or NaN.
op_DIV_F: OPC->f = OPA->f * (1.0f / OPB->f); NEXT();
// Numbers are floats in the program, so bit operations go through integers and back: 6 & 3 is
// stored as 2.0. Results above 16777216 may lose low bits in the float.
op_BITAND: OPC->f = static_cast<float>(COM_FloatToInt(OPA->f) & COM_FloatToInt(OPB->f)); NEXT();
op_BITOR: OPC->f = static_cast<float>(COM_FloatToInt(OPA->f) | COM_FloatToInt(OPB->f)); NEXT();

op_GE: OPC->f = OPA->f >= OPB->f; NEXT();
op_LE: OPC->f = OPA->f <= OPB->f; NEXT();
op_GT: OPC->f = OPA->f > OPB->f; NEXT();
op_LT: OPC->f = OPA->f < OPB->f; NEXT();
// Both operands were computed by earlier statements; nothing is skipped when the first one
// decides.
op_AND: OPC->f = OPA->f != 0.0f && OPB->f != 0.0f; NEXT();
op_OR: OPC->f = OPA->f != 0.0f || OPB->f != 0.0f; NEXT();

op_NOT_F: OPC->f = OPA->f == 0.0f; NEXT();
op_NOT_V: {
    eval_t* a = OPA;
    OPC->f = a[0].f == 0.0f && a[1].f == 0.0f && a[2].f == 0.0f;
    NEXT();
}
op_NOT_S: {
    SYNC();  // a bad string index is a host error
    const int32_t s = OPA->i;
    // Index 0 and an empty text both count as no string; the test for 0 spares the lookup.
    OPC->f = s == 0 || !*PR_GetString(s);
    NEXT();
}
op_NOT_ENT: OPC->f = OPA->i == 0; NEXT();

op_EQ_F: OPC->f = OPA->f == OPB->f; NEXT();
op_EQ_V: {
    eval_t *a = OPA, *b = OPB;
    OPC->f = a[0].f == b[0].f && a[1].f == b[1].f && a[2].f == b[2].f;
    NEXT();
}
op_EQ_S:
    // PR_GetString can raise a host error, so the position is published first. Strings are
    // compared by content, so equal texts at different indices match.
    SYNC();
    OPC->f = !std::strcmp(PR_GetString(OPA->i), PR_GetString(OPB->i));
    NEXT();
op_EQ_E: OPC->f = OPA->i == OPB->i; NEXT();
op_NE_F: OPC->f = OPA->f != OPB->f; NEXT();
op_NE_V: {
    eval_t *a = OPA, *b = OPB;
    OPC->f = a[0].f != b[0].f || a[1].f != b[1].f || a[2].f != b[2].f;
    NEXT();
}
op_NE_S:
    SYNC();
    // Stores the result of strcmp itself: nonzero, possibly negative, when the texts differ, not a
    // plain 1.
    OPC->f = static_cast<float>(std::strcmp(PR_GetString(OPA->i), PR_GetString(OPB->i)));
    NEXT();
op_NE_E: OPC->f = OPA->i != OPB->i; NEXT();

// Copies the raw word, so one handler serves numbers, strings, entities, fields and functions
// without altering a bit.
op_STORE_F: OPB->i = OPA->i; NEXT();
op_STORE_V: {
    eval_t *a = OPA, *b = OPB;
    b[0].i = a[0].i;
    b[1].i = a[1].i;
    b[2].i = a[2].i;
    NEXT();
}
op_STOREP_F: {
    eval_t* p;
    // Operand b holds a byte offset into the edict area, as made by op_ADDRESS. It is checked
    // again here because any global word could be used as a pointer.
    POINTER(p, OPB->i, 1);
    p->i = OPA->i;
    NEXT();
}
op_STOREP_V: {
    eval_t* p;
    POINTER(p, OPB->i, 3);
    eval_t* a = OPA;
    p[0].i = a[0].i;
    p[1].i = a[1].i;
    p[2].i = a[2].i;
    NEXT();
}

op_ADDRESS: {
    const int32_t x = OPA->i, w = OPB->i;
    // Entity 0 is the world; its fields may be addressed only while sv.active is not set.
    if (x == 0 && sv.active)
        RUNERROR("assignment to world entity");
    eval_t* p;
    // Used for its checks alone. One word is checked here, as the width of the later store is
    // unknown; op_STOREP_V checks all three.
    FIELD(p, x, w, 1);
    (void)p;
    // The pointer is a byte offset from the start of the area, not an address: entity value x and
    // field word 5 give x + PR_EDICT_HEADER + 20.
    OPC->i = x + PR_EDICT_HEADER + 4 * w;
    NEXT();
}
op_LOAD_F: {
    eval_t* p;
    FIELD(p, OPA->i, OPB->i, 1);
    OPC->i = p->i;
    NEXT();
}
op_LOAD_V: {
    eval_t* p;
    FIELD(p, OPA->i, OPB->i, 3);
    eval_t* c = OPC;
    c[0].i = p[0].i;
    c[1].i = p[1].i;
    c[2].i = p[2].i;
    NEXT();
}

op_IFNOT:
    // Tests the raw word, so a float -0.0 counts as true here although op_NOT_F treats it as zero.
    if (!OPA->i)
        JUMP(st->b);
    NEXT();
op_IF:
    if (OPA->i)
        JUMP(st->b);
    NEXT();
op_GOTO: JUMP(st->a);

op_CALL: {
    const int k = st->op - OP_CALL0;
    // The first two arguments come with the call statement; those from the third on must already
    // be in g[10] and up. The second is copied first, so that an operand c lying in g[4..6] is
    // read before the first argument overwrites it.
    if (k >= 2) {
        eval_t* c = OPC;
        g[7] = c[0];
        g[8] = c[1];
        g[9] = c[2];
    }
    if (k >= 1) {
        eval_t* b = OPB;
        g[4] = b[0];
        g[5] = b[1];
        g[6] = b[2];
    }
    pr_argc = k;
    const int32_t fn = OPA->i;
    // Function number 0 is the program's null function, reported apart from numbers out of range.
    if (!fn)
        RUNERROR("NULL function");
    if (fn < 0 || fn >= progs->functions_count)
        RUNERROR("bad function %d", fn);
    function_t* nf = &pr_functions[fn];
    // Saves the calling statement for EnterFunction and charges the caller before pr_xfunction
    // changes.
    SYNC();
    if (nf->first_statement < 0) {
        // No frame is pushed for a builtin, so an error inside it is reported at the calling
        // statement and in the calling function.
        PR_Builtin(nf)();
        // A nested engine call may have switched tracing on or off.
        const int total = left + reserve;
        // Splits the unchanged total anew: with 500 left, tracing gives 1 + 499 and no tracing 500
        // + 0.
        left = pr_trace ? 1 : total;
        reserve = total - left;
        NEXT();
    }
    st = &statements[EnterFunction(nf)];
    GO();
}

op_DONE: {
    // The result is copied to g[1..3] whatever its type, before LeaveFunction restores the words
    // of the callee, where it may lie.
    eval_t* a = OPA;
    g[1] = a[0];
    g[2] = a[1];
    g[3] = a[2];
    // Charges the finished function; after LeaveFunction pr_xfunction is already the caller.
    SYNC();
    const int back = LeaveFunction();
    pr_xstatement = back;
    if (pr_depth == exitdepth)
        return;
    // The saved statement is the call itself, so execution goes on one further.
    st = &statements[back + 1];
    GO();
}

op_STATE: {
    edict_t* e;
    ENTITY(e, g[w_this].i);
    edict_fields_t* v = &e->v;
    // Added in double and rounded once; op_THINKTIME adds in float instead.
    v->next_think = static_cast<float>(g[w_time].f + PR_FRAME_TIME);
    v->frame = OPA->f;
    v->think = OPB->i;
    NEXT();
}
op_CSTATE: {
    edict_t* e;
    ENTITY(e, g[w_this].i);
    edict_fields_t* v = &e->v;
    v->next_think = static_cast<float>(g[w_time].f + PR_FRAME_TIME);
    // The running function names itself as the next think, so it is called again for each frame of
    // the cycle.
    v->think = static_cast<int32_t>(pr_xfunction - pr_functions);
    g[w_cycle_wrap].f = 0;
    const int start = COM_FloatToInt(OPA->f), end = COM_FloatToInt(OPB->f);
    // One handler serves both opcodes; they differ only in which frame field they step.
    float& frame = st->op == OP_CSTATE ? v->frame : v->weaponframe;
    float fr = frame;
    // Counts up or down depending on the order of the bounds. With 5 to 8, frame 8 steps to 9,
    // goes back to 5 and sets the wrap global to 1; a frame outside the range, such as 2, also
    // becomes 5 but leaves it 0. With 8 to 5, frame 5 wraps to 8.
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
    NEXT();
}
op_THINKTIME: {
    const int32_t x = OPA->i;
    if (x == 0 && sv.active)
        RUNERROR("assignment to world entity");
    edict_t* e;
    ENTITY(e, x);
    e->v.next_think = g[w_time].f + OPB->f;
    NEXT();
}

// In the combined assignments operand b is the target and a the other value; the forms through a
// pointer also leave the new value in c.
op_MULSTORE_F: OPB->f *= OPA->f; NEXT();
op_MULSTORE_V: {
    eval_t* b = OPB;
    const float x = OPA->f;
    b[0].f *= x;
    b[1].f *= x;
    b[2].f *= x;
    NEXT();
}
op_MULSTOREP_F: {
    eval_t* p;
    POINTER(p, OPB->i, 1);
    OPC->f = p->f = p->f * OPA->f;
    NEXT();
}
op_MULSTOREP_V: {
    eval_t* p;
    POINTER(p, OPB->i, 3);
    eval_t* c = OPC;
    // Read once up front, so writing the results cannot change the factor halfway.
    const float x = OPA->f;
    for (int i = 0; i < 3; i++)
        c[i].f = p[i].f = p[i].f * x;
    NEXT();
}
op_DIVSTORE_F: OPB->f *= 1.0f / OPA->f; NEXT();
op_DIVSTOREP_F: {
    eval_t* p;
    POINTER(p, OPB->i, 1);
    OPC->f = p->f = p->f * (1.0f / OPA->f);
    NEXT();
}
op_ADDSTORE_F: OPB->f += OPA->f; NEXT();
op_ADDSTORE_V: {
    eval_t *a = OPA, *b = OPB;
    b[0].f += a[0].f;
    b[1].f += a[1].f;
    b[2].f += a[2].f;
    NEXT();
}
op_ADDSTOREP_F: {
    eval_t* p;
    POINTER(p, OPB->i, 1);
    OPC->f = p->f = p->f + OPA->f;
    NEXT();
}
op_ADDSTOREP_V: {
    eval_t* p;
    POINTER(p, OPB->i, 3);
    eval_t *a = OPA, *c = OPC;
    for (int i = 0; i < 3; i++)
        c[i].f = p[i].f = p[i].f + a[i].f;
    NEXT();
}
op_SUBSTORE_F: OPB->f -= OPA->f; NEXT();
op_SUBSTORE_V: {
    eval_t *a = OPA, *b = OPB;
    b[0].f -= a[0].f;
    b[1].f -= a[1].f;
    b[2].f -= a[2].f;
    NEXT();
}
op_SUBSTOREP_F: {
    eval_t* p;
    POINTER(p, OPB->i, 1);
    OPC->f = p->f = p->f - OPA->f;
    NEXT();
}
op_SUBSTOREP_V: {
    eval_t* p;
    POINTER(p, OPB->i, 3);
    eval_t *a = OPA, *c = OPC;
    for (int i = 0; i < 3; i++)
        c[i].f = p[i].f = p[i].f - a[i].f;
    NEXT();
}

op_FETCH_GBL_F:
op_FETCH_GBL_V: {
    // The word before the array holds its largest index.
    const int n = st->op == OP_FETCH_GBL_V ? 3 : 1;
    // With an array at word 200, g[199] = 9 and vector index 2, at is 206 and words 206 to 208 are
    // copied; index 10 is refused. The sum is kept in 64 bits so a huge index cannot wrap, and the
    // end is also held against the number of globals.
    const int i = COM_FloatToInt(OPB->f);
    const int64_t at = st->a + static_cast<int64_t>(n) * i;
    if (i < 0 || i > g[st->a - 1].i || at + n > globals_count)
        RUNERROR("array index out of bounds: %d", i);
    eval_t* c = OPC;
    for (int j = 0; j < n; j++)
        c[j] = g[at + j];
    NEXT();
}

// Sets bits in the target: 5 with operand 2 becomes 7. op_BITCLR undoes it, 7 with 2 becoming 5.
op_BITSET: OPB->f = static_cast<float>(COM_FloatToInt(OPB->f) | COM_FloatToInt(OPA->f)); NEXT();
op_BITSETP: {
    eval_t* p;
    POINTER(p, OPB->i, 1);
    p->f = static_cast<float>(COM_FloatToInt(p->f) | COM_FloatToInt(OPA->f));
    NEXT();
}
op_BITCLR: OPB->f = static_cast<float>(COM_FloatToInt(OPB->f) & ~COM_FloatToInt(OPA->f)); NEXT();
op_BITCLRP: {
    eval_t* p;
    POINTER(p, OPB->i, 1);
    p->f = static_cast<float>(COM_FloatToInt(p->f) & ~COM_FloatToInt(OPA->f));
    NEXT();
}

// Random opcodes leave their result in g[1], where a function's result goes, so they have no
// target operand.
op_RAND0: g[1].f = static_cast<float>(PR_Random() * RAND_SCALE); NEXT();
op_RAND1: g[1].f = static_cast<float>(PR_Random() * OPA->f * RAND_SCALE); NEXT();
op_RAND2:
op_RANDV2: {
    // lo + r (hi - lo): the difference formed in float, then widened.
    const int n = st->op == OP_RANDV2 ? 3 : 1;
    eval_t *a = OPA, *b = OPB;
    for (int i = 0; i < n; i++) {
        // The bounds may come in either order: 10 and 4 give lo 4 and d 6, so a draw at half scale
        // yields 7. Equal bounds still draw a number, keeping the generator's sequence independent
        // of the values.
        float lo = a[i].f < b[i].f ? a[i].f : b[i].f;
        float hi = a[i].f < b[i].f ? b[i].f : a[i].f;
        if (a[i].f == b[i].f)
            lo = hi = b[i].f;
        const double d = hi - lo;
        g[1 + i].f = static_cast<float>(lo + PR_Random() * d * RAND_SCALE);
    }
    NEXT();
}
op_RANDV0:
    for (int i = 0; i < 3; i++)
        g[1 + i].f = static_cast<float>(PR_Random() * RAND_SCALE);
    NEXT();
op_RANDV1: {
    eval_t* a = OPA;
    for (int i = 0; i < 3; i++)
        g[1 + i].f = static_cast<float>(PR_Random() * a[i].f * RAND_SCALE);
    NEXT();
}

op_SWITCH_F:
    // Remembers the value and jumps to the list of cases, which compare against it one after
    // another.
    switch_value = OPA->f;
    switch_kind = 0;
    JUMP(st->b);
op_SWITCH_V: RUNERROR("switch v not done yet!");
op_SWITCH_S: RUNERROR("switch s not done yet!");
op_SWITCH_E: RUNERROR("switch e not done yet!");
op_SWITCH_FNC: RUNERROR("switch fnc not done yet!");
op_CASE:
    if (switch_kind < 0 || switch_kind > 4)
        RUNERROR("fucked case!");
    if (switch_kind != 0)
        RUNERROR("case not done yet!");
    // A failed case falls through to the next statement, so cases are tried in program order and
    // the first match wins.
    if (switch_value == OPA->f)
        JUMP(st->b);
    NEXT();
op_CASERANGE:
    if (switch_kind != 0)
        RUNERROR("caserange fucked!");
    // Both ends belong to the range.
    if (OPA->f <= switch_value && switch_value <= OPB->f)
        JUMP(st->c);
    NEXT();

op_BAD: RUNERROR("Bad opcode %i", st->op);
// Shared exit of all FIELD checks, which keeps the error code out of the handlers.
bad_field:
    SYNC();
    PR_BadField(div, bad_x, bad_w);
bad_pointer:
    RUNERROR("bad pointer %d", bad_x);

#undef SYNC
#undef RUNERROR
#undef OPA
#undef OPB
#undef OPC
#undef FIELD
#undef POINTER
#undef ENTITY
#undef GO
#undef DISPATCH
#undef NEXT
#undef JUMP
}

void PR_ExecuteProgram(int fnum)
{
    // Function 0 is the null function. Before the error the entity in the program's this_ent
    // global is printed to help find the culprit, but only when its value is a whole multiple of
    // the edict size and inside the area.
    if (!progs || fnum <= 0 || fnum >= progs->functions_count) {
        const int32_t self = progs ? PR_GlobalInt(GlobalVar::this_ent) : 0;
        if (self > 0 && pr_edict_size > 0 && self % pr_edict_size == 0 &&
            self / pr_edict_size < pr_edict_area_slots)
            ED_Print(reinterpret_cast<edict_t*>(pr_edict_area + self));
        Host_Error("%s: NULL function", "PR_ExecuteProgram");
    }
    // Tracing does not carry over into a new run; a run nested in a builtin therefore turns it off
    // for the outer one too.
    pr_trace = 0;
    function_t* f = &pr_functions[fnum];
    try {
        if (f->first_statement < 0) {
            // A builtin named as a think or touch: run it as a call without arguments.
            builtin_t fn = PR_Builtin(f);
            pr_argc = 0;
            fn();
        } else {
            if (pr_unknown_opcodes)
                PR_ExecuteLoop<true>(f);
            else
                PR_ExecuteLoop<false>(f);
        }
    } catch (...) {
        // Whatever ends the game here leaves no frames behind.
        pr_depth = 0;
        localstack_used = 0;
        throw;
    }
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
            // At least one line: 0 is raised to 1.
            lines = std::max(1, std::atoi(arg));
        } else if (opt == 'h') {
            by_file = true;
        } else if (opt == 's') {
            to_file = true;
            // The word after s is taken as the file name unless it starts with a digit, so "s 20"
            // means 20 lines in profile.txt, while "s h" writes to a file called h.
            if (i + 1 < Cmd_Argc() && !(Cmd_Argv(i + 1)[0] >= '0' && Cmd_Argv(i + 1)[0] <= '9'))
                name = Cmd_Argv(++i);
        }
    }

    FILE* out = nullptr;
    if (to_file) {
        // The name is appended to fs_userdir as it stands, so separators and ".." are refused
        // before the path is built.
        if (name && (std::strstr(name, "..") || std::strchr(name, '/') || std::strchr(name, '\\'))) {
            CON_Printf(CON_NORMAL, "Refused file name %s\n", name);
            return;
        }
        char path[512];
        int n = x_snprintf(path, sizeof(path), "%s/%s", fs_userdir, name ? name : "profile.txt");
        if (n >= static_cast<int>(sizeof(path)))
            Sys_Error("%s: %d: string buffer overflow!", "PR_Profile_f", __LINE__);
        out = std::fopen(path, "w");
        // out stays null then, and the listing goes to the console instead.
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
    // Summed before any report clears a counter; shares are of this whole total, also when listing
    // by file.
    int64_t total = 0;
    for (int i = 0; i < count; i++)
        total += pr_functions[i].profile;

    // The busiest functions of one file (or of all when file < 0), cleared as shown.
    auto report = [&](int32_t file, const char* fmt) {
        int shown = 0;
        // Picks the maximum again and again, and clearing each pick ends the loop. It goes on
        // silently past the line limit, so the remaining counters are cleared too; on a tie the
        // lower function number comes first.
        for (;;) {
            function_t* best = nullptr;
            for (int i = 0; i < count; i++) {
                function_t* f = &pr_functions[i];
                if ((file < 0 || f->file == file) && f->profile > 0 && (!best || f->profile > best->profile))
                    best = f;
            }
            if (!best)
                return;
            // 25 of 1000 statements print as 02.50. When all counters are 0 no function qualifies,
            // so the division by total is not reached.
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
        // Files are string indices, so the groups come in index order, not alphabetically.
        for (int i = 0; i < count; i++)
            files.push_back(pr_functions[i].file);
        std::sort(files.begin(), files.end());
        files.erase(std::unique(files.begin(), files.end()), files.end());
        for (int32_t file : files) {
            int64_t sum = 0;
            for (int i = 0; i < count; i++)
                if (pr_functions[i].file == file)
                    sum += pr_functions[i].profile;
            // A file whose functions did not run gets no heading.
            if (sum == 0)
                continue;
            print("\"%s\"\n", PR_GetString(file));
            report(file, "   %05.2f %s\n");
        }
    }
    // The next listing covers only statements run after this one.
    for (int i = 0; i < count; i++)
        pr_functions[i].profile = 0;
    if (out)
        std::fclose(out);
}
