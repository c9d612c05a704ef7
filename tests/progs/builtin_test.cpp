// The builtins that need no world geometry, called from assembled programs:
// the table, maths, text and printing, console variables, search, frames,
// errors, precaching, light styles, sounds and the message writers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "builtin_calls.h"
#include "core/cmd.h"
#include "core/mathlib.h"
#include "core/sizebuf.h"
#include "edict_harness.h"
#include "progs/pr_cmds.h"
#include "render/render.h"

namespace {

using kit::Val;
using namespace progs_test;

// Each test assembles a small program, loads it into a level and runs its functions by name, then
// checks the result in the out global, the entity fields, the server's message buffers or the
// printed text. Globals and cases go into the builder before Start, because Start hands the
// builder to Level to be loaded. Arguments that vary are declared as program globals and filled
// between runs, so one assembled function can serve many inputs. The engine state the tests touch
// is global, so SetUp and TearDown put the commonly changed parts back to known values.
struct BuiltinTest : EdictTest {
    kit::ProgsBuilder b;
    // Built from b, and its constructor already adds the out global to that builder, so b has to
    // be declared first.
    BuiltinCalls c{b};
    // Holds four clients whatever the player count. svs.clients and host_client point into this
    // vector, so it must not be resized once Start has run.
    std::vector<client_t> clients = std::vector<client_t>(4);

    void SetUp() override
    {
        EdictTest::SetUp();
        Math_InitSineTable();
        Cbuf_Init();
        sv_protocol = PROTOCOL_DEFAULT;
        // The plaque test compares both masks as whole values, so bits left from an earlier test
        // would make it fail.
        info_mask = info_mask2 = 0;
    }
    void TearDown() override
    {
        sv_protocol = PROTOCOL_DEFAULT;
        // It may point into this fixture's clients, which are destroyed with the fixture.
        host_client = nullptr;
        EdictTest::TearDown();
    }
    // Loads the program into a level of `players` clients, all active and
    // spawned, with the real builtin table.
    void Start(int players = 2)
    {
        // Level comes first: EDICT_NUM in the loop below needs the level's entities.
        Level(b, players);
        pr_builtins = pr_builtin;
        svs.clients = clients.data();
        for (int i = 0; i < static_cast<int>(clients.size()); i++) {
            client_t& cl = clients[i];
            SZ_Init(&cl.message, cl.msgbuf, sizeof(cl.msgbuf));
            cl.message.allowoverflow = 1;
            // Entity 0 is the world, so client i plays entity i + 1. With two players, clients 0
            // and 1 are active on entities 1 and 2. The other two are inactive, though they too
            // get an entity pointer.
            cl.active = cl.spawned = i < players;
            cl.edict = EDICT_NUM(i + 1);
        }
        // These three buffers and the clients' own message buffers are where the message builtins
        // write. Setting them up afresh lets a test compare the whole contents from the first
        // byte.
        SZ_Init(&sv.datagram, sv.datagram_buf, sizeof(sv.datagram_buf));
        SZ_Init(&sv.reliable_datagram, sv.reliable_datagram_buf, sizeof(sv.reliable_datagram_buf));
        SZ_Init(&sv.signon, sv.signon_buf, sizeof(sv.signon_buf));
    }
    // A result takes one to three words. k picks a vector component, while numbers, strings and
    // entities sit in word 0 and are read through the member of eval_t that fits the type.
    eval_t& Out(int k = 0) { return pr_globals[b.WordOf(c.out) + k]; }
    std::string OutString() { return PR_GetString(Out().i); }
    // Stores the program's form of an entity reference, not a pointer or an entity number. The
    // program reads the global when it runs, so the new value counts from the next Run.
    void SetEnt(Val g, const edict_t* e) { pr_globals[b.WordOf(g)].i = EDICT_TO_PROG(e); }
    edict_t* NewEdict() { return ED_Alloc(); }
    // Copies only the cursize bytes written so far, not the whole buffer.
    static std::vector<uint8_t> Bytes(const sizebuf_t& sb) { return {sb.data, sb.data + sb.cursize}; }
    // Runs a function that must end the program with a run error; returns
    // the printed text.
    std::string RunError(const char* name)
    {
        // The host error itself says only "Program error"; the reason is in the printed text. The
        // capture must therefore be in place before the program runs.
        support::PrintCapture cap;
        EXPECT_EQ(HostErrorOf([&] { PR_ExecuteProgram(Fn(name)); }), "Program error") << name;
        return cap.text();
    }
    void Run(const char* name) { PR_ExecuteProgram(Fn(name)); }
    int Fn(const char* name)
    {
        // The interpreter takes an index into pr_functions, hence the pointer difference. An
        // unknown name marks the test as failed but does not stop it, and index 0 is handed on.
        function_t* f = PR_FunctionByName(name);
        EXPECT_NE(f, nullptr) << name;
        return f ? static_cast<int>(f - pr_functions) : 0;
    }
};

// Expected bytes: b(x) one byte, s(x) a short, coord(x) eighths, str(t) text and NUL.
struct Expect {
    // The bytes in the order written. Each writer returns the object itself, so a whole message
    // can be given as one chain and .v taken at its end.
    std::vector<uint8_t> v;
    Expect& b(int x)
    {
        v.push_back(static_cast<uint8_t>(x));
        return *this;
    }
    // Low byte first: 300 is 0x012C and gives 44, then 1. Masking after the shift also handles
    // negative values: -300 gives 0xD4, then 0xFE.
    Expect& s(int x) { return b(x & 0xff).b((x >> 8) & 0xff); }
    // Low half first, each half through s: 70000 is 0x00011170 and gives 0x70, 0x11, 0x01, 0x00.
    Expect& l(int x) { return s(x & 0xffff).s((x >> 16) & 0xffff); }
    // The product is cut toward zero: 1.5 becomes 12, and -16 becomes -128. Finer steps than an
    // eighth are lost.
    Expect& coord(float f) { return s(static_cast<int>(f * 8)); }
    Expect& f(float x)
    {
        // Copies the float's bit pattern rather than converting its value, so 4.0 is sent as
        // 0x40800000, low byte first.
        uint32_t u;
        std::memcpy(&u, &x, 4);
        return l(static_cast<int>(u));
    }
    Expect& str(const std::string& t)
    {
        // The closing zero is added even for an empty text, which then takes one byte.
        for (char ch : t)
            b(ch);
        return b(0);
    }
};

// ---- the table ---------------------------------------------------------------------------------

TEST_F(BuiltinTest, TableHoldsEverySlotWithTheSharedHandlers)
{
    // A program picks its builtin by slot number, so a hole in the table would become a call
    // through a null pointer.
    for (int i = 0; i < PR_MAX_BUILTINS; i++)
        EXPECT_NE(pr_builtin[i], nullptr) << i;
    EXPECT_EQ(pr_builtin[kMoveToGoal], &SV_MoveToGoal);
    EXPECT_EQ(pr_builtin[kChangeYaw], &PF_changeyaw);
    // Several slots share one handler, so programs that use either number get the same behaviour.
    // The next two loops check the same for sounds and models.
    for (int s : {77, 98, 103})
        EXPECT_EQ(pr_builtin[s], pr_builtin[kPrecacheFile]) << s;
    for (int s : {76, 96, 101})
        EXPECT_EQ(pr_builtin[s], pr_builtin[kPrecacheSound]) << s;
    for (int s : {75, 97, 102})
        EXPECT_EQ(pr_builtin[s], pr_builtin[kPrecacheModel]) << s;
    // Slots without a builtin of their own hold the handler of slot 0, which ends the program with
    // "unimplemented builtin". The cases for 39 and 113 below run two of them.
    for (int s : {39, 107, 108, 109, 110, 111, 112, 113})
        EXPECT_EQ(pr_builtin[s], pr_builtin[0]) << s;

    // PR_Init points the interpreter at the table.
    pr_builtins = nullptr;
    PR_Init();
    EXPECT_EQ(pr_builtins, pr_builtin);
    EXPECT_EQ(pr_numbuiltins, PR_MAX_BUILTINS);

    // Assembled by bare number, since the Slot enum has no names for these two.
    c.Case("fixme", 39);
    c.Case("last", 113);
    Start();
    EXPECT_NE(RunError("fixme").find("unimplemented builtin"), std::string::npos);
    EXPECT_NE(RunError("last").find("unimplemented builtin"), std::string::npos);
}

// ---- maths -----------------------------------------------------------------------------------------

TEST_F(BuiltinTest, MathsGoldenValues)
{
    struct Case {
        const char* name;
        int slot;
        std::vector<Val> args;
        float x, y, z;  // z and y ignored for scalar results (NAN)
    };
    const float N = NAN;
    // A quarter turn is 256 table entries, and the cosine is the sine a quarter turn further on.
    // So sin 90 reads entry 256, cos 90 reads 256 + 256 = 512, and cos 0 reads 256 again. Taking
    // the expected values from the table itself allows an exact comparison, even where an entry is
    // not exactly 0 or 1.
    const float cos90 = sint_table[512], sin90 = sint_table[256];
    // Angles are cut to whole degrees and brought into 0 to 360: the yaw of (1, 2) is 63.43 and
    // gives 63, that of (1, -1) is -45 and gives 315. A zero vector counts as pointing straight
    // down. concatv limits each component by the second vector, so (5, -5, 1) against 2 gives (2,
    // -2, 1). The normalize row is written as a product with 1 / 5.0f to get the same float
    // rounding.
    std::vector<Case> cases = {
        {"angles up", kVecToAngles, {b.Vector(0, 0, 1)}, 90, 0, 0},
        {"angles down", kVecToAngles, {b.Vector(0, 0, -1)}, 270, 0, 0},
        {"angles zero", kVecToAngles, {b.Vector(0, 0, 0)}, 270, 0, 0},
        {"angles back", kVecToAngles, {b.Vector(-1, 0, 0)}, 0, 180, 0},
        {"angles right", kVecToAngles, {b.Vector(1, -1, 0)}, 0, 315, 0},
        {"angles pitch cut", kVecToAngles, {b.Vector(1, 0, -1)}, 315, 0, 0},
        {"yaw of up", kVecToYaw, {b.Vector(0, 0, 5)}, 0, N, N},
        {"yaw cut toward zero", kVecToYaw, {b.Vector(1, 2, 0)}, 63, N, N},
        {"rint 2.5", kRint, {b.Float(2.5f)}, 2, N, N},
        {"rint 2.9", kRint, {b.Float(2.9f)}, 3, N, N},
        {"rint 2.95", kRint, {b.Float(2.95f)}, 3, N, N},
        {"rint -2.95", kRint, {b.Float(-2.95f)}, -3, N, N},
        {"rint 0", kRint, {b.Float(0)}, 0, N, N},
        {"floor", kFloor, {b.Float(-1.5f)}, -2, N, N},
        {"ceil", kCeil, {b.Float(1.2f)}, 2, N, N},
        {"fabs", kFabs, {b.Float(-3.5f)}, 3.5f, N, N},
        {"sqrt", kSqrt, {b.Float(16)}, 4, N, N},
        {"cos 90 reads entry 512", kCos, {b.Float(90)}, cos90, N, N},
        {"sin 90 reads entry 256", kSin, {b.Float(90)}, sin90, N, N},
        {"cos 0", kCos, {b.Float(0)}, sin90, N, N},
        {"vlen", kVlen, {b.Vector(3, 4, 12)}, 13, N, N},
        {"vhlen", kVhlen, {b.Vector(3, 4, 12)}, 5, N, N},
        {"normalize zero", kNormalize, {b.Vector(0, 0, 0)}, 0, 0, 0},
        {"normalize", kNormalize, {b.Vector(3, 0, 4)}, 3 * (1 / 5.0f), 0, 4 * (1 / 5.0f)},
        {"concatv", kConcatV, {b.Vector(5, -5, 1), b.Vector(2, 2, 2)}, 2, -2, 1},
    };
    // The functions are named by row number, and the loop below builds the same names again. The
    // readable names serve only the trace.
    for (size_t i = 0; i < cases.size(); i++)
        c.Case("case" + std::to_string(i), cases[i].slot, cases[i].args);
    Start();
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(cases[i].name);
        Run(("case" + std::to_string(i)).c_str());
        const float want[3] = {cases[i].x, cases[i].y, cases[i].z};
        for (int k = 0; k < 3; k++) {
            // NAN equals nothing, not even itself, so comparing a component marked with it would
            // always fail.
            if (!std::isnan(want[k])) {
                EXPECT_EQ(Out(k).f, want[k]) << k;
            }
        }
    }
}

// The order of the runs matters: makevectors leaves the three direction vectors in program
// globals, and factor, range and slope all work from them.
TEST_F(BuiltinTest, VectorsFromAnglesAndTheViewFactors)
{
    Val slope = b.NewGlobal("slope", TYPE_VECTOR);
    Val ent = b.NewGlobal("ent", TYPE_ENTITY);
    c.Case("makevectors", kMakeVectors, {b.Vector(10, 30, 0)});
    c.Case("factor", kVFactor, {b.Vector(1, 2, 3)});
    c.Case("range", kVFactorRange, {b.Vector(0, 10, -4), b.Vector(1, 20, 4)});
    c.Case("slope", kMatchAngleToSlope, {slope, ent});
    Start();
    Run("makevectors");
    vec3_t f, r, u;
    const vec3_t angles = {10, 30, 0};
    // The expected vectors come from the engine's own function with the same angles, so they can
    // be compared bit for bit.
    AngleVectors(angles, f, r, u);
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(PR_GlobalVector(GlobalVar::v_forward)[k], f[k]);
        EXPECT_EQ(PR_GlobalVector(GlobalVar::v_right)[k], r[k]);
        EXPECT_EQ(PR_GlobalVector(GlobalVar::v_up)[k], u[k]);
    }
    Run("factor");
    // The x factor weighs the right vector, y the forward vector and z the up vector, an order
    // easily mistaken for forward, right, up.
    for (int k = 0; k < 3; k++)
        EXPECT_EQ(Out(k).f, r[k] * 1 + f[k] * 2 + u[k] * 3);

    // One draw per component, x first.
    X_SeedRandom(7);
    float rnd[3];
    for (float& x : rnd)
        x = static_cast<float>(X_Random() / 2147483647.0);
    // Each component is the minimum plus the draw times the span: 0 to 1 has span 1, 10 to 20 has
    // span 10, and -4 to 4 has span 8.
    const float rv[3] = {0 + rnd[0] * 1, 10 + rnd[1] * 10, -4 + rnd[2] * 8};
    // The same seed again, so the builtin makes the same three draws as the loop above.
    X_SeedRandom(7);
    Run("range");
    for (int k = 0; k < 3; k++)
        EXPECT_EQ(Out(k).f, r[k] * rv[0] + f[k] * rv[1] + u[k] * rv[2]);

    // A monster facing east on a slope rising to the east: pitched, not rolled.
    edict_t* e = NewEdict();
    SetEnt(ent, e);
    e->v.angles[1] = 0;
    // Points at the first of the slope vector's three words in the loaded globals, so the lines
    // below write the argument the program will pass.
    float* sl = &pr_globals[b.WordOf(slope)].f;
    sl[0] = -0.5f;
    sl[1] = 0;
    sl[2] = 0.866f;
    Run("slope");
    // The angle is atan2(0.866, 0.5). As 0.866 is slightly less than the exact sine of 60 degrees,
    // it falls just short of 60 and is cut to 59. The normal leans toward -x, hence the yaw of
    // 180.
    EXPECT_EQ(Out(0).f, 59);  // vectoangles of the slope normal
    EXPECT_EQ(Out(1).f, 180);
    EXPECT_FLOAT_EQ(e->v.angles[0], 31);  // (59 - 90) x (forward . F = -1)
    EXPECT_NEAR(e->v.angles[2], 0, 1e-3);
    EXPECT_EQ(e->v.angles[1], 0);
}

TEST_F(BuiltinTest, RandomUsesTheEngineGenerator)
{
    c.Case("random", kRandom);
    Start();
    X_SeedRandom(3);
    const int expect = X_Random();
    // Going back to the same seed makes the builtin's draw equal to the one taken above.
    X_SeedRandom(3);
    Run("random");
    EXPECT_EQ(Out().f, static_cast<float>(expect / 2147483647.0));
    // One itself is allowed: the largest draws, divided by 2147483647 and rounded to float, come
    // out as exactly 1.0.
    EXPECT_LE(Out().f, 1.0f);
}

TEST_F(BuiltinTest, ChangeYawTurnsTheShortWayWithinTheSpeed)
{
    // The result is the whole turn still wanted, while the entity moves by no more than its speed.
    // From 315 to 45 the short way is +90, and a step of 45 reaches 360, which wraps to 0. From 90
    // to 350 it is -100, and a step of 5 leaves 85. A turn smaller than the speed, as from 0 to
    // 30, ends on the ideal yaw.
    struct Case {
        float yaw, ideal, speed, result, after;
    } cases[] = {{315, 45, 45, 90, 0}, {45, 315, 45, -90, 0}, {90, 90, 10, 0, 90}, {0, 30, 45, 30, 30},
                 {90, 350, 5, -100, 85}};
    c.Case("turn", kChangeYaw);
    Start();
    edict_t* e = NewEdict();
    // The builtin takes no arguments; it turns the entity named by this global.
    PR_GlobalInt(GlobalVar::this_ent) = EDICT_TO_PROG(e);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.yaw);
        e->v.angles[1] = k.yaw;
        e->v.ideal_yaw = k.ideal;
        e->v.yaw_speed = k.speed;
        Run("turn");
        EXPECT_EQ(Out().f, k.result);
        EXPECT_NEAR(e->v.angles[1], k.after, 0.01);
    }
}

// ---- text -------------------------------------------------------------------------------------------

TEST_F(BuiltinTest, NumberTextsAndTheRingOfSixteen)
{
    Val first = b.NewGlobal("first", TYPE_STRING);
    c.Case("three", kFtos, {b.Float(3)});
    c.Case("half", kFtos, {b.Float(2.5f)});
    c.Case("negative", kFtos, {b.Float(-1)});
    c.Case("vector", kVtos, {b.Vector(1, 2, 3)});
    // All sixteen calls happen in one run, and the first result is saved before the others
    // overwrite out. The conversions made earlier in this test do not matter, because only the
    // number of calls since the first one decides when its buffer is used again.
    kit::Func ring = b.Function("ring");
    b.Begin(ring);
    c.Call(kFtos, {b.Float(100)});
    b.Store(first, c.out);
    for (int i = 0; i < 15; i++)
        c.Call(kFtos, {b.Float(static_cast<float>(i))});
    b.End();
    c.Case("sixteenth", kFtos, {b.Float(7)});
    Start();
    Run("three");
    // Whole numbers are printed bare. Others get one decimal in a field five wide, which is where
    // the leading blanks come from, and vector components always use that field.
    EXPECT_EQ(OutString(), "3");
    Run("half");
    EXPECT_EQ(OutString(), "  2.5");
    Run("negative");
    EXPECT_EQ(OutString(), "-1");
    Run("vector");
    EXPECT_EQ(OutString(), "'  1.0   2.0   3.0'");

    Run("ring");
    // Keeps the string's index, not its text. Looking the index up again after one more call shows
    // that the buffer behind it has new contents.
    const int index = pr_globals[b.WordOf(first)].i;
    EXPECT_STREQ(PR_GetString(index), "100");  // intact after 15 more
    Run("sixteenth");
    EXPECT_STREQ(PR_GetString(index), "7");  // the 17th call reused its buffer
}

TEST_F(BuiltinTest, JoinedTextsStopAt255Characters)
{
    // The joined text would be 400 characters. The limit of 255 leaves the 200 a's and 55 z's, so
    // the checks look for 55 and make sure that 56 are not there.
    const std::string a(200, 'a'), z(200, 'z');
    c.Case("long", kDprint, {b.Str(a), b.Str(z)});
    c.Case("parts", kBprint, {b.Str("one "), b.Str("two")});
    Start(2);
    // Still active but not spawned, so it shows that bprint asks for both.
    clients[1].spawned = 0;
    developer.value = 1;
    support::PrintCapture cap;
    Run("long");
    std::string text = cap.text();
    EXPECT_NE(text.find("PF_VarString: overflow (string truncated)\n"), std::string::npos);
    EXPECT_NE(text.find(a + std::string(55, 'z')), std::string::npos);
    EXPECT_EQ(text.find(a + std::string(56, 'z')), std::string::npos);

    // bprint reaches the active, spawned clients only.
    Run("parts");
    EXPECT_EQ(Bytes(clients[0].message), Expect().b(svc_print).str("one two").v);
    EXPECT_EQ(clients[1].message.cursize, 0);
}

TEST_F(BuiltinTest, DprintfTakesTheProgramTextAsTextNotAsFormat)
{
    // Only the first %s is replaced, by the number or vector in its usual text form; %d, %n and %x
    // come out as written. In the third case there is no %s, so the argument is dropped.
    c.Case("number", kDprintf, {b.Str("hp %s %d%n%x\n"), b.Float(2.5f)});
    c.Case("vector", kDprintv, {b.Str("at %s!\n"), b.Vector(1, 2, 3)});
    c.Case("plain", kDprintf, {b.Str("no place %d\n"), b.Float(4)});
    Start();
    developer.value = 1;
    support::PrintCapture cap;
    Run("number");
    Run("vector");
    Run("plain");
    EXPECT_EQ(cap.text(), "hp   2.5 %d%n%x\nat '  1.0   2.0   3.0'!\nno place %d\n");
}

TEST_F(BuiltinTest, ClientTextsAndCommands)
{
    Val target = b.NewGlobal("target", TYPE_ENTITY);
    c.Case("sprint", kSprint, {target, b.Str("hi "), b.Str("there")});
    c.Case("center", kCenterPrint, {target, b.Str("middle")});
    c.Case("stuff", kStuffCmd, {target, b.Str("bf\n")});
    // The fraction shows which uses cut the value: both fields keep 3.7, but the command sent to
    // the client says 3.
    c.Case("class", kSetClass, {target, b.Float(3.7f)});
    Start(2);
    // Set to a client other than the target, so the check further down can tell that stuffcmd puts
    // it back and sends nothing to the wrong client.
    host_client = &clients[0];
    SetEnt(target, EDICT_NUM(2));
    Run("sprint");
    Run("center");
    Run("stuff");
    Run("class");
    EXPECT_EQ(Bytes(clients[1].message), Expect()
                                              .b(svc_print).str("hi there")
                                              .b(svc_centerprint).str("middle")
                                              .b(svc_stufftext).str("bf\n")
                                              .b(svc_stufftext).str("playerclass 3\n")
                                              .v);
    EXPECT_EQ(EDICT_NUM(2)->v.player_class, 3.7f);
    EXPECT_EQ(clients[1].playerclass, 3.7f);
    EXPECT_EQ(host_client, &clients[0]);  // put back
    EXPECT_EQ(clients[0].message.cursize, 0);

    // An entity that is not a client.
    SetEnt(target, EDICT_NUM(3));
    {
        support::PrintCapture cap;
        Run("sprint");
        Run("center");
        Run("class");
        EXPECT_EQ(cap.text(), "tried to sprint to a non-client\ntried to sprint to a non-client\n"
                              "tried to sprint to a non-client\n");
    }
    // Unlike the other three, which only print a line and carry on, stuffcmd ends the program when
    // its target is not a client.
    EXPECT_NE(RunError("stuff").find("Parm 0 not a client"), std::string::npos);
}

TEST_F(BuiltinTest, TextLinesByNumber)
{
    // The file has to exist before PR_LoadStrings reads it.
    PutText("strings.txt", "first\nsecond\n");
    c.Case("one", kGetString, {b.Float(1)});
    c.Case("two", kGetString, {b.Float(2)});
    c.Case("zero", kGetString, {b.Float(0)});
    c.Case("three", kGetString, {b.Float(3)});
    Start();
    PR_LoadStrings();
    ASSERT_EQ(pr_string_count, 2);
    Run("one");
    EXPECT_EQ(OutString(), "first");
    Run("two");
    EXPECT_EQ(OutString(), "second");
    EXPECT_NE(RunError("zero").find("PF_GetString: index(0) < 1"), std::string::npos);
    EXPECT_NE(RunError("three").find("PF_GetString: index(2) >= pr_string_count(2)"), std::string::npos);
}

// ---- console ----------------------------------------------------------------------------------------

TEST_F(BuiltinTest, ConsoleVariablesAndCommands)
{
    c.Case("set", kCvarSet, {b.Str("scratch1"), b.Str("2.5")});
    c.Case("get", kCvar, {b.Str("scratch1")});
    c.Case("none", kCvar, {b.Str("no_such_variable")});
    c.Case("local", kLocalCmd, {b.Str("echo hi\n")});
    Start();
    Run("set");
    EXPECT_EQ(scratch1.value, 2.5f);
    Run("get");
    EXPECT_EQ(Out().f, 2.5f);
    Run("none");
    EXPECT_EQ(Out().f, 0);
    Run("local");
    // localcmd only queues its text, and nothing here runs the queue, so it is all still there.
    // The length comes from cursize, because the buffer is not a terminated string.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(cmd_text.data), cmd_text.cursize), "echo hi\n");
}

// ---- search -----------------------------------------------------------------------------------------

TEST_F(BuiltinTest, FindNextentAndFindRadius)
{
    Val from = b.NewGlobal("from", TYPE_ENTITY);
    c.Case("find", kFind, {from, b.FieldConst(b.EngineField(FieldVar::classname)), b.Str("torch")});
    // A field offset far beyond the entity's fields, which must end in a run error instead of a
    // read.
    c.Case("badfield", kFind, {from, b.Raw(TYPE_FIELD, 1 << 20), b.Str("torch")});
    c.Case("next", kNextEnt, {from});
    c.Case("radius", kFindRadius, {b.Vector(0, 0, 0), b.Float(100)});
    c.Case("zero", kFindRadius, {b.Vector(10, 0, 0), b.Float(0)});
    Start(1);
    edict_t* e[5];
    for (int i = 0; i < 5; i++) {
        e[i] = NewEdict();
        e[i]->v.solid = static_cast<float>(SOLID_BOX);
    }
    e[1]->v.classname = PR_SetEngineString("torch");
    e[3]->v.classname = PR_SetEngineString("torch");
    e[2]->v.classname = PR_SetEngineString("torch");
    // Its classname matches too, so both find and nextent would stop at it if freed entities were
    // not passed over.
    ED_Free(e[2]);
    // Box centres: e0 at 10 (radius 0 hits it), e1 at 100 exactly, e3 beyond,
    // e4 inside but not solid.
    e[0]->v.origin[0] = 10;
    // Distance is measured to the middle of the box: 60 + (30 + 50) / 2 = 100, exactly the radius,
    // which still counts as inside.
    e[1]->v.origin[0] = 60;
    e[1]->v.mins[0] = 30;
    e[1]->v.maxs[0] = 50;
    e[3]->v.origin[0] = 101;
    e[4]->v.solid = 0;

    // The search begins after the given entity, so the world, entity 0, starts it from the
    // beginning. The world is also the answer when nothing more is found.
    SetEnt(from, sv.edicts);
    Run("find");
    EXPECT_EQ(Out().i, EDICT_TO_PROG(e[1]));
    SetEnt(from, e[1]);
    Run("find");
    EXPECT_EQ(Out().i, EDICT_TO_PROG(e[3]));  // the freed one is skipped
    SetEnt(from, EDICT_NUM(sv.num_edicts - 1));
    Run("find");
    EXPECT_EQ(Out().i, 0);
    EXPECT_NE(RunError("badfield").find("bad field"), std::string::npos);

    SetEnt(from, e[1]);
    Run("next");
    EXPECT_EQ(Out().i, EDICT_TO_PROG(e[3]));
    SetEnt(from, e[4]);
    Run("next");
    EXPECT_EQ(Out().i, 0);

    Run("radius");
    EXPECT_EQ(Out().i, EDICT_TO_PROG(e[1]));  // highest number first
    // The hits are linked through chain, each to the next lower number, and the world ends the
    // list: e1, e0, 0.
    EXPECT_EQ(e[1]->v.chain, EDICT_TO_PROG(e[0]));
    EXPECT_EQ(e[0]->v.chain, 0);
    Run("zero");
    EXPECT_EQ(Out().i, EDICT_TO_PROG(e[0]));
    EXPECT_EQ(e[0]->v.chain, 0);
}

TEST_F(BuiltinTest, EntityArgumentsAreChecked)
{
    // Raw values that refer to no entity: 5 lies between two valid references, and 1 << 28 lies
    // far past the last one.
    c.Case("odd", kRemove, {b.Raw(TYPE_ENTITY, 5)});
    c.Case("far", kEprint, {b.Raw(TYPE_ENTITY, 1 << 28)});
    Start();
    EXPECT_NE(RunError("odd").find("bad entity 5"), std::string::npos);
    EXPECT_NE(RunError("far").find("bad entity"), std::string::npos);
}

// ---- frames -------------------------------------------------------------------------------------------

TEST_F(BuiltinTest, FrameHelpers)
{
    // Each row gives the range, the frame before, the frame after and the result. advanceframe
    // returns 2 on reaching the last frame (2 to 3), 1 on wrapping from it (3 to 0), and 0
    // otherwise, even when a frame outside the range restarts it (7 to 0). The weapon version
    // differs: 3 on reaching the end, 2 on wrapping, 1 on a restart from outside. When its start
    // and end are equal the frame stays put, with 2 if it is that frame and 0 if not.
    struct Case {
        int slot;
        float s, e, frame, after, result;
    } cases[] = {
        {kAdvanceFrame, 0, 3, 3, 0, 1},        {kAdvanceFrame, 0, 3, 2, 3, 2},
        {kAdvanceFrame, 0, 3, 7, 0, 0},        {kAdvanceFrame, 0, 3, 0, 1, 0},
        {kRewindFrame, 3, 0, 0, 3, 1},         {kRewindFrame, 3, 0, 1, 0, 2},
        {kRewindFrame, 3, 0, 5, 3, 0},         {kRewindFrame, 3, 0, 3, 2, 0},
        {kAdvanceWeaponFrame, 5, 1, 2, 1, 3},  {kAdvanceWeaponFrame, 5, 1, 9, 5, 1},
        {kAdvanceWeaponFrame, 5, 1, 1, 5, 2},  {kAdvanceWeaponFrame, 1, 5, 2, 3, 0},
        {kAdvanceWeaponFrame, 4, 4, 2, 2, 0},  {kAdvanceWeaponFrame, 4, 4, 4, 4, 2},
    };
    for (size_t i = 0; i < std::size(cases); i++)
        c.Case("f" + std::to_string(i), cases[i].slot, {b.Float(cases[i].s), b.Float(cases[i].e)});
    Start();
    edict_t* e = NewEdict();
    PR_GlobalInt(GlobalVar::this_ent) = EDICT_TO_PROG(e);
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(i);
        const Case& k = cases[i];
        // The weapon helper steps weaponframe and the other two step frame, so each row must set
        // and check the field its builtin uses.
        float& field = k.slot == kAdvanceWeaponFrame ? e->v.weaponframe : e->v.frame;
        field = k.frame;
        Run(("f" + std::to_string(i)).c_str());
        EXPECT_EQ(field, k.after);
        EXPECT_EQ(Out().f, k.result);
    }
}

// ---- errors, entities, plaques ---------------------------------------------------------------

TEST_F(BuiltinTest, ErrorsEndTheGameAndObjErrorFreesItsEntity)
{
    c.Case("error", kError, {b.Str("bad "), b.Str("thing")});
    c.Case("objerror", kObjError, {b.Str("broken")});
    c.Case("brk", kBreak);
    Start();
    edict_t* e = NewEdict();
    PR_GlobalInt(GlobalVar::this_ent) = EDICT_TO_PROG(e);
    std::string text = RunError("error");
    EXPECT_NE(text.find("======SERVER ERROR in error:\nbad thing\n"), std::string::npos);
    // error leaves the current entity alone. objerror below frees it, although both end the
    // program with the same host error.
    EXPECT_FALSE(e->free);
    text = RunError("objerror");
    EXPECT_NE(text.find("======OBJECT ERROR in objerror:\nbroken\n"), std::string::npos);
    EXPECT_TRUE(e->free);

    support::PrintCapture cap;
    Run("brk");
    Run("brk");
    // Two calls, one line: the message is printed the first time only.
    EXPECT_EQ(cap.text(), "break statement\n");
}

TEST_F(BuiltinTest, SpawnAndRemove)
{
    Val target = b.NewGlobal("target", TYPE_ENTITY);
    c.Case("spawn", kSpawn);
    c.Case("temp", kSpawnTemp);
    c.Case("remove", kRemove, {target});
    Start(2);
    Run("spawn");
    // Entity 0 is the world, 1 and 2 are the players, and the next 30 are kept for temporary
    // entities. An ordinary spawn therefore starts at 33, while spawn_temp takes the first of the
    // reserved ones, 3.
    EXPECT_EQ(NUM_FOR_EDICT(PROG_TO_EDICT(Out().i)), 2 + 30 + 1);
    Run("temp");
    EXPECT_EQ(NUM_FOR_EDICT(PROG_TO_EDICT(Out().i)), 3);

    developer.value = 1;
    // The world and a client are refused with a message that names the calling function, here also
    // called remove, and both stay in use.
    for (int n : {0, 2}) {
        support::PrintCapture cap;
        SetEnt(target, EDICT_NUM(n));
        Run("remove");
        EXPECT_FALSE(EDICT_NUM(n)->free);
        EXPECT_NE(cap.text().find(n ? "Tried to remove a client at remove" : "Tried to remove the world at remove"),
                  std::string::npos);
    }
    SetEnt(target, EDICT_NUM(33));
    Run("remove");
    EXPECT_TRUE(EDICT_NUM(33)->free);
}

TEST_F(BuiltinTest, InfoPlaqueMaskModes)
{
    // The second argument is the mode: 1 sets the bit, 0 flips it, 2 clears it, and 3 changes
    // nothing. Indexes from 32 on go to the second mask, so 40 is its bit 40 - 32 = 8. Index 64
    // lies past both masks.
    c.Case("set40", kUpdateInfoPlaque, {b.Float(40), b.Float(1)});
    c.Case("flip40", kUpdateInfoPlaque, {b.Float(40), b.Float(0)});
    c.Case("clear3", kUpdateInfoPlaque, {b.Float(3), b.Float(2)});
    c.Case("set3", kUpdateInfoPlaque, {b.Float(3), b.Float(1)});
    c.Case("none3", kUpdateInfoPlaque, {b.Float(3), b.Float(3)});
    c.Case("high", kUpdateInfoPlaque, {b.Float(64), b.Float(0)});
    Start();
    Run("set40");
    EXPECT_EQ(info_mask2, 1 << 8);
    // Setting a bit that is already set keeps it, unlike the flip that follows.
    Run("set40");
    EXPECT_EQ(info_mask2, 1 << 8);
    Run("flip40");
    EXPECT_EQ(info_mask2, 0);
    Run("clear3");  // already clear
    EXPECT_EQ(info_mask, 0);
    Run("set3");
    EXPECT_EQ(info_mask, 1 << 3);
    Run("none3");
    EXPECT_EQ(info_mask, 1 << 3);
    Run("clear3");
    EXPECT_EQ(info_mask, 0);
    Run("high");
    EXPECT_EQ(info_mask | info_mask2, 0);
}

TEST_F(BuiltinTest, PlaqueIndexAndWhiteFlash)
{
    PutText("strings.txt", "a\nb\n");
    // The first argument is the message destination; 2 is the reliable datagram. An index equal to
    // the line count is still accepted, and so is 0, so with two lines the valid range is 0 to 2.
    c.Case("zero", kPlaqueDraw, {b.Float(2), b.Float(0)});
    c.Case("count", kPlaqueDraw, {b.Float(2), b.Float(2)});
    c.Case("neg", kPlaqueDraw, {b.Float(2), b.Float(-1)});
    c.Case("over", kPlaqueDraw, {b.Float(2), b.Float(3)});
    c.Case("flash", kDoWhiteFlash);
    Start();
    PR_LoadStrings();
    Run("zero");
    Run("count");
    Run("flash");
    EXPECT_EQ(Bytes(sv.reliable_datagram),
              Expect().b(svc_plaque).s(0).b(svc_plaque).s(2).b(svc_stufftext).str("wf\n").v);
    EXPECT_NE(RunError("neg").find("PF_plaque_draw: index(-1) < 1"), std::string::npos);
    EXPECT_NE(RunError("over").find("PF_plaque_draw: index(3) >= pr_string_count(2)"), std::string::npos);
}

// ---- precaching ----------------------------------------------------------------------------------

TEST_F(BuiltinTest, SoundPrecacheLimitsByProtocol)
{
    Val name = b.NewGlobal("name", TYPE_STRING);
    c.Case("sound", kPrecacheSound, {name});
    c.Case("sound4", 101, {name});
    c.Case("blank", kPrecacheSound, {b.Str(" x.wav")});
    c.Case("empty", kPrecacheSound, {b.Str("")});
    c.Case("file", kPrecacheFile, {b.Str("anything")});
    Start();
    std::vector<std::string> names;
    // One name more than the larger table can take, so names[room] exists for the overflow check
    // under both protocols. The vector is complete before any c_str is taken, so those pointers
    // stay valid.
    for (int i = 1; i <= 512; i++)
        names.push_back("s/" + std::to_string(i) + ".wav");
    auto precache = [&](int i, const char* fn) {
        pr_globals[b.WordOf(name)].i = PR_SetEngineString(names[i].c_str());
        Run(fn);
    };
    for (int protocol : {PROTOCOL_OLD, PROTOCOL_DEFAULT}) {
        SCOPED_TRACE(protocol);
        sv_protocol = protocol;
        // Empties the table, so the second protocol starts from nothing and its room can be
        // counted exactly.
        std::memset(sv.sound_precache, 0, sizeof(sv.sound_precache));
        // Entry 0 is not handed out: the first name goes to entry 1, and name room - 1 to entry
        // room. That leaves 255 of 256 and 511 of 512.
        const int room = protocol == PROTOCOL_OLD ? 255 : 511;
        // Alternates between the two slots that share the handler, so both are seen to fill the
        // same table.
        for (int i = 0; i < room; i++)
            precache(i, i % 2 ? "sound4" : "sound");
        EXPECT_EQ(sv.sound_precache[room], names[room - 1]);
        // The same name again adds nothing and returns the name.
        precache(7, "sound");
        EXPECT_EQ(Out().i, pr_globals[b.WordOf(name)].i);
        pr_globals[b.WordOf(name)].i = PR_SetEngineString(names[room].c_str());
        EXPECT_NE(RunError("sound").find("PF_precache_sound: overflow"), std::string::npos);
    }
    EXPECT_NE(RunError("blank").find("Bad string"), std::string::npos);
    EXPECT_NE(RunError("empty").find("Bad string"), std::string::npos);

    // Only while the level loads, unless the create command opens it.
    sv.state = ss_active;
    // The same bad name now gives a different error, which shows that the level state is checked
    // before the name.
    EXPECT_NE(RunError("blank").find("PF_precache_sound: Precache can only be done in spawn functions"),
              std::string::npos);
    ignore_precache = 1;
    EXPECT_NE(RunError("blank").find("Bad string"), std::string::npos);
    // A global that SetUp does not reset, so it has to be put back here for the tests that follow.
    ignore_precache = 0;
    Run("file");  // precache_file only hands back its argument
    EXPECT_EQ(OutString(), "anything");
}

// ---- light styles ----------------------------------------------------------------------------------

TEST_F(BuiltinTest, LightStyles)
{
    c.Case("style", kLightStyle, {b.Float(5), b.Str("abc")});
    // Levels are limited to the letters: 30 becomes z and -3 becomes a. Style numbers are not
    // limited; those outside 0 to 63 end the program.
    c.Case("high", kLightStyleStatic, {b.Float(2), b.Float(30)});
    c.Case("low", kLightStyleStatic, {b.Float(3), b.Float(-3)});
    c.Case("bad", kLightStyle, {b.Float(64), b.Str("m")});
    c.Case("badstatic", kLightStyleStatic, {b.Float(-1), b.Float(1)});
    c.Case("value", kLightStyleValue, {b.Float(3)});
    c.Case("value64", kLightStyleValue, {b.Float(64)});
    c.Case("valueneg", kLightStyleValue, {b.Float(-1)});
    Start(3);
    clients[1].active = clients[1].spawned = 0;
    clients[2].spawned = 0;  // connected, not yet in the game: still told
    Run("style");  // loading: stored only
    EXPECT_STREQ(sv.lightstyles[5], "abc");
    EXPECT_EQ(clients[0].message.cursize, 0);
    sv.state = ss_active;
    Run("high");
    Run("low");
    EXPECT_STREQ(sv.lightstyles[2], "z");
    EXPECT_STREQ(sv.lightstyles[3], "a");
    const auto sent = Expect().b(svc_lightstyle).b(2).str("z").b(svc_lightstyle).b(3).str("a").v;
    EXPECT_EQ(Bytes(clients[0].message), sent);
    EXPECT_EQ(clients[1].message.cursize, 0);
    EXPECT_EQ(Bytes(clients[2].message), sent);
    EXPECT_NE(RunError("bad").find("PF_lightstyle: bad style 64"), std::string::npos);
    EXPECT_NE(RunError("badstatic").find("PF_lightstylestatic: bad style -1"), std::string::npos);

    // The value is given back divided by 22, so 264 reads as 12.
    d_lightstylevalue[3] = 264;
    Run("value");
    EXPECT_EQ(Out().f, 12);
    d_lightstylevalue[3] = 0;
    // out still holds 12 at this point, so reading 0 afterwards shows that the call with a style
    // past the end did answer 0.
    Run("value64");
    EXPECT_EQ(Out().f, 0);
    Run("valueneg");
    EXPECT_EQ(Out().f, 0);
}

// ---- level change ------------------------------------------------------------------------------------

TEST_F(BuiltinTest, ChangeLevelLatchAndCommandChoice)
{
    c.Case("go", kChangeLevel, {b.Str("e1m2"), b.Str("start2")});
    // A semicolon, a quote or a newline in a map name could end the queued command and start
    // another, so each of them must make the builtin refuse.
    c.Case("inject", kChangeLevel, {b.Str("e1m2;quit"), b.Str("x")});
    c.Case("quote", kChangeLevel, {b.Str("e1m2"), b.Str("a\"b")});
    c.Case("newline", kChangeLevel, {b.Str("e1m2\nquit"), b.Str("x")});
    Start();
    auto queued = [] { return std::string(reinterpret_cast<char*>(cmd_text.data), cmd_text.cursize); };
    for (const char* refused : {"inject", "quote", "newline"}) {
        support::PrintCapture cap;
        Run(refused);
        EXPECT_NE(cap.text().find("changelevel: refused"), std::string::npos) << refused;
    }
    EXPECT_EQ(queued(), "");
    // A refused call must not set the latch either, or the valid change below would be ignored.
    EXPECT_EQ(svs.changelevel_issued, 0);

    PR_GlobalFloat(GlobalVar::serverflags) = 1;
    Run("go");
    // The second call finds changelevel_issued set and queues nothing, so the command appears
    // once.
    Run("go");
    EXPECT_EQ(queued(), "changelevel2 e1m2 start2\n");
    SZ_Clear(&cmd_text);
    // Both the queue and the latch are cleared; with the latch still set, the next call would
    // queue nothing. The serverflags value then decides between changelevel2 and changelevel.
    svs.changelevel_issued = 0;
    PR_GlobalFloat(GlobalVar::serverflags) = 16;
    Run("go");
    EXPECT_EQ(queued(), "changelevel e1m2 start2\n");
}

TEST_F(BuiltinTest, SpawnParmsOfAClient)
{
    Val target = b.NewGlobal("target", TYPE_ENTITY);
    c.Case("parms", kSetSpawnParms, {target});
    Start(2);
    // Different values in every place, so a shifted or swapped parameter would show. The program's
    // side is 16 words in a row, starting at spawn_parm1.
    for (int i = 0; i < 16; i++)
        clients[1].spawn_parms[i] = static_cast<float>(i * 3);
    SetEnt(target, EDICT_NUM(2));
    Run("parms");
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(pr_globals[PR_GlobalWord(GlobalVar::spawn_parm1) + i].f, i * 3.0f);
    SetEnt(target, EDICT_NUM(3));
    EXPECT_NE(RunError("parms").find("Entity is not a client"), std::string::npos);
}

// ---- sounds and effects ----------------------------------------------------------------------------

TEST_F(BuiltinTest, BadSoundArgumentsAreFatal)
{
    Val vol = b.NewGlobal("vol", TYPE_FLOAT);
    Val att = b.NewGlobal("att", TYPE_FLOAT);
    Val ch = b.NewGlobal("ch", TYPE_FLOAT);
    Val self = b.Global(GlobalVar::this_ent);
    c.Case("sound", kSound, {self, ch, b.Str("a.wav"), vol, att});
    c.Case("stop", kStopSound, {self, ch});
    c.Case("update", kUpdateSoundPos, {self, ch});
    Start();
    // Only precached sounds can be played, and the name's place in the table, 1, is the number
    // that goes into the message.
    std::strcpy(sv.sound_precache[1], "a.wav");
    edict_t* e = NewEdict();
    PR_GlobalInt(GlobalVar::this_ent) = EDICT_TO_PROG(e);
    auto set = [&](float v, float a, float k) {
        pr_globals[b.WordOf(vol)].f = v;
        pr_globals[b.WordOf(att)].f = a;
        pr_globals[b.WordOf(ch)].f = k;
    };
    // Bad arguments here raise the system error, not the program's run error, so RunError does not
    // fit. It gives "no error" when the call returns normally.
    auto fatal = [&](const char* fn) { return SysErrorOf([&] { Run(fn); }); };
    set(1.0f, 4, 7);
    EXPECT_EQ(fatal("sound"), "no error");  // 255, the largest attenuation, the last channel
    // The leading 2 says that only the attenuation follows, as a volume of 255 is the default and
    // is not sent. Entity and channel share a short: the entity number times 8, plus a channel
    // from 0 to 7.
    EXPECT_EQ(Bytes(sv.datagram), Expect().b(svc_sound).b(2).b(256).s(NUM_FOR_EDICT(e) * 8 + 7).b(1)
                                      .coord(0).coord(0).coord(0).v);
    set(1.01f, 1, 0);
    // 1.01 x 255 = 257.55, cut to 257. In the next check -0.01 x 255 = -2.55 is cut toward zero to
    // -2, so a volume only slightly out of range is still caught.
    EXPECT_EQ(fatal("sound"), "PF_sound: volume = 257");
    set(-0.01f, 1, 0);
    EXPECT_EQ(fatal("sound"), "PF_sound: volume = -2");
    set(1, 4.5f, 0);
    EXPECT_EQ(fatal("sound"), "PF_sound: attenuation = 4.500000");
    set(1, 1, 8);
    EXPECT_EQ(fatal("sound"), "PF_sound: channel = 8");
    EXPECT_EQ(fatal("stop"), "PF_StopSound: channel = 8");
    set(1, 1, -1);
    EXPECT_EQ(fatal("update"), "PF_UpdateSoundPos: channel = -1");
}

TEST_F(BuiltinTest, StopAndMoveSounds)
{
    Val self = b.Global(GlobalVar::this_ent);
    c.Case("stop", kStopSound, {self, b.Float(3)});
    c.Case("update", kUpdateSoundPos, {self, b.Float(2)});
    Start();
    edict_t* e = NewEdict();
    // The position sent is the middle of the box: x is 10, and z is 0 + (-8 + 24) / 2 = 8.
    e->v.origin[0] = 10;
    e->v.mins[2] = -8;
    e->v.maxs[2] = 24;
    PR_GlobalInt(GlobalVar::this_ent) = EDICT_TO_PROG(e);
    const int n = NUM_FOR_EDICT(e);
    Run("stop");
    Run("update");
    EXPECT_EQ(Bytes(sv.datagram), Expect()
                                      .b(svc_stopsound).s(n * 8 + 3)
                                      .b(svc_sound_update_pos).s(n * 8 + 2).coord(10).coord(0).coord(8)
                                      .v);
}

TEST_F(BuiltinTest, AmbientSoundIndexWidthByProtocol)
{
    c.Case("amb", kAmbientSound, {b.Vector(8, -16, 32), b.Str("wind.wav"), b.Float(0.5f), b.Float(3)});
    c.Case("missing", kAmbientSound, {b.Vector(0, 0, 0), b.Str("none.wav"), b.Float(1), b.Float(1)});
    Start();
    std::strcpy(sv.sound_precache[1], "a.wav");
    std::strcpy(sv.sound_precache[2], "wind.wav");
    // The part both protocols share. Each expected message starts from a copy, so the bytes added
    // for one do not end up in the other.
    auto head = Expect().b(svc_spawnstaticsound).coord(8).coord(-16).coord(32);
    sv_protocol = PROTOCOL_OLD;
    Run("amb");
    // The old protocol sends the sound's number as one byte, the default one as a short. The
    // volume is 0.5 x 255 = 127.5, cut to 127, and the attenuation 3 x 64 = 192.
    EXPECT_EQ(Bytes(sv.signon), Expect(head).b(2).b(127).b(192).v);
    SZ_Clear(&sv.signon);
    sv_protocol = PROTOCOL_DEFAULT;
    Run("amb");
    EXPECT_EQ(Bytes(sv.signon), Expect(head).s(2).b(127).b(192).v);
    SZ_Clear(&sv.signon);
    {
        support::PrintCapture cap;
        Run("missing");
        EXPECT_EQ(cap.text(), "no precache: none.wav\n");
    }
    EXPECT_EQ(sv.signon.cursize, 0);

    // Under protocol 18 only the first 256 entries are searched.
    for (int i = 3; i < 300; i++)
        std::snprintf(sv.sound_precache[i], 64, "x%d", i);
    // A number above 255 cannot be sent in the old protocol's single byte. The same name must be
    // reported missing there, yet found as 290 under the default protocol.
    std::strcpy(sv.sound_precache[290], "none.wav");
    sv_protocol = PROTOCOL_OLD;
    {
        support::PrintCapture cap;
        Run("missing");
        EXPECT_EQ(cap.text(), "no precache: none.wav\n");
    }
    sv_protocol = PROTOCOL_DEFAULT;
    Run("missing");
    EXPECT_EQ(Bytes(sv.signon), Expect().b(svc_spawnstaticsound).coord(0).coord(0).coord(0).s(290).b(255).b(64).v);
}

TEST_F(BuiltinTest, ParticleWritersTakeTheProgramsArgumentOrder)
{
    c.Case("p1", kParticle, {b.Vector(1, 2, 3), b.Vector(0.5f, -20, 1), b.Float(73), b.Float(20)});
    c.Case("p2", kParticle2, {b.Vector(1, 2, 3), b.Vector(-1, -2, -3), b.Vector(4, 5, 6), b.Float(300),
                              b.Float(7), b.Float(9)});
    c.Case("p3", kParticle3, {b.Vector(1, 2, 3), b.Vector(10, 20, 30.9f), b.Float(400), b.Float(2), b.Float(5)});
    c.Case("p4", kParticle4, {b.Vector(1, 2, 3), b.Float(40.5f), b.Float(500), b.Float(3), b.Float(6)});
    c.Case("explode", kParticleExplosion, {b.Vector(1, 2, 3), b.Float(250), b.Float(64), b.Float(12)});
    c.Case("rain", kRainGo, {b.Vector(-10, -20, -30), b.Vector(10, 20, 30), b.Vector(5, 6, 7),
                             b.Vector(90.7f, 45.2f, 0), b.Float(42), b.Float(100)});
    Start();
    for (const char* fn : {"p1", "p2", "p3", "p4", "explode", "rain"})
        Run(fn);
    Expect want;
    // Velocities are sent in sixteenths and limited to a signed byte: 0.5 gives 8, 1 gives 16, and
    // -20 would be -320 and becomes -128. The last two arguments go out in reverse order, 20
    // before 73.
    want.b(svc_particle).coord(1).coord(2).coord(3).b(8).b(-128).b(16).b(20).b(73);
    // This velocity box is sent as full floats, neither scaled nor limited. Here too the last two
    // arguments change places, as they do in the two messages after it.
    want.b(svc_particle2).coord(1).coord(2).coord(3).f(-1).f(-2).f(-3).f(4).f(5).f(6).s(300).b(9).b(7);
    want.b(svc_particle3).coord(1).coord(2).coord(3).b(10).b(20).b(30).s(400).b(5).b(2);
    want.b(svc_particle4).coord(1).coord(2).coord(3).b(40).s(500).b(6).b(3);
    want.b(svc_particle_explosion).coord(1).coord(2).coord(3).s(250).s(64).s(12);
    // The first corner sent is mixed: x and y come from the minimum, but z comes from the maximum,
    // 30 rather than -30.
    want.b(svc_raineffect).coord(-10).coord(-20).coord(30).coord(5).coord(6).coord(7);
    // Angles are cut to whole degrees before being scaled to 256 steps a turn: 90.7 becomes 90 and
    // then 64, 45.2 becomes 45 and then 32.
    want.b(static_cast<int>(90 * 256 / 360.0f)).b(static_cast<int>(45 * 256 / 360.0f)).s(42).s(100);
    EXPECT_EQ(Bytes(sv.datagram), want.v);
}

TEST_F(BuiltinTest, EndEffect)
{
    c.Case("end7", kEndEffect, {b.Float(0), b.Float(7)});
    c.Case("end300", kEndEffect, {b.Float(0), b.Float(300)});
    Start();
    // A nonzero first word marks the slot as in use. Ending the effect clears it, which is why the
    // second run sends nothing.
    sv.effects[7].words[0] = 5;
    Run("end7");
    Run("end7");  // a free slot gives no message
    EXPECT_EQ(sv.effects[7].words[0], 0u);
    EXPECT_EQ(Bytes(sv.reliable_datagram), Expect().b(svc_end_effect).b(7).v);
    EXPECT_NE(RunError("end300").find("SV_EndEffect: bad slot 300"), std::string::npos);
}

// ---- raw messages ----------------------------------------------------------------------------------

TEST_F(BuiltinTest, WriteDestinationsAndValues)
{
    Val dest = b.NewGlobal("dest", TYPE_FLOAT);
    Val target = b.NewGlobal("target", TYPE_ENTITY);
    // One function writes a value of each kind to the same destination, so a writer that ignored
    // dest would leave a gap in the expected bytes.
    kit::Func all = b.Function("all");
    b.Begin(all);
    c.Call(kWriteByte, {dest, b.Float(300)});
    c.Call(kWriteChar, {dest, b.Float(-2)});
    c.Call(kWriteShort, {dest, b.Float(-300.7f)});
    c.Call(kWriteLong, {dest, b.Float(70000)});
    c.Call(kWriteCoord, {dest, b.Float(1.5f)});
    c.Call(kWriteAngle, {dest, b.Float(90)});
    c.Call(kWriteString, {dest, b.Str("txt")});
    c.Call(kWriteEntity, {dest, target});
    b.End();
    c.Case("one", kWriteByte, {dest, b.Float(1)});
    Start(2);
    SetEnt(target, EDICT_NUM(2));
    // 300 keeps its low byte, 44. -300.7 is cut to -300, 90 degrees are 64 of 256 steps, and the
    // entity goes out as its number in a short.
    const auto bytes =
        Expect().b(44).b(-2).s(-300).l(70000).coord(1.5f).b(64).str("txt").s(2).v;
    // Indexed by the destination number. Destination 1 is the message buffer of one client, the
    // one whose entity msg_target names.
    sizebuf_t* bufs[4] = {&sv.datagram, &clients[1].message, &sv.reliable_datagram, &sv.signon};
    PR_GlobalInt(GlobalVar::msg_target) = EDICT_TO_PROG(EDICT_NUM(2));
    for (int d = 0; d < 4; d++) {
        SCOPED_TRACE(d);
        pr_globals[b.WordOf(dest)].f = static_cast<float>(d) + 0.5f;  // cut toward zero
        Run("all");
        EXPECT_EQ(Bytes(*bufs[d]), bytes);
    }
    EXPECT_EQ(clients[0].message.cursize, 0);

    pr_globals[b.WordOf(dest)].f = 1;
    // Destination 1 needs a real client: neither the world nor entity 3, the first one after the
    // two players, will do.
    PR_GlobalInt(GlobalVar::msg_target) = 0;
    EXPECT_NE(RunError("one").find("WriteDest: not a client"), std::string::npos);
    PR_GlobalInt(GlobalVar::msg_target) = EDICT_TO_PROG(EDICT_NUM(3));
    EXPECT_NE(RunError("one").find("WriteDest: not a client"), std::string::npos);
    pr_globals[b.WordOf(dest)].f = 4;
    EXPECT_NE(RunError("one").find("WriteDest: bad destination"), std::string::npos);
    pr_globals[b.WordOf(dest)].f = -1;
    EXPECT_NE(RunError("one").find("WriteDest: bad destination"), std::string::npos);
}

TEST_F(BuiltinTest, TraceGlobalsInBothLayouts)
{
    for (kit::Layout layout : {kit::Layout::v111, kit::Layout::v112}) {
        // The layout is fixed when a builder is made, so this test uses a builder of its own for
        // each layout instead of the fixture's.
        kit::ProgsBuilder p(layout);
        kit::Func f = p.Function("main");
        p.Begin(f);
        p.End();
        Level(p, 1);
        trace_t t{};
        t.allsolid = 0;
        t.startsolid = 1;
        t.inopen = 1;
        t.inwater = 0;
        t.fraction = 0.25f;
        t.endpos[0] = 1;
        t.endpos[1] = 2;
        t.endpos[2] = 3;
        t.plane.normal[2] = 1;
        t.plane.dist = 7;
        t.ent = EDICT_NUM(1);
        PR_SetTraceGlobals(t);
        // The trace globals lie one word later in the v112 layout. From the base they run:
        // allsolid, startsolid, fraction, three words of end position, three of plane normal,
        // plane distance, entity, inopen, inwater.
        const int base = layout == kit::Layout::v111 ? 72 : 73;
        const float* g = &pr_globals[base].f;
        EXPECT_EQ(g[0], 0);
        EXPECT_EQ(g[1], 1);
        EXPECT_EQ(g[2], 0.25f);
        EXPECT_EQ(g[3], 1);
        EXPECT_EQ(g[5], 3);
        EXPECT_EQ(g[8], 1);
        EXPECT_EQ(g[9], 7);
        EXPECT_EQ(pr_globals[base + 10].i, EDICT_TO_PROG(EDICT_NUM(1)));
        EXPECT_EQ(g[11], 1);
        EXPECT_EQ(g[12], 0);
        // Unloads the program before its builder goes out of scope and the next layout is loaded.
        PR_ClearProgs();
    }
}

TEST_F(BuiltinTest, MakeStaticWritesTheSignonAndFrees)
{
    Val target = b.NewGlobal("target", TYPE_ENTITY);
    c.Case("static", kMakeStatic, {target});
    Start();
    std::strcpy(sv.model_precache[1], "maps/start.bsp");
    // The message carries the model's place in this table, so the entity's model name must match
    // an entry, here number 2.
    std::strcpy(sv.model_precache[2], "models/torch.mdl");
    edict_t* e = NewEdict();
    e->v.model = PR_SetEngineString("models/torch.mdl");
    e->v.frame = 3;
    e->v.colormap = 1;
    e->v.skin = 258;  // the low 8 bits
    e->v.scale = 0.5f;
    e->v.drawflags = 4;
    e->v.abslight = 0.5f;
    e->v.origin[0] = 16;
    e->v.origin[1] = -8;
    e->v.origin[2] = 4;
    e->v.angles[1] = 90;
    SetEnt(target, e);
    Run("static");
    // Skin 258 keeps its low byte, 2. The scale is sent in hundredths, 50, and abslight is 0.5 x
    // 255 cut to 127. Each coordinate is followed by the angle for the same axis, so the yaw of 90
    // degrees appears as 64 after y.
    EXPECT_EQ(Bytes(sv.signon), Expect()
                                    .b(svc_spawnstatic).s(2).b(3).b(1).b(2).b(50).b(4).b(127)
                                    .coord(16).b(0).coord(-8).b(64).coord(4).b(0)
                                    .v);
    EXPECT_TRUE(e->free);
}

} // namespace
