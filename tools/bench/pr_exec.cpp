// Interpreter benchmark: statements per second of four loops, and with
// "--callgrind" native instructions per statement of each loop, counted by
// valgrind's callgrind inside PR_ExecuteProgram.
//
//   bench_pr_exec               timings
//   bench_pr_exec --callgrind   instruction counts (needs valgrind on PATH)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "host/host.h"
#include "core/seismfs.h"
#include "core/zone.h"
#include "kit/progs_asm.h"
#include "progs/pr_edict.h"
#include "progs/pr_exec.h"

namespace {

using kit::Func;
using kit::ProgsBuilder;
using kit::Val;

// Slot 0 counts towards this number but is never on the chain, so one pass of the fields loop
// visits 599 entities.
constexpr int kEdicts = 600;

struct Loop {
    // Serves as the progs function name that RunLoop looks up and as the argument passed after
    // --once, so it must match a b.Function name in BuildProgram.
    const char* name;
    const char* what;
};
const Loop kLoops[] = {
    {"arith", "ADD_F, LT, IFNOT, GOTO loop"},
    {"fields", "entity field loads and stores over 600 entities"},
    {"calls", "calls of a function with 2 parameters and 4 locals"},
    {"builtins", "builtin calls"},
};

// Reads the first parameter's slot and writes the return slot; the builtins loop copies that slot
// back into its counter.
void AddOne() { pr_globals[1].f = pr_globals[4].f + 1; }

// One function per loop, each running a little under the statement budget.
std::vector<uint8_t> BuildProgram()
{
    ProgsBuilder b;
    // Named so that Setup can find it after loading: the value is a byte offset that depends on
    // pr_edict_size, which isn't known while the program is being built.
    Val first = b.NewGlobal("first", TYPE_ENTITY);
    Val one = b.Float(1);

    Func arith = b.Function("arith");
    b.Begin(arith);
    {
        Val i = b.Local(TYPE_FLOAT), x = b.Local(TYPE_FLOAT), t = b.Local(TYPE_FLOAT);
        b.Store(i, b.Float(0));
        b.Store(x, b.Float(0));
        kit::Label top = b.Here(), end = b.NewLabel();
        // Five statements a turn, so 19000 turns run about 95,000 statements. The loop leaves
        // through IFNOT once i reaches 19000 and t becomes 0.
        b.Emit(OP_LT, i, b.Float(19000), t);
        b.EmitBranch(OP_IFNOT, end, t);
        b.Emit(OP_ADD_F, x, b.Float(0.5f), x);
        b.Emit(OP_ADD_F, i, one, i);
        b.Goto(top);
        b.Place(end);
    }
    b.End();

    // Walks the chain of all entities, loading and storing a float and a
    // vector field of each.
    Func fields = b.Function("fields");
    b.Begin(fields);
    {
        kit::Field health = b.EngineField(FieldVar::health), origin = b.EngineField(FieldVar::origin);
        Val e = b.Local(TYPE_ENTITY), h = b.Local(TYPE_FLOAT), p = b.Local(TYPE_POINTER);
        Val v = b.Local(TYPE_VECTOR);
        Val fh = b.FieldConst(health), fo = b.FieldConst(origin);
        Val fc = b.FieldConst(b.EngineField(FieldVar::chain)), d = b.Vector(1, 2, 3);
        // This loop runs at build time and emits eight copies of the walk, so no pass counter is
        // executed. Each entity costs 11 statements, making 8 * 599 * 11 = 52,712 plus a few per
        // pass.
        for (int pass = 0; pass < 8; pass++) {
            b.Emit(OP_STORE_ENT, first, e);
            kit::Label top = b.Here(), end = b.NewLabel();
            // Entity 0 ends the walk. The last entity's chain field is left at zero by Setup,
            // which is what stops each pass.
            b.EmitBranch(OP_IFNOT, end, e);
            b.Emit(OP_LOAD_F, e, fh, h);
            b.Emit(OP_ADD_F, h, one, h);
            // A store into an entity takes two statements: ADDRESS forms a pointer to the field,
            // then STOREP writes through it.
            b.Emit(OP_ADDRESS, e, fh, p);
            b.Emit(OP_STOREP_F, h, p);
            b.Emit(OP_LOAD_V, e, fo, v);
            b.Emit(OP_ADD_V, v, d, v);
            b.Emit(OP_ADDRESS, e, fo, p);
            b.Emit(OP_STOREP_V, v, p);
            b.Emit(OP_LOAD_ENT, e, fc, e);
            b.Goto(top);
            b.Place(end);
        }
    }
    b.End();

    Func callee = b.Function("callee", {TYPE_FLOAT, TYPE_FLOAT}, TYPE_FLOAT);
    b.Begin(callee);
    {
        Val l[4];
        for (Val& x : l)
            x = b.Local(TYPE_FLOAT);
        // Each result lands in its own local, so all four are written. With parameters 2 and 1
        // they become 3, 6, 3 and 9, and 9 is returned.
        b.Emit(OP_ADD_F, b.Param(0), b.Param(1), l[0]);
        b.Emit(OP_MUL_F, l[0], b.Param(0), l[1]);
        b.Emit(OP_SUB_F, l[1], l[0], l[2]);
        b.Emit(OP_ADD_F, l[2], l[1], l[3]);
        b.Return(l[3]);
    }
    b.End();
    Func calls = b.Function("calls");
    b.Begin(calls);
    {
        Val i = b.Local(TYPE_FLOAT), t = b.Local(TYPE_FLOAT);
        b.Store(i, b.Float(0));
        kit::Label top = b.Here(), end = b.NewLabel();
        // Fewer turns than in arith because the callee's statements count too: five here and about
        // five in the callee, so 9000 turns come to roughly 90,000.
        b.Emit(OP_LT, i, b.Float(9000), t);
        b.EmitBranch(OP_IFNOT, end, t);
        b.Emit(OP_CALL2, b.FuncConst(callee), i, one);
        b.Emit(OP_ADD_F, i, one, i);
        b.Goto(top);
        b.Place(end);
    }
    b.End();

    // The number 1 must match the index in g_builtins where Setup puts AddOne.
    Func addone = b.Builtin("addone", 1, {TYPE_FLOAT}, TYPE_FLOAT);
    Func builtins = b.Function("builtins");
    b.Begin(builtins);
    {
        Val i = b.Local(TYPE_FLOAT), t = b.Local(TYPE_FLOAT);
        b.Store(i, b.Float(0));
        kit::Label top = b.Here(), end = b.NewLabel();
        b.Emit(OP_LT, i, b.Float(19000), t);
        b.EmitBranch(OP_IFNOT, end, t);
        b.Emit(OP_CALL1, b.FuncConst(addone), i);
        // The builtin's result is the next counter value, so the loop advances only through
        // AddOne: 0 becomes 1, then 2, up to 19000.
        b.Emit(OP_STORE_F, b.Global(GlobalVar::return_value), i);
        b.Goto(top);
        b.Place(end);
    }
    b.End();
    return b.Bytes();
}

std::vector<uint8_t> g_memory(32 << 20);
// Held as 64-bit words so that the entity area starts on an 8-byte boundary.
std::vector<uint64_t> g_area;
builtin_t g_builtins[PR_MAX_BUILTINS];
std::string g_dir;

// The order matters: progs.dat has to be on disk and host_parms, memory and the file system set up
// before PR_LoadProgs, and the entity area can be sized and linked only once the load has set
// pr_edict_size.
void Setup()
{
    char tmpl[] = "/tmp/bench-pr-exec-XXXXXX";
    g_dir = mkdtemp(tmpl);
    std::filesystem::create_directories(g_dir + "/rira1");
    std::vector<uint8_t> file = BuildProgram();
    std::ofstream(g_dir + "/rira1/progs.dat", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));

    // Static because host_parms keeps pointing at this data after Setup returns.
    static char base[256], arg0[] = "bench", arg1[] = "-noriftways";
    static char* argv[] = {arg0, arg1, nullptr};
    std::snprintf(base, sizeof(base), "%s", g_dir.c_str());
    static hostparms_t parms;
    parms.basedir = base;
    parms.userdir = base;
    parms.argc = 2;
    parms.argv = argv;
    host_parms = &parms;
    Memory_Init(g_memory.data(), static_cast<int>(g_memory.size()));
    FS_Init();
    PR_LoadProgs("bench");

    // Dividing by 8 rounds down, so the extra word covers any remainder. Zero filling also gives
    // the last entity its empty chain.
    g_area.assign(static_cast<size_t>(kEdicts) * pr_edict_size / 8 + 1, 0);
    pr_edict_area = reinterpret_cast<uint8_t*>(g_area.data());
    pr_edict_area_slots = kEdicts;
    // Entities 1 .. 599 linked through their chain field.
    pr_globals[PR_GlobalByName("first")->offset].i = pr_edict_size;
    // Entity references are byte offsets from pr_edict_area, not indices. The loop stops at 598,
    // whose chain leads to 599.
    for (int i = 1; i + 1 < kEdicts; i++)
        reinterpret_cast<edict_t*>(pr_edict_area + i * pr_edict_size)->v.chain = (i + 1) * pr_edict_size;
    g_builtins[1] = AddOne;
    pr_builtins = g_builtins;
    pr_numbuiltins = PR_MAX_BUILTINS;
}

// The profile counters keep growing across runs, so callers take differences. Summing over all
// functions includes statements run in the callee as well as in the loop itself.
int64_t StatementsRun()
{
    int64_t n = 0;
    for (int i = 0; i < progs->functions_count; i++)
        n += pr_functions[i].profile;
    return n;
}

// Runs the loop's function `calls` times; returns the statements run.
int64_t RunLoop(const char* name, int calls)
{
    int fn = static_cast<int>(PR_FunctionByName(name) - pr_functions);
    int64_t before = StatementsRun();
    for (int i = 0; i < calls; i++)
        PR_ExecuteProgram(fn);
    return StatementsRun() - before;
}

// Runs batches of 20 calls until at least half a second has passed, so the clock is read rarely
// compared with the work measured. The warm-up's statements are not counted.
int Timings()
{
    std::printf("%-9s %14s %10s  %s\n", "loop", "statements/s", "ns/stmt", "");
    for (const Loop& l : kLoops) {
        RunLoop(l.name, 5);  // warm up
        int64_t stmts = 0;
        auto start = std::chrono::steady_clock::now();
        double secs = 0;
        do {
            stmts += RunLoop(l.name, 20);
            secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        } while (secs < 0.5);
        std::printf("%-9s %14.0f %10.2f  %s\n", l.name, stmts / secs, 1e9 * secs / stmts, l.what);
    }
    return 0;
}

// Ir collected inside PR_ExecuteProgram by a callgrind run of one loop.
int Callgrind(const char* self)
{
    if (std::system("valgrind --version >/dev/null 2>&1") != 0) {
        std::printf("valgrind not found\n");
        return 1;
    }
    std::printf("%-9s %12s %12s %10s\n", "loop", "statements", "instructions", "per stmt");
    for (const Loop& l : kLoops) {
        std::string out = g_dir + "/callgrind.out";
        std::string stmts_file = g_dir + "/stmts.txt";
        // Runs this same program again under valgrind with --once. Collection is switched on only
        // inside PR_ExecuteProgram, which leaves set-up out, and the child's statement count goes
        // to a file because its standard output is the only way back.
        std::string cmd = "valgrind --tool=callgrind --toggle-collect='PR_ExecuteProgram*' "
                          "--callgrind-out-file=" + out + " " + self + " --once " + l.name + " > " +
                          stmts_file + " 2>/dev/null";
        if (std::system(cmd.c_str()) != 0) {
            std::printf("%-9s callgrind run failed\n", l.name);
            continue;
        }
        long long stmts = 0, ir = 0;
        std::string line;
        std::ifstream sin(stmts_file);
        // Picks out the line that main prints for --once; the prefix is 11 characters long, hence
        // the offset.
        while (std::getline(sin, line))
            if (line.rfind("statements ", 0) == 0)
                stmts = std::atoll(line.c_str() + 11);
        std::ifstream in(out);
        // Either line may carry the total; if both appear, the later one wins.
        while (std::getline(in, line))
            if (line.rfind("totals:", 0) == 0 || line.rfind("summary:", 0) == 0)
                ir = std::atoll(line.c_str() + line.find(':') + 1);
        std::printf("%-9s %12lld %12lld %10.2f\n", l.name, stmts, ir, stmts ? double(ir) / stmts : 0.0);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    Setup();
    int rc = 0;
    // The child side of Callgrind: ten calls without a warm-up, so the printed count covers the
    // same calls whose instructions were collected.
    if (argc > 2 && !std::strcmp(argv[1], "--once")) {
        std::printf("statements %lld\n", static_cast<long long>(RunLoop(argv[2], 10)));
    } else if (argc > 1 && !std::strcmp(argv[1], "--callgrind")) {
        rc = Callgrind(argv[0]);
    } else {
        rc = Timings();
    }
    // Comes last because Callgrind keeps its output files in this directory too. A child started
    // with --once makes and removes its own.
    std::filesystem::remove_all(g_dir);
    return rc;
}
