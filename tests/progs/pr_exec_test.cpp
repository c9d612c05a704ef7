/*
 * Assembles small programs with ProgsBuilder, runs them in the interpreter through the ExecTest
 * fixture, and checks the globals, entity memory, printed text and interpreter state they leave
 * behind. Statements are emitted between Begin and End, LoadWithArea then installs the program,
 * and run-time values such as entity references, the time or a parameter word are written after
 * that load and before Run. RunCases drives tables of short bodies through both layouts; the
 * remaining tests build and load their programs themselves. Programs meant to fail go mostly
 * through RunError, whose returned text is searched for the message. The interpreter's state is
 * global (pr_globals, pr_depth, localstack_used, pr_trace), so many tests also check that a run
 * left the stacks empty.
 */
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/common.h"
#include "core/mathlib.h"
#include "progs_harness.h"

namespace {

using kit::Func;
using kit::Label;
using kit::ProgsBuilder;
using kit::Val;
using progs_test::ExecTest;

using Body = std::function<void(ProgsBuilder&, Val out)>;

// One row of an opcode table. The body emits the statements of "main" and must leave its result in
// "out", which is a vector; expect may list fewer than three words, and the words it leaves out
// are not checked.
struct OpCase {
    const char* name;
    Body body;
    std::vector<float> expect;  // words of "out"
};

// Runs each body as the function "main" of its own program (both layouts) and
// compares the global "out" afterwards.
void RunCases(ExecTest& t, const std::vector<OpCase>& cases)
{
    for (kit::Layout layout : {kit::Layout::v111, kit::Layout::v112}) {
        for (const OpCase& c : cases) {
            SCOPED_TRACE(c.name);
            // A new builder for each case and layout keeps one body's globals, constants and
            // labels out of the next program.
            ProgsBuilder b(layout);
            Val out = b.NewGlobal("out", TYPE_VECTOR);
            Func main = b.Function("main");
            b.Begin(main);
            c.body(b, out);
            b.End();
            t.LoadWithArea(b);
            t.Run("main");
            // The loop follows the expected words, so {12} checks just the first word of "out"
            // while {3, 6, 9} checks all three.
            for (size_t i = 0; i < c.expect.size(); i++)
                EXPECT_EQ(pr_globals[b.WordOf(out) + i].f, c.expect[i]) << "word " << i;
            // A finished run must have popped each frame it pushed, along with the local words
            // saved for it.
            EXPECT_EQ(pr_depth, 0);
            EXPECT_EQ(localstack_used, 0);
        }
    }
}

// out = op(x, y)
Body Bin(uint16_t op, Val (*x)(ProgsBuilder&), Val (*y)(ProgsBuilder&))
{
    // The operands are passed as functions because constants belong to a builder, and the builder
    // does not exist until RunCases runs the body. Lambdas given as x and y must capture nothing,
    // or they would not convert to function pointers.
    return [=](ProgsBuilder& b, Val out) { b.Emit(op, x(b), y(b), out); };
}

TEST_F(ExecTest, ArithmeticAndCompares)
{
    auto f3 = [](ProgsBuilder& b) { return b.Float(3); };
    auto f4 = [](ProgsBuilder& b) { return b.Float(4); };
    auto f0 = [](ProgsBuilder& b) { return b.Float(0); };
    // Negative zero equals 0 as a float but its word has the sign bit set, so it tells a float
    // comparison from a test of the raw word.
    auto negzero = [](ProgsBuilder& b) { return b.Float(-0.0f); };
    auto v123 = [](ProgsBuilder& b) { return b.Vector(1, 2, 3); };
    auto v456 = [](ProgsBuilder& b) { return b.Vector(4, 5, 6); };
    // The third word is -0, so NOT_V yields 1 only if it compares the components as floats rather
    // than as bits.
    auto v000 = [](ProgsBuilder& b) { return b.Vector(0, 0, -0.0f); };
    auto f6 = [](ProgsBuilder& b) { return b.Float(6); };
    auto s_a = [](ProgsBuilder& b) { return b.Str("a"); };
    auto s_b = [](ProgsBuilder& b) { return b.Str("b"); };
    auto s_empty = [](ProgsBuilder& b) { return b.Str(""); };
    // These entity words are compared as plain numbers and are not followed to an entity, so 7 and
    // 9 need not be offsets of real slots. The function compares reuse them for the same reason.
    auto e1 = [](ProgsBuilder& b) { return b.Raw(TYPE_ENTITY, 7); };
    auto e2 = [](ProgsBuilder& b) { return b.Raw(TYPE_ENTITY, 9); };
    // OP_NE_S is expected to hand back the result of strcmp itself, not 1. The C standard fixes
    // only the sign of that result, so the expected number is taken from the same library at run
    // time.
    const float ne_s = static_cast<float>(std::strcmp("a", "b"));
    // Some expected values show the exact rule: MUL_V is the dot product, 1*4 + 2*5 + 3*6 = 32,
    // and DIV is written as multiplication by the reciprocal, 3 * 0.25 = 0.75. Results are
    // compared exactly, without a tolerance.
    std::vector<OpCase> cases = {
        {"MUL_F", Bin(OP_MUL_F, f3, f4), {12}},
        {"MUL_V", Bin(OP_MUL_V, v123, v456), {32}},
        {"MUL_FV", Bin(OP_MUL_FV, f3, v123), {3, 6, 9}},
        {"MUL_VF", Bin(OP_MUL_VF, v123, f3), {3, 6, 9}},
        {"DIV", Bin(OP_DIV_F, f3, f4), {3 * (1.0f / 4)}},
        {"ADD_F", Bin(OP_ADD_F, f3, f4), {7}},
        {"ADD_V", Bin(OP_ADD_V, v123, v456), {5, 7, 9}},
        {"SUB_F", Bin(OP_SUB_F, f3, f4), {-1}},
        {"SUB_V", Bin(OP_SUB_V, v456, v123), {3, 3, 3}},
        {"EQ_F", Bin(OP_EQ_F, f0, negzero), {1}},
        {"EQ_V", Bin(OP_EQ_V, v123, v123), {1}},
        {"EQ_V differ", Bin(OP_EQ_V, v123, v456), {0}},
        {"EQ_S equal texts", [](ProgsBuilder& b, Val out) {
             // Offset 1 into "xab" is the text "ab" at a different place from the separate string
             // "ab". A result of 1 therefore needs a comparison of the characters, not of the
             // offsets.
             int32_t xab = b.String("xab");
             b.Emit(OP_EQ_S, b.Raw(TYPE_STRING, xab + 1), b.Str("ab"), out);
         }, {1}},
        {"EQ_S", Bin(OP_EQ_S, s_a, s_b), {0}},
        {"EQ_E", Bin(OP_EQ_E, e1, e1), {1}},
        {"EQ_FNC", Bin(OP_EQ_FNC, e1, e2), {0}},
        {"NE_F", Bin(OP_NE_F, f3, f4), {1}},
        {"NE_V", Bin(OP_NE_V, v123, v123), {0}},
        {"NE_S", Bin(OP_NE_S, s_a, s_b), {ne_s}},
        {"NE_S equal", Bin(OP_NE_S, s_a, s_a), {0}},
        {"NE_E", Bin(OP_NE_E, e1, e2), {1}},
        {"NE_FNC", Bin(OP_NE_FNC, e1, e1), {0}},
        {"LE", Bin(OP_LE, f3, f3), {1}},
        {"GE", Bin(OP_GE, f3, f4), {0}},
        {"LT", Bin(OP_LT, f3, f4), {1}},
        {"GT", Bin(OP_GT, f3, f4), {0}},
        {"AND", Bin(OP_AND, f3, negzero), {0}},
        {"AND true", Bin(OP_AND, f3, f4), {1}},
        {"OR", Bin(OP_OR, f0, f4), {1}},
        {"OR false", Bin(OP_OR, f0, negzero), {0}},
        {"BITAND", Bin(OP_BITAND, f6, f3), {2}},
        {"BITOR", Bin(OP_BITOR, f6, f3), {7}},
        {"NOT_F -0", Bin(OP_NOT_F, negzero, f0), {1}},
        {"NOT_F", Bin(OP_NOT_F, f3, f0), {0}},
        {"NOT_V", Bin(OP_NOT_V, v000, f0), {1}},
        {"NOT_S empty", Bin(OP_NOT_S, s_empty, f0), {1}},
        {"NOT_S", Bin(OP_NOT_S, s_a, f0), {0}},
        {"NOT_ENT", Bin(OP_NOT_ENT, e1, f0), {0}},
        {"NOT_FNC", Bin(OP_NOT_FNC, f0, f0), {1}},
        {"STORE_F", [](ProgsBuilder& b, Val out) { b.Emit(OP_STORE_F, b.Float(5), out); }, {5}},
        {"STORE_V", [](ProgsBuilder& b, Val out) { b.Emit(OP_STORE_V, b.Vector(1, 2, 3), out); },
         {1, 2, 3}},
        {"MULSTORE", [](ProgsBuilder& b, Val out) {
             // The vector form gives (2, 4, 6); the float form then touches the first word alone
             // and makes it 10.
             b.Emit(OP_STORE_V, b.Vector(1, 2, 3), out);
             b.Emit(OP_MULSTORE_V, b.Float(2), out);
             b.Emit(OP_MULSTORE_F, b.Float(5), out);
         }, {10, 4, 6}},
        {"DIVSTORE", [](ProgsBuilder& b, Val out) {
             b.Emit(OP_STORE_F, b.Float(3), out);
             b.Emit(OP_DIVSTORE_F, b.Float(4), out);
         }, {3 * (1.0f / 4)}},
        {"ADDSTORE SUBSTORE", [](ProgsBuilder& b, Val out) {
             // Traced through: (1, 2, 3) + (1, 1, 1) = (2, 3, 4), minus (0, 2, 0) = (2, 1, 4). The
             // float forms then change only the first word: 2 + 10 - 1 = 11.
             b.Emit(OP_STORE_V, b.Vector(1, 2, 3), out);
             b.Emit(OP_ADDSTORE_V, b.Vector(1, 1, 1), out);
             b.Emit(OP_SUBSTORE_V, b.Vector(0, 2, 0), out);
             b.Emit(OP_ADDSTORE_F, b.Float(10), out);
             b.Emit(OP_SUBSTORE_F, b.Float(1), out);
         }, {11, 1, 4}},
        {"BITSET BITCLR", [](ProgsBuilder& b, Val out) {
             // 12 with bit 1 set is 13, and clearing bit 4 leaves 9.
             b.Emit(OP_STORE_F, b.Float(12), out);
             b.Emit(OP_BITSET, b.Float(1), out);
             b.Emit(OP_BITCLR, b.Float(4), out);
         }, {9}},
        {"BITAND of NaN and huge", [](ProgsBuilder& b, Val out) {
             // The OR of both conversions must equal the conversion of 1e30 alone, so the NaN
             // operand may not add a bit of its own.
             b.Emit(OP_BITOR, b.Float(NAN), b.Float(1e30f), out);
         }, {static_cast<float>(COM_FloatToInt(1e30))}},
    };
    RunCases(*this, cases);
}

TEST_F(ExecTest, BranchesSwitchesAndArrays)
{
    // out = 1; if the test branches, the store of 2 is skipped.
    auto branch = [](uint16_t op, float word) {
        return [=](ProgsBuilder& b, Val out) {
            b.Store(out, b.Float(1));
            Label skip = b.NewLabel();
            b.EmitBranch(op, skip, b.Float(word));
            b.Store(out, b.Float(2));
            b.Place(skip);
        };
    };
    // The statements are laid out with the case bodies first and the list of tests after them.
    // SWITCH_F keeps the value and jumps to that list; a matching CASE or CASERANGE jumps back to
    // its body, which must leave through "end" or it would run into the next body.
    auto switch_case = [](float value) {
        return [=](ProgsBuilder& b, Val out) {
            Label cases = b.NewLabel(), one = b.NewLabel(), range = b.NewLabel(), end = b.NewLabel();
            b.EmitBranch(OP_SWITCH_F, cases, b.Float(value));
            b.Place(one);
            b.Store(out, b.Float(10));
            b.Goto(end);
            b.Place(range);
            b.Store(out, b.Float(20));
            b.Goto(end);
            b.Place(cases);
            b.EmitBranch(OP_CASE, one, b.Float(1));
            // Both ends belong to the range: 5 and 7 give 20, while 8 matches neither test and
            // falls through to the default store of 30.
            b.EmitBranch(OP_CASERANGE, range, b.Float(5), b.Float(7));
            b.Store(out, b.Float(30));  // default
            b.Place(end);
        };
    };
    // The elements are 100, 101 and 102. The index is truncated, not rounded, so 2.9 reads element
    // 2 and gives 102 instead of failing the bound check.
    auto fetch = [](float index) {
        return [=](ProgsBuilder& b, Val out) {
            Val arr = b.Array("arr", TYPE_FLOAT, 3);
            for (int i = 0; i < 3; i++)
                b.SetFloat({arr.word + i, TYPE_FLOAT, -1}, 100.0f + i);
            b.Emit(OP_FETCH_GBL_F, arr, b.Float(index), out);
        };
    };
    // The -0 rows pin down that IF and IFNOT test the raw word: -0 has a bit set, so IF branches
    // (out stays 1) and IFNOT does not (out becomes 2). AND, OR and NOT_F in the previous test
    // treat the same value as zero.
    std::vector<OpCase> cases = {
        {"IF -0 branches", branch(OP_IF, -0.0f), {1}},
        {"IF 0", branch(OP_IF, 0), {2}},
        {"IFNOT 0 branches", branch(OP_IFNOT, 0), {1}},
        {"IFNOT -0", branch(OP_IFNOT, -0.0f), {2}},
        {"GOTO", [](ProgsBuilder& b, Val out) {
             Label end = b.NewLabel();
             b.Store(out, b.Float(1));
             b.Goto(end);
             b.Store(out, b.Float(2));
             b.Place(end);
         }, {1}},
        {"CASE", switch_case(1), {10}},
        {"CASERANGE low end", switch_case(5), {20}},
        {"CASERANGE high end", switch_case(7), {20}},
        {"no case", switch_case(8), {30}},
        {"FETCH_GBL_F at the bound", fetch(2.9f), {102}},
        {"FETCH_GBL_F first", fetch(0), {100}},
        {"FETCH_GBL_V", [](ProgsBuilder& b, Val out) {
             Val arr = b.Array("varr", TYPE_VECTOR, 2);
             // A vector element takes three words, so element 1 starts at word 3 of the array. The
             // fetch index counts elements, not words.
             b.SetVector({arr.word + 3, TYPE_VECTOR, -1}, 4, 5, 6);
             b.Emit(OP_FETCH_GBL_V, arr, b.Float(1), out);
         }, {4, 5, 6}},
        {"unknown opcode never reached", [](ProgsBuilder& b, Val out) {
             Label end = b.NewLabel();
             b.Store(out, b.Float(4));
             b.Goto(end);
             // Loading has to accept an opcode it does not know, since the GOTO above jumps over
             // this statement and it is not executed.
             b.Emit(200);
             b.Place(end);
         }, {4}},
        {"While loop", [](ProgsBuilder& b, Val out) {
             b.Store(out, b.Float(0));
             // The condition is tested before each pass: out goes 0, 3, 6, 9, 12, and 12 is the
             // first value that fails out < 10.
             b.While([&] { return b.Op(OP_LT, out, b.Float(10)); },
                     [&] { b.Emit(OP_ADDSTORE_F, b.Float(3), out); });
         }, {12}},
        {"If else", [](ProgsBuilder& b, Val out) {
             b.If(b.Float(0), [&] { b.Store(out, b.Float(1)); }, [&] { b.Store(out, b.Float(2)); });
         }, {2}},
    };
    RunCases(*this, cases);
}

// The switch value belongs to the engine call: a called function's switch
// replaces its caller's.
TEST_F(ExecTest, SwitchStateIsSharedWithinOneEngineCall)
{
    ProgsBuilder b;
    Val out = b.NewGlobal("out", TYPE_FLOAT);
    Func inner = b.Function("inner");
    b.Begin(inner);
    Label l = b.NewLabel();
    // The jump goes to the very next statement; what matters is the 9 that this switch leaves
    // behind as the current switch value.
    b.EmitBranch(OP_SWITCH_F, l, b.Float(9));
    b.Place(l);
    b.End();
    Func main = b.Function("main");
    b.Begin(main);
    Label cases = b.NewLabel(), hit = b.NewLabel(), end = b.NewLabel();
    b.EmitBranch(OP_SWITCH_F, cases, b.Float(1));
    b.Place(cases);
    // The call sits between main's switch and its first case, so the current value has changed
    // from 1 to 9 by the time the case is tested.
    b.Call(inner);
    // It compares 9 with 9 and jumps to "hit", which stores 2. If each function kept its own
    // switch value, main would compare 1 with 9 and store 1.
    b.EmitBranch(OP_CASE, hit, b.Float(9));
    b.Store(out, b.Float(1));
    b.Goto(end);
    b.Place(hit);
    b.Store(out, b.Float(2));
    b.Place(end);
    b.End();
    LoadWithArea(b);
    Run("main");
    EXPECT_EQ(G(b, out).f, 2);
}

// Writes the fields of one entity by direct stores, then changes them in place through pointers,
// and finally reads them back both in the program and from the edict's own memory.
TEST_F(ExecTest, EntityFieldsAndPointers)
{
    ProgsBuilder b;
    Val out = b.NewGlobal("out", TYPE_VECTOR);
    Val ent = b.NewGlobal("ent", TYPE_ENTITY);
    kit::Field health = b.EngineField(FieldVar::health);
    kit::Field origin = b.EngineField(FieldVar::origin);
    kit::Field extra = b.NewField("extra", TYPE_FLOAT);
    Func main = b.Function("main");
    b.Begin(main);
    b.StoreField(ent, health, b.Float(50));
    b.StoreField(ent, origin, b.Vector(1, 2, 3));
    // The sum is taken while health is still 50, so extra stays 51 whatever the pointer statements
    // below do to health.
    b.StoreField(ent, extra, b.Op(OP_ADD_F, b.LoadField(ent, health), b.Float(1)));
    Val p = b.Address(ent, health);
    // The result goes to two places, the field behind the pointer and the third operand. That
    // operand must be a global the test can spare, here "out", which is overwritten near the end.
    b.Emit(OP_MULSTOREP_F, b.Float(2), p, out);  // health 100, out 100
    Val po = b.Address(ent, origin);
    Val tmp = b.Local(TYPE_VECTOR);
    // The origin goes from (1, 2, 3) to (2, 3, 4), then (2, 3, 3), then (20, 30, 30).
    b.Emit(OP_ADDSTOREP_V, b.Vector(1, 1, 1), po, tmp);
    b.Emit(OP_SUBSTOREP_V, b.Vector(0, 0, 1), po, tmp);
    b.Emit(OP_MULSTOREP_V, b.Float(10), po, tmp);  // origin 20 30 30
    b.Emit(OP_DIVSTOREP_F, b.Float(4), p, tmp);    // health 25
    b.Emit(OP_ADDSTOREP_F, b.Float(1), p, tmp);    // 26
    b.Emit(OP_SUBSTOREP_F, b.Float(2), p, tmp);    // 24
    b.Emit(OP_BITSETP, b.Float(1), p);             // 25
    b.Emit(OP_BITCLRP, b.Float(8), p);             // 17
    Val v = b.LoadField(ent, origin);
    // Adding a zero vector copies all three words of the origin to "out". The next store replaces
    // the first word with health, so "out" ends as (17, 30, 30).
    b.Emit(OP_ADD_V, v, b.Vector(0, 0, 0), out);
    b.Emit(OP_STORE_F, b.LoadField(ent, health), {out.word + 0, TYPE_FLOAT, -1});
    b.End();
    LoadWithArea(b);
    // An entity reference is a byte offset into the entity area, so slot 2 is twice pr_edict_size.
    // That size is read after the load, because the program's own field "extra" belongs to the
    // loaded layout.
    G(b, ent).i = 2 * pr_edict_size;
    Run("main");
    edict_t* e = Edict(2);
    EXPECT_EQ(e->v.health, 17);
    EXPECT_EQ(e->v.origin[0], 20);
    EXPECT_EQ(e->v.origin[1], 30);
    EXPECT_EQ(e->v.origin[2], 30);
    EXPECT_EQ(GetEdictFieldValue(e, "extra")->f, 51);
    EXPECT_EQ(G(b, out).f, 17);
    EXPECT_EQ(pr_globals[b.WordOf(out) + 1].f, 30);
    // Nothing outside slot 2's fields changed.
    for (int n : {0, 1, 3})
        for (int i = 0; i < pr_edict_size; i++)
            ASSERT_EQ(reinterpret_cast<uint8_t*>(Edict(n))[i], 0) << n;
    // The header in front of the fields must stay untouched too, so the stores hit the field words
    // and nothing before them.
    for (int i = 0; i < PR_EDICT_HEADER; i++)
        ASSERT_EQ(reinterpret_cast<uint8_t*>(e)[i], 0);
}

// The string, entity, field and function forms of the loads, stores and
// array reads move their word unchanged, as the float forms do.
TEST_F(ExecTest, TypedLoadsStoresAndArrayReads)
{
    // One row per word-sized type, naming the opcodes that load, store, store through a pointer
    // and read an array element. The field row uses the float form of the array read.
    struct Case {
        value_type_t type;
        uint16_t load, store, storep, fetch;
    } cases[] = {
        {TYPE_STRING, OP_LOAD_S, OP_STORE_S, OP_STOREP_S, OP_FETCH_GBL_S},
        {TYPE_ENTITY, OP_LOAD_ENT, OP_STORE_ENT, OP_STOREP_ENT, OP_FETCH_GBL_E},
        {TYPE_FIELD, OP_LOAD_FLD, OP_STORE_FLD, OP_STOREP_FLD, OP_FETCH_GBL_F},
        {TYPE_FUNCTION, OP_LOAD_FNC, OP_STORE_FNC, OP_STOREP_FNC, OP_FETCH_GBL_FNC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        ProgsBuilder b;
        Val ent = b.NewGlobal("ent", TYPE_ENTITY);
        Val loaded = b.NewGlobal("loaded", c.type);
        Val fetched = b.NewGlobal("fetched", c.type);
        kit::Field fld = b.NewField("fld", c.type);
        Val arr = b.Array("arr", c.type, 3);
        // This value and the 0x7654321 stored below are both odd and above 2^24, so neither
        // survives a conversion to float and back. They also differ, so the array read cannot pass
        // with the word left in t by the field load.
        b.SetInt({arr.word + 2, c.type, -1}, 0x1234567);
        Func main = b.Function("main");
        b.Begin(main);
        // The value travels constant, field, temporary, global: the store goes through a pointer
        // and the load through the entity and field, so both routes must reach the same word.
        Val p = b.Address(ent, fld);
        b.Emit(c.storep, b.Raw(c.type, 0x7654321), p);
        Val t = b.Local(c.type);
        b.Emit(c.load, ent, b.FieldConst(fld), t);
        b.Emit(c.store, t, loaded);
        b.Emit(c.fetch, arr, b.Float(2), t);
        b.Emit(c.store, t, fetched);
        b.End();
        LoadWithArea(b);
        G(b, ent).i = 3 * pr_edict_size;
        Run("main");
        EXPECT_EQ(GetEdictFieldValue(Edict(3), "fld")->i, 0x7654321);
        EXPECT_EQ(G(b, loaded).i, 0x7654321);
        EXPECT_EQ(G(b, fetched).i, 0x1234567);
    }
}

TEST_F(ExecTest, FrameOpcodes)
{
    // x is the first frame of the cycle and y the last; x above y means it counts down. A frame
    // equal to y wraps to x and sets the flag, a frame outside the range restarts at x with the
    // flag 0, and others move one step. With x 1 and y 3: frame 3 gives 1 and flag 1, frame 7
    // gives 1 and flag 0, frame 1 gives 2.
    struct Case {
        const char* name;
        uint16_t op;
        float x, y, frame;
        float want_frame, want_wrap;
    } cases[] = {
        {"up wraps", OP_CSTATE, 1, 3, 3, 1, 1},   {"up outside", OP_CSTATE, 1, 3, 7, 1, 0},
        {"up steps", OP_CSTATE, 1, 3, 1, 2, 0},   {"down wraps", OP_CSTATE, 3, 1, 1, 3, 1},
        {"down steps", OP_CSTATE, 3, 1, 3, 2, 0}, {"down outside", OP_CSTATE, 3, 1, 0, 3, 0},
        {"weapon", OP_CWSTATE, 1, 3, 3, 1, 1},
    };
    for (kit::Layout layout : {kit::Layout::v111, kit::Layout::v112})
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            ProgsBuilder b(layout);
            Func main = b.Function("main");
            b.Begin(main);
            b.Emit(c.op, b.Float(c.x), b.Float(c.y));
            b.End();
            LoadWithArea(b);
            edict_t* e = Edict(1);
            (c.op == OP_CSTATE ? e->v.frame : e->v.weaponframe) = c.frame;
            // These opcodes take no entity operand; they work on the one named by this_ent, here
            // slot 1.
            PR_GlobalInt(GlobalVar::this_ent) = pr_edict_size;
            PR_GlobalFloat(GlobalVar::time) = 10;
            // 5 is neither of the expected flags, so the opcode has to write the flag even when
            // the cycle does not wrap.
            PR_GlobalFloat(GlobalVar::cycle_wrap) = 5;
            Run("main");
            EXPECT_EQ(c.op == OP_CSTATE ? e->v.frame : e->v.weaponframe, c.want_frame);
            EXPECT_EQ(PR_GlobalFloat(GlobalVar::cycle_wrap), c.want_wrap);
            // The function that runs the opcode becomes the entity's next think function.
            EXPECT_EQ(e->v.think, Fn("main"));
            // The sum is made in double and rounded once to float. Adding 0.066667f in float could
            // round differently and break the exact comparison.
            EXPECT_EQ(e->v.next_think, static_cast<float>(10.0f + 0.066667));
        }

    ProgsBuilder b;
    Val ent = b.NewGlobal("ent", TYPE_ENTITY);
    Func think = b.Function("think");
    b.Begin(think);
    b.End();
    Func main = b.Function("main");
    b.Begin(main);
    // STATE takes its entity from this_ent (slot 1) and its think function from the second
    // operand, while THINKTIME names its entity itself (slot 3). Using two slots shows that
    // neither opcode writes to the other's entity.
    b.Emit(OP_STATE, b.Float(4), b.FuncConst(think));
    b.Emit(OP_THINKTIME, ent, b.Float(2.5f));
    b.End();
    LoadWithArea(b);
    G(b, ent).i = 3 * pr_edict_size;
    PR_GlobalInt(GlobalVar::this_ent) = pr_edict_size;
    PR_GlobalFloat(GlobalVar::time) = 1.5f;
    Run("main");
    EXPECT_EQ(Edict(1)->v.frame, 4);
    EXPECT_EQ(Edict(1)->v.think, think.index);
    EXPECT_EQ(Edict(1)->v.next_think, static_cast<float>(1.5f + 0.066667));
    // THINKTIME adds its operand to the current time: 1.5 + 2.5 = 4.
    EXPECT_EQ(Edict(3)->v.next_think, 4.0f);
}

// Records twelve raw draws, restarts the generator with the same seed and checks that the opcodes
// use up those draws in order: one for each of the three float forms and three for each of the
// three vector forms.
TEST_F(ExecTest, RandomOpcodes)
{
    // Scales a raw draw to a fraction. The expected values repeat the multiplications in double
    // and round to float at the end, since the comparison is exact.
    const double K = 1.0 / 2147483647.0;
    X_SeedRandom(11);
    std::vector<double> r;
    for (int i = 0; i < 12; i++)
        r.push_back(X_Random());
    ProgsBuilder b;
    Val out = b.NewGlobal("out", TYPE_VECTOR);
    Val o[6];
    for (Val& v : o)
        v = b.NewGlobal("o", TYPE_VECTOR);
    Func main = b.Function("main");
    b.Begin(main);
    Val rv = b.Global(GlobalVar::return_value);
    // Each random opcode leaves its result in the shared return value, so it has to be copied away
    // before the next one overwrites it.
    auto keep = [&](Val to) { b.Store(to, rv); };
    b.Emit(OP_RAND0);
    keep(o[0]);
    b.Emit(OP_RAND1, b.Float(10));
    keep(o[1]);
    b.Emit(OP_RAND2, b.Float(10), b.Float(2));  // lo 2, hi 10
    keep(o[2]);
    b.Emit(OP_RANDV0);
    keep(o[3]);
    b.Emit(OP_RANDV1, b.Vector(1, 2, 3));
    keep(o[4]);
    b.Emit(OP_RANDV2, b.Vector(0, 5, 1), b.Vector(1, 5, 0));
    keep(o[5]);
    b.End();
    (void)out;
    LoadWithArea(b);
    // Restarted after loading and right before the run, so that the first opcode gets r[0].
    X_SeedRandom(11);
    Run("main");
    auto word = [&](int i, int k) { return pr_globals[b.WordOf(o[i]) + k].f; };
    EXPECT_EQ(word(0, 0), static_cast<float>(r[0] * K));
    EXPECT_EQ(word(1, 0), static_cast<float>(r[1] * 10.0 * K));
    EXPECT_EQ(word(2, 0), static_cast<float>(2.0f + r[2] * 8.0 * K));
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(word(3, k), static_cast<float>(r[3 + k] * K));
        // RANDV1 scales each component by its own limit: k + 1 is component k of (1, 2, 3).
        EXPECT_EQ(word(4, k), static_cast<float>(r[6 + k] * (k + 1) * K));
    }
    // The two limits are ordered per component: (0, 1) as given, (5, 5) equal, (1, 0) swapped to
    // run from 0 to 1.
    EXPECT_EQ(word(5, 0), static_cast<float>(0.0f + r[9] * 1.0 * K));
    // Equal limits give exactly 5 but still use up the draw r[10], because the last component is
    // expected to come from r[11].
    EXPECT_EQ(word(5, 1), 5.0f);
    EXPECT_EQ(word(5, 2), static_cast<float>(0.0f + r[11] * 1.0 * K));
}

// CALL0 .. CALL8 with scalar and vector arguments: every argument lands in its
// parameter, and the caller's locals survive the call.
TEST_F(ExecTest, CallConventionZeroToEightArguments)
{
    for (int k = 0; k <= 8; k++) {
        SCOPED_TRACE(k);
        ProgsBuilder b;
        Val out = b.NewGlobal("out", TYPE_VECTOR);
        Val argc = b.NewGlobal("argc", TYPE_FLOAT);
        // f(p0 .. p{k-1}): parameter 1 is a vector, the others floats;
        // returns sum of p_i * 10^i (using the vector's z) in x, p1 in all.
        // Parameter lists are initializer lists: one per argument count.
        kit::Func callee = [&] {
            switch (k) {
            case 0: return b.Function("f", {}, TYPE_VECTOR);
            case 1: return b.Function("f", {TYPE_FLOAT}, TYPE_VECTOR);
            case 2: return b.Function("f", {TYPE_FLOAT, TYPE_VECTOR}, TYPE_VECTOR);
            case 3: return b.Function("f", {TYPE_FLOAT, TYPE_VECTOR, TYPE_FLOAT}, TYPE_VECTOR);
            case 4: return b.Function("f", {TYPE_FLOAT, TYPE_VECTOR, TYPE_FLOAT, TYPE_FLOAT}, TYPE_VECTOR);
            case 5:
                return b.Function("f", {TYPE_FLOAT, TYPE_VECTOR, TYPE_FLOAT, TYPE_FLOAT, TYPE_FLOAT},
                                  TYPE_VECTOR);
            case 6:
                return b.Function("f", {TYPE_FLOAT, TYPE_VECTOR, TYPE_FLOAT, TYPE_FLOAT, TYPE_FLOAT, TYPE_FLOAT},
                                  TYPE_VECTOR);
            case 7:
                return b.Function("f", {TYPE_FLOAT, TYPE_VECTOR, TYPE_FLOAT, TYPE_FLOAT, TYPE_FLOAT, TYPE_FLOAT,
                                        TYPE_FLOAT},
                                  TYPE_VECTOR);
            default:
                return b.Function("f", {TYPE_FLOAT, TYPE_VECTOR, TYPE_FLOAT, TYPE_FLOAT, TYPE_FLOAT, TYPE_FLOAT,
                                        TYPE_FLOAT, TYPE_FLOAT},
                                  TYPE_VECTOR);
            }
        }();
        // A builtin is bound by number: 1 here refers to table[1], which is filled in before the
        // program is loaded.
        Func count = b.Builtin("count", 1, {}, TYPE_FLOAT);
        b.Begin(callee);
        Val sum = b.Local(TYPE_VECTOR);
        b.Store(sum, b.Vector(0, 0, 0));
        // Each parameter gets its own decimal digit, so a swapped or lost argument changes the
        // sum. With three arguments it is 1 + 1*10 + 3*100 = 311, where the middle 1 is the z of
        // (7, 8, 1).
        float scale = 1;
        for (int i = 0; i < k; i++, scale *= 10) {
            Val p = b.Param(i);
            if (i == 1)
                p = {p.word + 2, TYPE_FLOAT, p.func};
            b.Emit(OP_ADDSTORE_F, b.Op(OP_MUL_F, p, b.Float(scale)), {sum.word, TYPE_FLOAT, sum.func});
        }
        // Passes the y of the vector argument back in the y of the result, which shows that the
        // middle word of a vector arrived as well.
        if (k >= 2)
            b.Store({sum.word + 1, TYPE_FLOAT, sum.func}, {b.Param(1).word + 1, TYPE_FLOAT, b.Param(1).func});
        b.Return(sum);
        b.End();
        Func main = b.Function("main");
        b.Begin(main);
        // The local is set before the call and read after it; 42 is lost if the callee's locals
        // overwrite the caller's.
        Val keep = b.Local(TYPE_FLOAT);
        b.Store(keep, b.Float(42));
        std::vector<Val> args;
        for (int i = 0; i < k; i++)
            args.push_back(i == 1 ? b.Vector(7, 8, 1) : b.Float(static_cast<float>(i + 1)));
        Val r;
        switch (k) {
        case 0: r = b.Call(callee, {}); break;
        case 1: r = b.Call(callee, {args[0]}); break;
        case 2: r = b.Call(callee, {args[0], args[1]}); break;
        case 3: r = b.Call(callee, {args[0], args[1], args[2]}); break;
        case 4: r = b.Call(callee, {args[0], args[1], args[2], args[3]}); break;
        case 5: r = b.Call(callee, {args[0], args[1], args[2], args[3], args[4]}); break;
        case 6: r = b.Call(callee, {args[0], args[1], args[2], args[3], args[4], args[5]}); break;
        case 7: r = b.Call(callee, {args[0], args[1], args[2], args[3], args[4], args[5], args[6]}); break;
        default:
            r = b.Call(callee, {args[0], args[1], args[2], args[3], args[4], args[5], args[6], args[7]});
        }
        // Copies the returned vector before the next call. The statement after it replaces z with
        // the kept local, so two arguments give out = (11, 8, 42).
        b.Emit(OP_ADD_V, r, b.Vector(0, 0, 0), out);
        b.Emit(OP_ADD_F, keep, b.Float(0), {out.word + 2, TYPE_FLOAT, -1});
        // pr_argc of a builtin call with 3 arguments
        b.Store(argc, b.Call(count, {b.Float(0), b.Float(0), b.Float(0)}));
        b.End();
        // Word 1 of the globals is where a builtin leaves its return value.
        table[1] = [] { pr_globals[1].f = static_cast<float>(pr_argc); };
        LoadWithArea(b);
        Run("main");
        // The sum is built in float in the same order as in the program, so both round alike. With
        // eight arguments the exact sum 87654311 has no float of its own and both sides become
        // 87654312.
        float want = 0, s = 1;
        for (int i = 0; i < k; i++, s *= 10)
            want += (i == 1 ? 1.0f : static_cast<float>(i + 1)) * s;
        EXPECT_EQ(G(b, out).f, want);
        EXPECT_EQ(pr_globals[b.WordOf(out) + 1].f, k >= 2 ? 8.0f : 0.0f);
        EXPECT_EQ(pr_globals[b.WordOf(out) + 2].f, 42.0f);
        EXPECT_EQ(G(b, argc).f, 3.0f);
    }
}

// A builtin that calls back into the interpreter.
int g_nested_fn;
// Runs g_nested_fn as a second engine call inside the first and adds the builtin's own argument to
// its result: 100 + 1 = 101 on the first call, 100 + 2 = 102 on the second.
void NestedBuiltin()
{
    // The argument is taken out first, because the parameter words are shared globals that code
    // run by the nested call may overwrite.
    float arg = pr_globals[4].f;
    PR_ExecuteProgram(g_nested_fn);
    pr_globals[1].f = pr_globals[1].f + arg;
}

TEST_F(ExecTest, NestedCallsFromABuiltin)
{
    ProgsBuilder b;
    Val out = b.NewGlobal("out", TYPE_FLOAT);
    Val n = b.NewGlobal("n", TYPE_FLOAT);
    Func nest = b.Builtin("nest", 5, {TYPE_FLOAT}, TYPE_FLOAT);
    // A loop of about 60000 statements, run twice: each engine call has its
    // own budget.
    Func inner = b.Function("inner", {}, TYPE_FLOAT);
    b.Begin(inner);
    Val i = b.Local(TYPE_FLOAT);
    b.Store(i, b.Float(0));
    // Two runs of this loop come to about 120000 statements, more than the 99999 allowed to one
    // engine call, so a budget shared with main would stop the second run.
    b.While([&] { return b.Op(OP_LT, i, b.Float(20000)); }, [&] { b.Emit(OP_ADDSTORE_F, b.Float(1), i); });
    // Counts completed runs; n must be 2 at the end.
    b.Emit(OP_ADDSTORE_F, b.Float(1), n);
    b.Return(b.Float(100));
    b.End();
    Func main = b.Function("main");
    b.Begin(main);
    // Holds 7 across both nested engine calls. They share one local stack with main, so each has
    // to give back just what it took.
    Val keep = b.Local(TYPE_FLOAT);
    b.Store(keep, b.Float(7));
    Val r1 = b.Call(nest, {b.Float(1)});
    Val r2 = b.Call(nest, {b.Float(2)});
    b.Store(out, b.Op(OP_ADD_F, b.Op(OP_ADD_F, r1, r2), keep));
    b.End();
    table[5] = NestedBuiltin;
    LoadWithArea(b);
    // Function numbers are looked up in the loaded program, so this has to follow the load; the
    // builtin reads the number during the run.
    g_nested_fn = Fn("inner");
    Run("main");
    EXPECT_EQ(G(b, out).f, 101 + 102 + 7);
    EXPECT_EQ(G(b, n).f, 2);
    EXPECT_EQ(pr_depth, 0);
    EXPECT_EQ(localstack_used, 0);
    EXPECT_EQ(pr_xfunction, nullptr);
}

// A function that calls itself n times: rec(n) { if (n) rec(n - 1); }
kit::ProgsBuilder Recursive(int locals)
{
    ProgsBuilder b;
    b.NewGlobal("depth", TYPE_FLOAT);
    Func rec = b.Function("rec", {TYPE_FLOAT});
    b.Begin(rec);
    // The extra locals are not used. They only make each activation take more words of the local
    // stack.
    for (int i = 0; i < locals; i++)
        b.Local(TYPE_FLOAT);
    b.If(b.Param(0), [&] { b.Call(rec, {b.Op(OP_SUB_F, b.Param(0), b.Float(1))}); });
    b.End();
    return b;
}

TEST_F(ExecTest, CallDepthAndLocalStack)
{
    ProgsBuilder b = Recursive(0);
    LoadWithArea(b);
    // 31 active functions work, the 32nd is refused.
    pr_globals[4].f = 30;
    // Run enters the function without passing arguments, so the parameter was written straight to
    // its word, 4. A start value of 30 counts down to 0 and gives 31 activations.
    Run("rec");
    pr_globals[4].f = 31;
    std::string out = RunError("rec");
    EXPECT_NE(out.find("\nstack overflow\n"), std::string::npos) << out;
    EXPECT_EQ(pr_depth, 0);
    EXPECT_EQ(localstack_used, 0);
    // An error must leave the interpreter usable: a stale depth would make even this short
    // recursion fail.
    pr_globals[4].f = 3;
    Run("rec");  // works again afterwards

    // 1 + 2049 words: the first call already does not fit.
    ProgsBuilder big = Recursive(2049);
    LoadWithArea(big);
    // With 0 the function does not recurse, so the error can come from nothing but the first
    // entry.
    pr_globals[4].f = 0;
    out = RunError("rec");
    EXPECT_NE(out.find("EnterFunction: locals stack overflow\n"), std::string::npos) << out;
    // 682 words each (parameter, locals, one temporary): three fit (2046),
    // the fourth does not.
    ProgsBuilder mid = Recursive(680);
    LoadWithArea(mid);
    // A parameter of 2 gives the activations 2, 1 and 0, which is three frames or 2046 words. A
    // parameter of 3 asks for 2728 words.
    pr_globals[4].f = 2;
    Run("rec");
    pr_globals[4].f = 3;
    out = RunError("rec");
    EXPECT_NE(out.find("EnterFunction: locals stack overflow\n"), std::string::npos) << out;
}

TEST_F(ExecTest, RunawayLoopStopsAfter99999Statements)
{
    ProgsBuilder b;
    Func main = b.Function("main");
    b.Begin(main);
    // The label stands on the GOTO itself, so the loop is a single statement that jumps to itself.
    Label top = b.Here();
    b.Goto(top);
    b.End();
    LoadWithArea(b);
    std::string out = RunError("main");
    EXPECT_NE(out.find("runaway loop error\n"), std::string::npos);
    // The statements run before the error are still credited to the function, so the profile shows
    // exactly where the budget ended.
    EXPECT_EQ(pr_functions[Fn("main")].profile, 99999);
}

// Tracing takes the slow path for every statement; the budget still ends the
// loop at the same statement.
TEST_F(ExecTest, RunawayLoopWhileTracing)
{
    ProgsBuilder b;
    Func traceon = b.Builtin("traceon", 7);
    Func main = b.Function("main");
    b.Begin(main);
    // The call is one of the 99999 counted statements, which leaves 99998 for the loop.
    b.Call(traceon);
    Label top = b.Here();
    b.Goto(top);
    b.End();
    table[7] = [] { pr_trace = 1; };
    LoadWithArea(b);
    std::string out = RunError("main");
    EXPECT_EQ(pr_functions[Fn("main")].profile, 99999);
    size_t gotos = 0;
    for (size_t at = out.find("GOTO"); at != std::string::npos; at = out.find("GOTO", at + 1))
        gotos++;
    // 99998 traced before the budget ran out, then the one in the report.
    EXPECT_EQ(gotos, 99999u);
    EXPECT_NE(out.find("runaway loop error\n"), std::string::npos);
}

TEST_F(ExecTest, RunErrors)
{
    // One failing body and the message it must print. The text is matched together with a newline,
    // so "bad entity 4" does not match a longer number. When protect is set, the case runs with
    // sv.active on, which the refusal to write to the world entity needs.
    struct Case {
        const char* name;
        std::function<void(ProgsBuilder&)> body;
        std::string text;
        bool protect = false;
    };
    // Makes an entity constant from any word, including ones that name no slot, so the bodies can
    // hand bad references to the opcodes.
    auto ent = [](ProgsBuilder& b, int32_t v) { return b.Raw(TYPE_ENTITY, v); };
    const std::vector<Case> cases = {
        {"call of 0", [](ProgsBuilder& b) { b.Emit(OP_CALL0, b.Raw(TYPE_FUNCTION, 0)); }, "NULL function"},
        {"call out of range", [](ProgsBuilder& b) { b.Emit(OP_CALL0, b.Raw(TYPE_FUNCTION, 999)); },
         "bad function 999"},
        {"builtin number", [](ProgsBuilder& b) { b.Call(b.Builtin("far", 114)); }, "Bad builtin call number"},
        {"empty builtin slot", [](ProgsBuilder& b) { b.Call(b.Builtin("empty", 9)); }, "Bad builtin call number"},
        {"world address", [=](ProgsBuilder& b) { b.Address(ent(b, 0), b.EngineField(FieldVar::health)); },
         "assignment to world entity", true},
        {"world think time", [=](ProgsBuilder& b) { b.Emit(OP_THINKTIME, ent(b, 0), b.Float(1)); },
         "assignment to world entity", true},
        {"array bound", [](ProgsBuilder& b) {
             // Three elements allow the indices 0 to 2, so 3 is the first one refused.
             Val arr = b.Array("arr", TYPE_FLOAT, 3);
             b.Fetch(arr, b.Float(3));
         }, "array index out of bounds: 3"},
        {"array below", [](ProgsBuilder& b) { b.Fetch(b.Array("arr", TYPE_FLOAT, 3), b.Float(-1)); },
         "array index out of bounds: -1"},
        {"array bound word beyond the globals", [](ProgsBuilder& b) {
             Val arr = b.Array("arr", TYPE_FLOAT, 1);
             // The word in front of the first element holds the array's bound. Raising it lets
             // index 70000 pass the bound test, and the fetch must then still be refused because
             // the element lies outside the globals.
             b.SetInt({arr.word - 1, TYPE_FLOAT, -1}, 1000000);
             b.Fetch(arr, b.Float(70000));
         }, "array index out of bounds: 70000"},
        {"switch v", [](ProgsBuilder& b) { b.EmitBranch(OP_SWITCH_V, b.Here(), b.Vector(1, 2, 3)); },
         "switch v not done yet!"},
        {"switch s", [](ProgsBuilder& b) { b.EmitBranch(OP_SWITCH_S, b.Here(), b.Str("x")); },
         "switch s not done yet!"},
        {"switch e", [](ProgsBuilder& b) { b.EmitBranch(OP_SWITCH_E, b.Here(), b.Float(0)); },
         "switch e not done yet!"},
        {"switch fnc", [](ProgsBuilder& b) { b.EmitBranch(OP_SWITCH_FNC, b.Here(), b.Float(0)); },
         "switch fnc not done yet!"},
        {"case first", [](ProgsBuilder& b) { b.EmitBranch(OP_CASE, b.Here(), b.Float(0)); }, "fucked case!"},
        {"caserange first", [](ProgsBuilder& b) { b.EmitBranch(OP_CASERANGE, b.Here(), b.Float(0), b.Float(1)); },
         "caserange fucked!"},
        {"bad opcode", [](ProgsBuilder& b) { b.Emit(105); }, "Bad opcode 105"},
        {"entity beyond the area", [=](ProgsBuilder& b) {
             b.LoadField(ent(b, 1 << 24), b.EngineField(FieldVar::health));
         }, "bad entity 16777216"},
        {"entity not at a slot", [=](ProgsBuilder& b) {
             // The reference lies inside the area but is not a multiple of the entity size, so it
             // points into the middle of slot 0.
             b.LoadField(ent(b, 4), b.EngineField(FieldVar::health));
         }, "bad entity 4"},
        {"negative entity", [=](ProgsBuilder& b) { b.Emit(OP_THINKTIME, ent(b, -8), b.Float(1)); },
         "bad entity -8"},
        {"field beyond", [=](ProgsBuilder& b) {
             b.Emit(OP_LOAD_F, ent(b, 0), b.FieldConst({5000, TYPE_FLOAT}), b.Local(TYPE_FLOAT));
         }, "bad field 5000"},
        {"vector field at the end", [=](ProgsBuilder& b) {
             // A vector needs three words. Starting at 164 it would use 164, 165 and 166, and 166
             // is already past the last field, although 164 alone would be valid.
             b.Emit(OP_LOAD_V, ent(b, 0), b.FieldConst({PR_MIN_ENTITY_FIELDS - 2, TYPE_VECTOR}),
                    b.Local(TYPE_VECTOR));
         }, "bad field 164"},
        {"pointer into an engine part", [](ProgsBuilder& b) {
             // Byte 8 lies inside the header of slot 0, which program pointers may not write; only
             // the field words after the header are open to them.
             b.Emit(OP_STOREP_F, b.Float(1), b.Raw(TYPE_POINTER, 8));
         }, "bad pointer 8"},
        {"pointer misaligned", [](ProgsBuilder& b) {
             // Two bytes into the first field word: inside the fields, but not at the start of a
             // word.
             b.Emit(OP_STOREP_F, b.Float(1), b.Raw(TYPE_POINTER, PR_EDICT_HEADER + 2));
         }, "bad pointer " + std::to_string(PR_EDICT_HEADER + 2)},
        {"pointer beyond", [](ProgsBuilder& b) {
             b.Emit(OP_ADDSTOREP_F, b.Float(1), b.Raw(TYPE_POINTER, 1 << 30), b.Local(TYPE_FLOAT));
         }, "bad pointer 1073741824"},
        {"state without an entity", [](ProgsBuilder& b) {
             // The program puts the bad reference into this_ent itself, because STATE reads its
             // entity from there and not from an operand.
             b.Store(b.Global(GlobalVar::this_ent), b.Raw(TYPE_ENTITY, 3));
             b.Emit(OP_STATE, b.Float(1), b.Float(0));
         }, "bad entity 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgsBuilder b;
        Func main = b.Function("main");
        b.Begin(main);
        c.body(b);
        b.End();
        // Number 9 is within the table but has no function, whereas 114 in the case before it has
        // no usable entry either; both must end in the same message.
        table[9] = nullptr;
        LoadWithArea(b, 4);
        // Set after loading and cleared at the end of the pass, since sv is a global that later
        // cases and tests share.
        sv.active = c.protect;  // the server is running a level
        std::string out = RunError("main");
        EXPECT_NE(out.find(c.text + "\n"), std::string::npos) << out;
        EXPECT_EQ(pr_depth, 0);
        EXPECT_EQ(localstack_used, 0);
        // After a program error pr_xfunction still points at main, the outermost function here.
        // After a normal return the nested call test expects it to be null.
        EXPECT_EQ(pr_xfunction, &pr_functions[Fn("main")]);
        sv.active = 0;
    }
}

TEST_F(ExecTest, EngineEntryErrors)
{
    ProgsBuilder b;
    Func main = b.Function("main");
    b.Begin(main);
    b.End();
    Func think = b.Builtin("think_builtin", 3);
    (void)think;
    LoadWithArea(b);
    // Covers the null function, a negative number and the first number past the end of the
    // function table.
    for (int n : {0, -1, progs->functions_count}) {
        try {
            PR_ExecuteProgram(n);
            ADD_FAILURE();
        } catch (const HostError& e) {
            EXPECT_STREQ(e.what(), "PR_ExecuteProgram: NULL function");
        }
    }
    // With this_ent set, the entity is printed first.
    PR_GlobalInt(GlobalVar::this_ent) = 2 * pr_edict_size;
    // A nonzero field gives the entity print a line to show after its heading.
    Edict(2)->v.health = 30;
    {
        support::PrintCapture cap;
        EXPECT_THROW(PR_ExecuteProgram(0), HostError);
        EXPECT_NE(cap.text().find("\nEDICT 2:\nhealth"), std::string::npos) << cap.text();
    }
    PR_GlobalInt(GlobalVar::this_ent) = 0;
    // A builtin entered directly runs as a call without arguments.
    static int calls;
    calls = 0;
    table[3] = [] { calls += 1 + pr_argc; };
    // A left-over count that must not reach the builtin: calls would become 6 instead of 1 if
    // pr_argc were not set to 0 on entry.
    pr_argc = 5;
    Run("think_builtin");
    EXPECT_EQ(calls, 1);
}

TEST_F(ExecTest, ErrorReportListsStatementAndCallStack)
{
    ProgsBuilder b;
    Func inner = b.Function("inner");
    b.Begin(inner);
    // The failing statement sits one call deep, so the report has two functions to list, innermost
    // first.
    b.Emit(OP_CALL0, b.Raw(TYPE_FUNCTION, 0));
    b.End();
    Func main = b.Function("main");
    b.Begin(main);
    b.Call(inner);
    b.End();
    LoadWithArea(b);
    std::string out = RunError("main");
    // Asking for the same constant again is expected to give the word the program already uses, so
    // the test need not know the layout of the globals.
    std::string fn0 = std::to_string(b.WordOf(b.Raw(TYPE_FUNCTION, 0)));
    // An operand is padded to 20 columns and followed by one space. A word number of two digits
    // takes 5 columns with "(?)", which leaves 15 spaces of padding.
    std::string want = "CALL0      " + fn0 + "(?)" + std::string(20 - fn0.size() - 3, ' ') + " \n" +
                       "      kit.qc : inner\n"
                       "      kit.qc : main\n"
                       "<NO FUNCTION>\n"
                       "NULL function\n";
    EXPECT_NE(out.find(want), std::string::npos) << out;

    // With the program cleared there are no frames left to list, so the call stack printer must
    // say so rather than follow old entries.
    PR_ClearProgs();
    support::PrintCapture cap;
    PR_PrintCallStack();
    EXPECT_EQ(cap.text(), "<NO STACK>\n");
}

void TraceOn() { pr_trace = 1; }

TEST_F(ExecTest, TracingPrintsEachStatement)
{
    ProgsBuilder p;
    Val pout = p.NewGlobal("out", TYPE_FLOAT);
    Func ptraceon = p.Builtin("traceon", 7);
    Func pmain = p.Function("main");
    p.Begin(pmain);
    // Tracing is switched on while this statement is already running, so the first traced
    // statement is the store after it.
    p.Call(ptraceon);
    p.Store(pout, p.Float(2));
    Label skip = p.NewLabel();
    p.EmitBranch(OP_IFNOT, skip, pout);
    p.Place(skip);
    p.Emit(OP_ADD_F, pout, pout, pout);
    p.End();
    table[7] = TraceOn;
    LoadWithArea(p);
    support::PrintCapture cap;
    Run("main");
    EXPECT_EQ(pr_trace, 1);  // on until the next engine call
    // Pads to at least 20 columns and adds one space; a longer operand is kept whole.
    auto pad = [](std::string s) {
        s.resize(std::max<size_t>(s.size(), 20), ' ');
        return s + " ";
    };
    std::string w = std::to_string(p.WordOf(pout));
    std::string two = std::to_string(p.WordOf(p.Float(2)));
    // The store shows names without values, while IFNOT and ADD_F also show what their inputs
    // hold. "branch 1" is the relative distance of the jump, here just the next statement, so
    // ADD_F follows whether or not the branch is taken.
    std::string want = "STORE_F    " + pad(two + "(?)") + pad(w + "(out)") + "\n" +
                       "IFNOT      " + pad(w + "(out)  2.0") + "branch 1\n" +
                       "ADD_F      " + pad(w + "(out)  2.0") + pad(w + "(out)  2.0") + pad(w + "(out)") +
                       "\n" + "DONE       \n";
    EXPECT_EQ(cap.text(), want);
    cap.clear();
    // The program's first statement is the CALL0 that switches tracing on. It would appear in the
    // text if tracing were still on from the previous run.
    Run("main");  // a new engine call starts with tracing off
    EXPECT_EQ(cap.text().find("CALL0"), std::string::npos);
}

// Statement counts of the functions: main runs 3 statements per call of work.
ProgsBuilder ProfiledProgram(const char* other_file)
{
    ProgsBuilder b;
    // Puts the second file name into the string table before Finish. The tests ask for the same
    // text again afterwards to get its offset for a function record.
    b.String(other_file);
    Val x = b.NewGlobal("x", TYPE_FLOAT);
    Func work = b.Function("work");
    b.Begin(work);
    // Eight additions make "work" the busiest function, with "main" and then "light" well behind,
    // so the order of the report is fixed.
    for (int i = 0; i < 8; i++)
        b.Emit(OP_ADD_F, x, x, x);
    b.End();
    Func light = b.Function("light");
    b.Begin(light);
    b.Emit(OP_ADD_F, x, x, x);
    b.End();
    Func main = b.Function("main");
    b.Begin(main);
    b.Call(work);
    b.Call(light);
    b.End();
    return b;
}

TEST_F(ExecTest, ProfileCommand)
{
    support::PrintCapture none;
    Cmd_TokenizeString("profile");
    PR_Profile_f();
    EXPECT_EQ(none.text(), "No program loaded\n");

    ProgsBuilder b = ProfiledProgram("other.qc");
    kit::ProgsFile file = b.Finish();
    // "light" lives in another source file.
    file.functions[2].file = b.String("other.qc");
    // The record is changed after Finish, so the program goes through a file and PR_LoadProgs
    // instead of LoadWithArea.
    Put("progs.dat", file.Bytes());
    PR_LoadProgs("start");
    Run("main");
    // work: 8 + DONE = 9, light: 2, main: CALL0, CALL0, DONE = 3; total 14.
    EXPECT_EQ(pr_functions[Fn("work")].profile, 9);
    EXPECT_EQ(pr_functions[Fn("light")].profile, 2);
    EXPECT_EQ(pr_functions[Fn("main")].profile, 3);

    support::PrintCapture cap;
    Cmd_TokenizeString("profile 2");
    PR_Profile_f();
    // Percentages are taken of all 14 statements, not just of the lines shown: 9/14 is 64.29 and
    // 3/14 is 21.43.
    EXPECT_EQ(cap.text(), "64.29 work\n21.43 main\n");
    EXPECT_EQ(pr_functions[Fn("light")].profile, 0);  // cleared although not shown

    // Each report clears the counts, so the program has to run again before the next one has
    // anything to show.
    Run("main");
    Cmd_TokenizeString("profile 5 s");
    PR_Profile_f();
    EXPECT_EQ(support::ReadFile(std::string(fs_userdir) + "/profile.txt"),
              "64.29 work\n21.43 main\n14.29 light\n");

    Run("main");
    Cmd_TokenizeString("profile H s byfile.txt");
    PR_Profile_f();
    EXPECT_EQ(support::ReadFile(std::string(fs_userdir) + "/byfile.txt"),
              "\"other.qc\"\n   14.29 light\n\"kit.qc\"\n   64.29 work\n   21.43 main\n");
    for (int i = 0; i < progs->functions_count; i++)
        EXPECT_EQ(pr_functions[i].profile, 0);

    // A name with a slash or with ".." is refused, which keeps the report inside the user
    // directory.
    for (const char* bad : {"profile s ../up.txt", "profile s sub/x.txt", "profile s a..b"}) {
        cap.clear();
        Cmd_TokenizeString(bad);
        PR_Profile_f();
        EXPECT_NE(cap.text().find("Refused file name"), std::string::npos) << bad;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("up.txt")));

    // An empty name names the user directory itself, which cannot be opened:
    // the report goes to the console.
    Run("main");
    cap.clear();
    Cmd_TokenizeString("profile s \"\" 1");
    // The quoted empty string has to count as an argument of its own; otherwise the 1 would be
    // taken as the file name instead of the line limit.
    ASSERT_EQ(Cmd_Argc(), 4);
    PR_Profile_f();
    EXPECT_EQ(cap.text(), "Could not open " + std::string(fs_userdir) + "/\n64.29 work\n");
    EXPECT_EQ(pr_functions[Fn("main")].profile, 0);
}

// Counts start from the file's values, which may be negative: only a file
// whose counts add up to exactly 0 is left out of the report by file.
TEST_F(ExecTest, ProfileByFileSkipsOnlyZeroSums)
{
    ProgsBuilder b = ProfiledProgram("other.qc");
    kit::ProgsFile file = b.Finish();
    const int32_t other = b.String("other.qc");
    // The counts are 12, -5 and 3, with a total of 10. other.qc adds up to -2, which is not 0, so
    // it is listed; main shows 3/10 = 30 percent and work 12/10 = 120 percent, while the negative
    // count of "light" gets no line.
    file.functions[1].profile = 12;  // work, kit.qc
    file.functions[2].profile = -5;  // light
    file.functions[2].file = other;
    file.functions[3].profile = 3;  // main
    file.functions[3].file = other;
    Put("progs.dat", file.Bytes());
    // The program is not run here: the counts come from the file as loaded, and the report must
    // still clear them, the negative one included.
    PR_LoadProgs("start");
    support::PrintCapture cap;
    Cmd_TokenizeString("profile h");
    PR_Profile_f();
    EXPECT_EQ(cap.text(), "\"other.qc\"\n   30.00 main\n\"kit.qc\"\n   120.00 work\n");
    for (int i = 0; i < progs->functions_count; i++)
        EXPECT_EQ(pr_functions[i].profile, 0);
}

} // namespace

namespace {

using progs_test::ExecTest;

// The example of the kit's README.
TEST_F(ExecTest, AssemblerReadmeExample)
{
    kit::ProgsBuilder b(kit::Layout::v112);
    kit::Val total = b.NewGlobal("total", TYPE_FLOAT);
    kit::Func add = b.Function("add", {TYPE_FLOAT, TYPE_FLOAT}, TYPE_FLOAT);
    b.Begin(add);
    b.Return(b.Op(OP_ADD_F, b.Param(0), b.Param(1)));
    b.End();
    kit::Func main = b.Function("main");
    b.Begin(main);
    b.Store(total, b.Call(add, {b.Float(2), b.Float(3)}));
    b.End();
    LoadWithArea(b);
    Run("main");
    EXPECT_EQ(G(b, total).f, 5);
}

// A host error met inside program code (here a bad string index) still
// leaves both stacks empty.
TEST_F(ExecTest, HostErrorInsideProgramEmptiesTheStacks)
{
    kit::ProgsBuilder b;
    kit::Func inner = b.Function("inner");
    b.Begin(inner);
    // Gives the inner function three local words, so the local stack is in use when the error
    // strikes and its being empty afterwards means something.
    b.Local(TYPE_VECTOR);
    b.Op(OP_EQ_S, b.Raw(TYPE_STRING, 99999), b.Str("x"));
    b.End();
    kit::Func main = b.Function("main");
    b.Begin(main);
    b.Call(inner);
    b.End();
    LoadWithArea(b);
    try {
        // The error is thrown as a HostError through two active functions, so nothing returns
        // normally to pop their frames.
        Run("main");
        ADD_FAILURE();
    } catch (const HostError& e) {
        EXPECT_STREQ(e.what(), "PR_GetString: invalid string offset 99999\n");
    }
    EXPECT_EQ(pr_depth, 0);
    EXPECT_EQ(localstack_used, 0);
}

} // namespace
