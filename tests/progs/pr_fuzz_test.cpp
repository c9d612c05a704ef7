// Random programs that pass the loader run to their end or stop with an
// error; none reads or writes outside the globals or the edict area (the
// sanitizer build watches).
#include <random>

#include "progs_harness.h"

namespace {

using progs_test::ExecTest;

// Each of the 300 rounds builds a valid file, overwrites the body of main with random statements,
// loads it, scatters random values over the globals and runs main on four zeroed edicts.
TEST_F(ExecTest, RandomProgramsStayInsideTheirMemory)
{
    // A fixed seed makes every run repeat the same programs, so a failing round can be reproduced.
    std::mt19937 rng(1234);
    int errors = 0, finished = 0;
    const int mark = Hunk_LowMark();
    for (int round = 0; round < 300; round++) {
        // The program is forgotten before its hunk memory is given back, so that no program
        // pointer outlives that memory.
        PR_ClearProgs();
        Hunk_FreeToLowMark(mark);  // as each new level does
        kit::ProgsBuilder b;
        kit::Func other = b.Function("other", {TYPE_VECTOR, TYPE_FLOAT});
        b.Begin(other);
        b.Local(TYPE_VECTOR);
        b.End();
        kit::Func main = b.Function("main");
        b.Begin(main);
        const int first = b.NextStatement();
        // Forty placeholders hold the place of the random statements. The DONE that closes the
        // function comes after them and is left alone.
        for (int i = 0; i < 40; i++)
            b.Emit(OP_DONE);
        b.End();
        for (int i = 0; i < 64; i++)
            b.NewGlobal("g" + std::to_string(i), TYPE_FLOAT);
        kit::ProgsFile file = b.Finish();
        const int nglobals = static_cast<int>(file.globals.size());
        const int nst = static_cast<int>(file.statements.size());
        for (int i = first; i < first + 40; i++) {
            statement_t& s = file.statements[i];
            s.op = static_cast<uint16_t>(rng() % 110);
            // An early DONE or RETURN would cut most programs short, so both become an addition.
            if (s.op == OP_DONE || s.op == OP_RETURN)
                s.op = OP_ADD_F;
            uint16_t* ops[3] = {&s.a, &s.b, &s.c};
            // Opcodes from OP_COUNT up have no row in pr_opinfo. Their operands are filled as
            // plain words.
            const opcode_info_t* info = s.op < OP_COUNT ? &pr_opinfo[s.op] : nullptr;
            for (int k = 0; k < 3; k++) {
                operand_kind_t kind = info ? (k == 0 ? info->a : k == 1 ? info->b : info->c) : OPK_WORD;
                // Branch operands are relative to their own statement. At i = first + 10 a draw of
                // 0 gives -10 and a draw of 40 gives 30, which is the closing DONE. Other operands
                // run from 1 to nglobals - 3, so a vector still fits: with 200 globals the highest
                // is 197, covering 197 to 199.
                if (kind == OPK_BRANCH)
                    *ops[k] = static_cast<uint16_t>(static_cast<int16_t>(first + static_cast<int>(rng() % 41) - i));
                else
                    *ops[k] = static_cast<uint16_t>(1 + rng() % (nglobals - 3));
            }
        }
        ASSERT_EQ(file.statements[nst - 1].op, OP_DONE);
        Put("progs.dat", file.Bytes());
        // This stands outside the try block: each random program has to load, and an exception
        // here fails the test.
        PR_LoadProgs("start");
        // Word values: small numbers, entity values good and bad, pointers.
        for (int w = 28; w < nglobals; w++) {
            // Filling starts at word 28, past the return value and the eight parameters, which end
            // with parm7 at 25 to 27.
            switch (rng() % 5) {
            case 0: pr_globals[w].f = static_cast<float>(rng() % 8); break;
            // Multiples of the edict size, 0 to 3, are the starts of the four edicts set up below.
            case 1: pr_globals[w].i = static_cast<int32_t>(rng() % 4) * pr_edict_size; break;
            case 2: pr_globals[w].i = static_cast<int32_t>(rng()); break;
            case 3: pr_globals[w].i = PR_EDICT_HEADER + 4 * static_cast<int32_t>(rng() % 200); break;
            default: pr_globals[w].i = static_cast<int32_t>(rng() % 3); break;
            }
        }
        // The edict size is known only after loading. The area is counted in units of eight bytes
        // with one to spare, and its address is taken after assign, which may move the storage.
        area.assign(static_cast<size_t>(4) * pr_edict_size / 8 + 1, 0);
        pr_edict_area = reinterpret_cast<uint8_t*>(area.data());
        pr_edict_area_slots = 4;
        sv.edicts = reinterpret_cast<edict_t*>(pr_edict_area);
        sv.num_edicts = 4;
        support::PrintCapture quiet;
        try {
            Run("main");
            finished++;
        } catch (const HostError&) {
            errors++;
        }
        // An error must unwind the call and local stacks as fully as a normal end, or the next
        // round would start on leftovers.
        ASSERT_EQ(pr_depth, 0);
        ASSERT_EQ(localstack_used, 0);
    }
    // Both outcomes occur, so the programs are neither all trivial nor all broken.
    EXPECT_GT(errors, 0);
    EXPECT_GT(finished, 0);
}

// Files with random bytes changed are refused, or load and run within their
// memory.
TEST_F(ExecTest, MutatedFilesAreRefusedOrRunSafely)
{
    kit::ProgsBuilder b;
    kit::Val ent = b.NewGlobal("ent", TYPE_ENTITY);
    kit::Val out = b.NewGlobal("out", TYPE_VECTOR);
    kit::Func f = b.Function("f", {TYPE_FLOAT, TYPE_VECTOR}, TYPE_FLOAT);
    b.Begin(f);
    b.Return(b.Op(OP_ADD_F, b.Param(0), b.Float(1)));
    b.End();
    kit::Func main = b.Function("main");
    b.Begin(main);
    b.StoreField(ent, b.EngineField(FieldVar::origin), b.Vector(1, 2, 3));
    b.Store(out, b.Call(f, {b.Float(2), b.Vector(1, 1, 1)}));
    b.If(b.Op(OP_EQ_S, b.Str("a"), b.Str("b")), [&] { b.Store(out, b.Float(0)); });
    b.Emit(OP_FETCH_GBL_F, b.Array("arr", TYPE_FLOAT, 4), b.Float(1), out);
    b.End();
    const std::vector<uint8_t> good = b.Bytes();

    std::mt19937 rng(77);
    const int mark = Hunk_LowMark();
    int loaded = 0;
    for (int round = 0; round < 300; round++) {
        PR_ClearProgs();
        Hunk_FreeToLowMark(mark);
        std::vector<uint8_t> bytes = good;
        // One to four bytes change; two draws may hit the same place or write the value already
        // there.
        const int changes = 1 + static_cast<int>(rng() % 4);
        for (int i = 0; i < changes; i++) {
            // Mostly the header and the statements, sometimes anywhere.
            size_t at = rng() % 3 ? rng() % std::min<size_t>(bytes.size(), 60 + 8 * 40) : rng() % bytes.size();
            // Two draws in three fall in the first 60 + 8 * 40 = 380 bytes. The minimum keeps the
            // index inside a shorter file.
            bytes[at] = static_cast<uint8_t>(rng());
        }
        Put("progs.dat", bytes);
        support::PrintCapture quiet;
        try {
            PR_LoadProgs("start");
        } catch (const HostError&) {
            continue;
        } catch (const SysError&) {
            continue;
        }
        loaded++;
        area.assign(static_cast<size_t>(4) * pr_edict_size / 8 + 1, 0);
        pr_edict_area = reinterpret_cast<uint8_t*>(area.data());
        pr_edict_area_slots = 4;
        sv.edicts = reinterpret_cast<edict_t*>(pr_edict_area);
        sv.num_edicts = 4;
        // The changed bytes may have damaged the name of main; function 1 is run then.
        function_t* m = PR_FunctionByName("main");
        try {
            PR_ExecuteProgram(m ? static_cast<int>(m - pr_functions) : 1);
        } catch (const HostError&) {
        }
        ASSERT_EQ(pr_depth, 0);
        ASSERT_EQ(localstack_used, 0);
    }
    // Without one loaded file the run above would never have been tried.
    EXPECT_GT(loaded, 0);
}

} // namespace
