/*
 * Checks the entity slot area that Level reserves: slot 0 is the world, then come the players, the
 * temporary slots and, above them, the ordinary ones that ED_Alloc hands out. The tests move
 * sv.time by hand to drive the reuse delay and the temporary ring, and convert between pointers,
 * slot numbers and program offsets, valid and invalid. The state lives in globals such as sv and
 * pr_edict_area, so a loop over cases calls PR_ClearProgs before its next Level.
 */
#include <filesystem>
#include <string>

#include "core/cmd.h"
#include "core/link_ops.h"
#include "edict_harness.h"
#include "host/host.h"

namespace {

using progs_test::EdictTest;
using progs_test::MinimalProgram;

struct Store : EdictTest {
    kit::ProgsBuilder b = MinimalProgram(kit::Layout::v112);
    int Slot(edict_t* e) { return NUM_FOR_EDICT(e); }
};

TEST_F(Store, LevelLayoutAndFirstAlloc)
{
    // World 1 + players 2 + temporary 30 gives 33 slots in use, so the first ordinary slot is
    // number 33.
    Level(b, 2, "30");
    EXPECT_EQ(sv.num_temp_edicts, 30);
    EXPECT_EQ(sv.num_edicts, 33);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(sv.edicts), pr_edict_area);
    EXPECT_EQ(pr_edict_area_slots, MAX_EDICTS);
    for (int i = 3; i <= 32; i++) {
        EXPECT_TRUE(EDICT_NUM(i)->free) << i;
        EXPECT_EQ(EDICT_NUM(i)->freetime, -999) << i;
    }
    EXPECT_FALSE(EDICT_NUM(0)->free);
    edict_t* e = ED_Alloc();
    EXPECT_EQ(Slot(e), 33);
    EXPECT_EQ(sv.num_edicts, 34);
    EXPECT_EQ(EDICT_TO_PROG(e), 33 * pr_edict_size);
    EXPECT_EQ(PROG_TO_EDICT(33 * pr_edict_size), e);

    // The area goes with the level's memory.
    PR_ClearProgs();
    EXPECT_EQ(pr_edict_area, nullptr);
    EXPECT_EQ(pr_edict_area_slots, 0);
}

TEST_F(Store, TemporarySlotsAreClampedToTheArea)
{
    // Of the 600 slots, the world, the players and one ordinary slot are set aside: with 2 players
    // 1000 is cut to 596, with 1 player 597 just fits. A negative count becomes 0.
    struct Case {
        const char* temp;
        int clients, expect;
    } cases[] = {{"1000", 2, MAX_EDICTS - 4}, {"597", 1, MAX_EDICTS - 3}, {"-5", 4, 0}, {"0", 16, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.temp);
        Level(b, c.clients, c.temp);
        EXPECT_EQ(sv.num_temp_edicts, c.expect);
        EXPECT_EQ(sv.num_edicts, c.clients + c.expect + 1);
        EXPECT_LT(sv.num_edicts, MAX_EDICTS);  // one ordinary slot always remains
        PR_ClearProgs();
    }
    // A change of the variable during the level moves no range.
    Level(b, 2, "10");
    // The count was taken when the area was reserved, so the first ordinary slot stays 1 + 2 + 10
    // = 13.
    Cvar_Set("max_temp_edicts", "50");
    EXPECT_EQ(Slot(ED_Alloc()), 13);
}

TEST_F(Store, ReuseDelay)
{
    // A freed slot rests before reuse: 0.4 s is too short, 0.6 s is enough. Slots freed near the
    // level's start skip the wait, which is why 1.9 to 2.3, also 0.4 s, succeeds.
    struct Case {
        double freed, now;
        bool reused;
    } cases[] = {{5.0, 5.4, false}, {5.0, 5.6, true}, {1.5, 1.5, true}, {1.9, 2.3, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.now);
        Level(b);
        edict_t* e = ED_Alloc();
        sv.time = c.freed;
        ED_Free(e);
        sv.time = c.now;
        EXPECT_EQ(ED_Alloc() == e, c.reused);
        PR_ClearProgs();
    }
}

TEST_F(Store, FreeAndClear)
{
    Level(b);
    edict_t* e = ED_Alloc();
    e->v.classname = 5;
    e->v.model = 7;
    e->v.modelindex = 3;
    e->v.solid = SOLID_BOX;
    e->v.origin[1] = 10;
    e->v.angles[2] = 20;
    e->v.next_think = 4;
    e->v.health = 50;
    e->baseline.clear_counters[3] = 99;
    link_t list;
    ClearLink(&list);
    InsertLinkBefore(&e->area, &list);  // as if linked into the world
    sv.time = 3.25;
    ED_Free(e);
    EXPECT_EQ(list.next, &list);  // unlinked
    EXPECT_EQ(e->area.prev, nullptr);
    EXPECT_TRUE(e->free);
    EXPECT_EQ(e->v.model, 0);
    EXPECT_EQ(e->v.modelindex, 0);
    EXPECT_EQ(e->v.solid, 0);
    EXPECT_EQ(e->v.origin[1], 0);
    EXPECT_EQ(e->v.angles[2], 0);
    EXPECT_EQ(e->v.next_think, -1);
    EXPECT_EQ(e->v.classname, 5);  // kept until the slot is reused
    EXPECT_EQ(e->v.health, 50);
    EXPECT_EQ(e->freetime, 3.25f);
    EXPECT_EQ(e->alloc_time, -1);

    ED_ClearEdict(e);
    EXPECT_FALSE(e->free);
    EXPECT_EQ(e->v.classname, 0);
    EXPECT_EQ(e->v.health, 0);
    EXPECT_EQ(e->baseline.clear_counters[3], 0);
    // Clearing wipes the fields and the baseline but keeps the time of freeing.
    EXPECT_EQ(e->freetime, 3.25f);
}

TEST_F(Store, TemporaryRing)
{
    Level(b, 1, "3");  // temporary slots 2, 3, 4
    sv.time = 1.2;
    edict_t* t1 = ED_Alloc_Temp();
    EXPECT_EQ(Slot(t1), 2);
    EXPECT_EQ(t1->alloc_time, 1.2f);
    sv.time = 5.0;
    edict_t* t2 = ED_Alloc_Temp();
    sv.time = 6.0;
    edict_t* t3 = ED_Alloc_Temp();
    EXPECT_EQ(Slot(t2), 3);
    EXPECT_EQ(Slot(t3), 4);
    EXPECT_EQ(sv.num_edicts, 5);  // the ring never raises the count

    // All busy: the one taken earliest is recycled.
    sv.time = 7.0;
    EXPECT_EQ(ED_Alloc_Temp(), t1);
    EXPECT_EQ(t1->alloc_time, 7.0f);
    // One freed 0.2 s ago beats every slot in use.
    ED_Free(t3);
    // t3 is still within the reuse delay, yet it is preferred to t2, in use since 5.0.
    sv.time = 7.2;
    EXPECT_EQ(ED_Alloc_Temp(), t3);
    // One freed long enough ago is simply taken.
    ED_Free(t2);
    sv.time = 8.0;
    EXPECT_EQ(ED_Alloc_Temp(), t2);
    EXPECT_FALSE(t2->free);
}

TEST_F(Store, NoTemporarySlotsGiveAnOrdinaryOne)
{
    // With an empty ring the call falls back to the ordinary range: slot 1 + 2 = 3, and num_edicts
    // rises.
    Level(b, 2, "0");
    EXPECT_EQ(Slot(ED_Alloc_Temp()), 3);
    EXPECT_EQ(sv.num_edicts, 4);
}

TEST_F(Store, SlotNumbers)
{
    Level(b);
    EXPECT_NE(EDICT_NUM(599), nullptr);  // beyond num_edicts, still a slot
    EXPECT_EQ(SysErrorOf([] { EDICT_NUM(-1); }), "EDICT_NUM: bad number -1");
    EXPECT_EQ(SysErrorOf([] { EDICT_NUM(600); }), "EDICT_NUM: bad number 600");

    edict_t* e = ED_Alloc();
    ED_Free(e);
    EXPECT_EQ(Slot(e), 33);
    // While this flag is set, NUM_FOR_EDICT turns a free edict into 0, the world. It is global, so
    // it has to be put back afterwards.
    RemoveBadReferences = 1;
    EXPECT_EQ(Slot(e), 0);  // a free edict while writing a save
    RemoveBadReferences = 0;

    developer.value = 1;
    support::PrintCapture cap;
    EXPECT_EQ(Slot(EDICT_NUM(40)), 0);
    EXPECT_EQ(cap.text(), "NUM_FOR_EDICT: bad pointer, Class:  Field: , Index 40, Total 34\n");
}

TEST_F(Store, ProgramValuesAreChecked)
{
    Level(b);
    // One slot before the area, a value that is no multiple of the slot size, and the first offset
    // past the end.
    for (int32_t v : {-pr_edict_size, 3, pr_edict_size * MAX_EDICTS}) {
        std::string error = HostErrorOf([v] { PROG_TO_EDICT(v); });
        EXPECT_EQ(error, "Program error") << v;
    }
}

TEST_F(Store, AllSlotsInUseIsFatalAfterTheDump)
{
    Level(b, 1, "0");
    for (int i = sv.num_edicts; i < MAX_EDICTS; i++)
        ED_Alloc();
    EXPECT_EQ(sv.num_edicts, MAX_EDICTS);
    EXPECT_EQ(SysErrorOf([] { ED_Alloc(); }), "ED_Alloc: no free edicts");
    std::string dump = support::ReadFile(dir.file("rira1/edicts.txt"));
    // The dump is written before the error is raised. Searching backwards from position 0 makes
    // rfind a prefix test.
    EXPECT_EQ(dump.rfind("Number of Edicts: 600\nServer Time: 1.000000\n\nNum.     Time Class Name", 0), 0u);
    EXPECT_NE(dump.find("\n599.     0.00 "), std::string::npos);
}

TEST_F(Store, EdictCount)
{
    Level(b);
    edict_t* world = EDICT_NUM(0);
    world->v.model = PR_SetEngineString("maps/start.bsp");
    world->v.solid = SOLID_BSP;
    world->v.movetype = MOVETYPE_PUSH;
    edict_t* monster = ED_Alloc();
    monster->v.movetype = MOVETYPE_STEP;
    support::PrintCapture cap;
    Cmd_ExecuteString("edictcount", 1);
    // The 30 temporary slots are free, so 34 - 30 = 4 are active: the world, two players and the
    // monster. Only the world was given a model and a solid type.
    EXPECT_EQ(cap.text(), "num_edicts: 34\nactive    :  4\nview      :  1\ntouch     :  1\nstep      :  1\n");
}

} // namespace
