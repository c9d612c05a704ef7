// The server-message parser: every message code into the client state, the
// server info, protocol differences, the player fields and the fault forms.
#include <cmath>
#include <cstring>
#include <functional>

#include "client_fixture.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "models/model.h"
#include "net/protocol.h"
#include "platform/vid_sdl.h"
#include "progs/pr_strng.h"
#include "server/server.h"
#include "sound/sound.h"
#include "ui/screen.h"

namespace {

using kit::SvcBuilder;

// Feeds hand-built server messages to the client's parser and checks the client state, the console
// text and the way parsing ended. SetUp connects the client; most tests then call StartLevel, so
// that entity, model and player numbers have tables to index. Outcome gives "" for a message
// parsed to its end, or the text of the failure behind "error: ", "fatal: " or "endgame: ". Many
// messages end with a stat update, which arrives only if the items before it were read at their
// right length.
class ParseTest : public ClientFixture {
protected:
    void SetUp() override
    {
        ClientFixture::SetUp();
        Connect();
    }
};

std::string CommandText()
{
    // Built from cursize, not from a terminator, so the comparison covers exactly the bytes that
    // are queued.
    return std::string(reinterpret_cast<const char*>(cmd_text.data), static_cast<size_t>(cmd_text.cursize));
}

// Each message on a fresh level, followed by a stat update: the stat arrives
// only when the item before it was read to its exact end.
TEST_F(ParseTest, EveryMessageCodeIntoTheState)
{
    // One message: write adds it to the builder and check looks at the state afterwards. The text
    // in printed must match the whole console output, so its default "" demands that the message
    // prints nothing.
    struct Case {
        const char* name;
        std::function<void(SvcBuilder&)> write;
        std::function<void()> check;
        std::string printed = "";
    };
    const kit::Vec3f pos{16, -8, 24.5f};
    kit::Baseline base;
    base.modelindex = 2;
    base.frame = 3;
    base.skin = 1;
    base.origin = {64, 32, 8};
    base.angles = {0, 90, 0};
    kit::FastUpdate update;
    // Drawflags and abslight have no bit of their own here, yet both are checked below: they
    // travel with other fields, so reading too little for one bit would shift what follows. Y has
    // no origin bit, which is why the check leaves that axis out.
    update.bits = UPDATE_MODEL | UPDATE_FRAME | UPDATE_ORIGIN_X | UPDATE_ORIGIN_Z |
                  UPDATE_ANGLES_Y | UPDATE_SKIN | UPDATE_EFFECTS | UPDATE_SCALE |
                  UPDATE_COLORMAP;
    // Above 255, so the entity number does not fit in one byte.
    update.entity = 300;
    update.modelindex = 3;
    update.frame = 4;
    update.origin = {-100, 0, 50};
    update.angles = {0, 45, 0};
    update.skin = 2;
    update.drawflags = 0x80;
    update.effects = 0x40;
    update.scale = 50;
    update.abslight = 128;
    update.colormap = 9;
    kit::ClientData cd;
    // Sets the low 15 bits, so that the fields filled in below are all sent.
    cd.bits = 0x7FFF;
    cd.viewheight = 22;
    cd.idealpitch = -10;
    cd.idealroll = 5;
    cd.punch[0] = -2;
    cd.velocity[2] = -3;
    cd.weaponframe = 6;
    cd.value4 = 9;
    cd.weaponmodel = 2;
    kit::Effect effect;
    effect.slot = 3;
    effect.type = 6;
    effect.w[2] = 8;
    effect.w[3] = 16;
    effect.w[4] = -32;

    const Case cases[] = {
        {"nop", [](SvcBuilder& m) { m.nop(); }, [] {}},
        {"updatestat", [](SvcBuilder& m) { m.updatestat(3, 77); }, [] { EXPECT_EQ(cl.stats[3], 77); }},
        {"version", [](SvcBuilder& m) { m.version(20); }, [] { EXPECT_EQ(cl_protocol, 20); },
         "Server using protocol 20\n"},
        {"setview", [](SvcBuilder& m) { m.setview(42); }, [] { EXPECT_EQ(cl.viewentity, 42); }},
        {"sound", [&](SvcBuilder& m) { m.sound(1, 2, 261, pos, 100, 2); }, [] {}},
        {"time", [](SvcBuilder& m) { m.time(1.5f).time(2.5f); },
         [] {
             // A new time pushes the one before it into mtime[1]; two are sent so that both places
             // hold known values.
             EXPECT_EQ(cl.mtime[0], 2.5);
             EXPECT_EQ(cl.mtime[1], 1.5);
         }},
        {"print", [](SvcBuilder& m) { m.print("hello\n"); }, [] {}, "hello\n"},
        {"stufftext", [](SvcBuilder& m) { m.stufftext("echo hi\n"); },
         [] {
             // The text is only queued by the parser: it is still in the buffer, unexecuted. The
             // frame noted beside it is the host_framecount of 17 set in the loop.
             EXPECT_EQ(CommandText(), "echo hi\n");
             EXPECT_EQ(stufftext_frame, 17);
         }},
        {"setangle", [](SvcBuilder& m) { m.setangle({45, -90, 11.25f}); },
         [] {
             EXPECT_FLOAT_EQ(cl.viewangles[0], 45);
             EXPECT_FLOAT_EQ(cl.viewangles[1], -90);
             EXPECT_FLOAT_EQ(cl.viewangles[2], 11.25f);
         }},
        {"lightstyle", [](SvcBuilder& m) { m.lightstyle(5, "abczz"); },
         [] {
             EXPECT_STREQ(cl_lightstyle[5].map, "abczz");
             EXPECT_EQ(cl_lightstyle[5].length, 5);
         }},
        {"updatename", [](SvcBuilder& m) { m.updatename(1, "Bob"); }, [] { EXPECT_STREQ(cl.scores[1].name, "Bob"); }},
        {"updatefrags", [](SvcBuilder& m) { m.updatefrags(1, -3); }, [] { EXPECT_EQ(cl.scores[1].frags, -3); }},
        {"clientdata", [&](SvcBuilder& m) { m.clientdata(cd); },
         [] {
             EXPECT_EQ(cl.viewheight, 22);
             EXPECT_EQ(cl.idealpitch, -10);
             EXPECT_EQ(cl.idealroll, 5);
             EXPECT_EQ(cl.punchangle[0], -2);
             // Velocity travels in units of 16, so -3 on the wire becomes -48.
             EXPECT_EQ(cl.mvelocity[0][2], -48);
             EXPECT_EQ(cl.onground, 1);
             EXPECT_EQ(cl.inwater, 1);
             EXPECT_EQ(cl.stats[5], 6);
             EXPECT_EQ(cl.stats[4], 9);
             EXPECT_EQ(cl.stats[2], 2);
             EXPECT_EQ(cl.items, 3);
             // Item bit 1 is new on this fresh level and is stamped with the current cl.time.
             EXPECT_FLOAT_EQ(cl.item_gettime[1], 12.75f);
         }},
        {"stopsound", [](SvcBuilder& m) { m.stopsound(599, 7); }, [] {}},
        {"updatecolors", [](SvcBuilder& m) { m.updatecolors(1, 0x4B); }, [] { EXPECT_EQ(cl.scores[1].colors, 0x4B); }},
        {"particle", [&](SvcBuilder& m) { m.particle(pos, {16, -16, 0}, 255, 73); }, [] {}},
        {"damage", [&](SvcBuilder& m) { m.damage(3, 20, pos); },
         [] { EXPECT_FLOAT_EQ(cl.faceanimtime, 12.95f); }},
        {"spawnstatic", [&](SvcBuilder& m) { m.spawnstatic(base); },
         [] {
             ASSERT_EQ(cl.num_statics, 1);
             EXPECT_EQ(cl_static_entities[0].model, cl.model_precache[2]);
             EXPECT_EQ(cl_static_entities[0].frame, 3);
             EXPECT_EQ(cl_static_entities[0].origin[0], 64);
             EXPECT_EQ(cl_static_entities[0].angles[1], 90);
         }},
        {"raineffect", [&](SvcBuilder& m) { m.raineffect(pos, {64, 64, 128}, 10, 20, 5, 30); }, [] {}},
        {"spawnbaseline", [&](SvcBuilder& m) { m.spawnbaseline(7, base); },
         [] {
             // The count grows to one past the highest entity named, so entity 7 makes it 8.
             EXPECT_EQ(cl.num_entities, 8);
             EXPECT_EQ(cl_entities[7].baseline.modelindex, 2);
             EXPECT_EQ(cl_entities[7].baseline.origin[1], 32);
         }},
        {"temp_entity", [&](SvcBuilder& m) {
             // These temp entities come in different layouts: one point, an entity with two
             // points, and streams. Nothing is checked in the state; the stat behind them shows
             // that each layout was read at its right length.
             m.temp_entity(3, pos).temp_entity_pair(5, 9, pos, pos);
             m.temp_entity_stream(24, 1, 0x10, 10, 0, pos, pos).temp_entity_stream(29, 1, 0, 10, 2, pos, pos);
         }, [] {}},
        {"setpause", [](SvcBuilder& m) { m.setpause(1); }, [] { EXPECT_EQ(cl.paused, 1); }},
        {"signonnum", [](SvcBuilder& m) { m.signonnum(1); },
         [] {
             // Reaching stage 1 also makes the client answer, and the answer is found among the
             // queued commands.
             EXPECT_EQ(cls.signon, 1);
             EXPECT_EQ(QueuedCommands(), std::vector<std::string>{"prespawn"});
         }},
        {"centerprint", [](SvcBuilder& m) { m.centerprint("Welcome"); }, [] {}},
        {"killedmonster", [](SvcBuilder& m) { m.killedmonster().killedmonster(); }, [] { EXPECT_EQ(cl.stats[14], 2); }},
        {"foundsecret", [](SvcBuilder& m) { m.foundsecret(); }, [] { EXPECT_EQ(cl.stats[13], 1); }},
        {"spawnstaticsound", [&](SvcBuilder& m) { m.spawnstaticsound(pos, 2, 255, 64); }, [] {}},
        {"intermission", [](SvcBuilder& m) { m.intermission(2); },
         [] {
             EXPECT_EQ(cl.intermission, 2);
             // The level time of 12.75 is stored as a whole number, with the fraction dropped.
             EXPECT_EQ(cl.completed_time, 12);
         }},
        {"cdtrack", [](SvcBuilder& m) { m.cdtrack(3, 4); },
         [] {
             EXPECT_EQ(cl.cdtrack, 3);
             EXPECT_EQ(cl.looptrack, 4);
         }},
        {"particle2", [&](SvcBuilder& m) { m.particle2(pos, {-1, -1, 0}, {1, 1, 5}, 300, 12, 4); }, [] {}},
        {"midi_name", [](SvcBuilder& m) { m.midi_name("song1"); }, [] { EXPECT_STREQ(cl.midi_name, "song1"); }},
        {"updateclass", [](SvcBuilder& m) { m.updateclass(1, 3); }, [] { EXPECT_EQ(cl.scores[1].playerclass, 3); }},
        {"particle3", [&](SvcBuilder& m) { m.particle3(pos, 4, 5, 6, 300, 12, 4); }, [] {}},
        {"particle4", [&](SvcBuilder& m) { m.particle4(pos, 30, 300, 12, 4); }, [] {}},
        {"view flags", [](SvcBuilder& m) { m.set_view_flags(0x41).clear_view_flags(0x01); },
         [] { EXPECT_EQ(cl.viewent.drawflags, 0x40); }},
        {"start_effect", [&](SvcBuilder& m) { m.start_effect(effect); },
         [] {
             EXPECT_EQ(cl.Effects[3].i(0), 6);
             EXPECT_EQ(cl.Effects[3].f(4), -32);
         }},
        {"end_effect", [&](SvcBuilder& m) { m.start_effect(effect).end_effect(3); },
         [] { EXPECT_EQ(cl.Effects[3].i(0), 0); }},
        {"plaque", [](SvcBuilder& m) { m.plaque(2); }, [] { EXPECT_STREQ(plaquemessage, "The gate opens."); }},
        {"particle_explosion", [&](SvcBuilder& m) { m.particle_explosion(pos, 200, 10, 40); }, [] {}},
        {"set_view_tint", [](SvcBuilder& m) { m.set_view_tint(7); }, [] { EXPECT_EQ(cl.viewent.colorshade, 7); }},
        {"reference", [](SvcBuilder& m) { m.reference(1, 4); },
         [] {
             EXPECT_EQ(cl.current_frame, 1);
             EXPECT_EQ(cl.current_sequence, 4);
             EXPECT_EQ(cl.reference_frame, 1);
             EXPECT_EQ(cl.update_state, 1);
         }},
        {"clear_edicts", [&](SvcBuilder& m) { m.fast_update(update).clear_edicts({300, 4}); },
         [] {
             // The fast update raises the count to 301 and sets bit 0 of the entity's state flags.
             // Clearing the edict takes the bit away again but leaves the count as it is.
             EXPECT_EQ(cl.num_entities, 301);
             EXPECT_EQ(cl_entities[300].baseline.state_flags & 1, 0);
         }},
        {"update_kingofhill", [](SvcBuilder& m) { m.update_kingofhill(5); }, [] { EXPECT_EQ(sv_kingofhill, 5); }},
        {"toggle_statbar", [](SvcBuilder& m) { m.toggle_statbar(); }, [] {}},
        {"sound_update_pos", [&](SvcBuilder& m) { m.sound_update_pos(12, 3, pos); }, [] {}},
        {"mod_name", [](SvcBuilder& m) { m.mod_name("x.mdl"); }, [] {}, "Ignoring server msg 54 (svc_mod_name)\n"},
        {"skybox", [](SvcBuilder& m) { m.skybox("sky1"); }, [] {}, "Ignoring server msg 55 (svc_skybox)\n"},
        {"fast update", [&](SvcBuilder& m) { m.fast_update(update); },
         [] {
             const entity_t& e = cl_entities[300];
             EXPECT_EQ(cl.num_entities, 301);
             EXPECT_EQ(e.baseline.state_flags & 1, 1);
             EXPECT_EQ(e.model, cl.model_precache[3]);
             EXPECT_EQ(e.frame, 4);
             EXPECT_EQ(e.msg_origins[0][0], -100);
             EXPECT_EQ(e.msg_origins[0][2], 50);
             EXPECT_EQ(e.msg_angles[0][1], 45);
             EXPECT_EQ(e.skinnum, 2);
             EXPECT_EQ(e.drawflags, 0x80);
             EXPECT_EQ(e.effects, 0x40);
             EXPECT_EQ(e.scale, 50);
             EXPECT_EQ(e.abslight, 128);
             EXPECT_EQ(e.colorshade, 9);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartLevel();
        // Emptied after StartLevel, so that anything queued while the level was set up cannot show
        // in CommandText.
        SZ_Clear(&cmd_text);
        host_framecount = 17;
        // Several checks rest on this time: the item stamp is 12.75, the face animation ends 0.2
        // later at 12.95, and the intermission keeps 12.
        cl.time = 12.75;
        SvcBuilder m;
        c.write(m);
        // Stat 7 marks the end: if the item under test is read one byte short or long, this update
        // is taken for something else and 4242 does not arrive.
        m.updatestat(7, 4242);
        // Opened after the level is set up, since the server info prints its own lines and printed
        // is compared with the whole output.
        support::PrintCapture out;
        EXPECT_EQ(Outcome(m), "");
        EXPECT_EQ(cl.stats[7], 4242);
        c.check();
        EXPECT_EQ(out.text(), c.printed);
    }
}

TEST_F(ParseTest, CodesWithoutAMessageEndTheGame)
{
    StartLevel();
    // All of these are below 0x80, because a byte with the high bit set is read as a fast update
    // and not as a message code.
    for (int code : {0, 31, 33, 35, 56, 100, 127}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(Outcome(SvcBuilder().byte(code)),
                  "error: CL_ParseServerMessage: Illegible server message " + std::to_string(code));
    }
    EXPECT_EQ(Outcome(SvcBuilder().disconnect()), "endgame: Server disconnected\n");
    EXPECT_EQ(Outcome(SvcBuilder().version(21)),
              "error: CL_ParseServerMessage: Server is protocol 21 instead of 19 or 20");
    // Cut-off messages: svc_time wants four bytes and gets two, svc_updatestat gets its index
    // without a value, and a fast update ends after its first byte. Running out of data is an
    // error, even though the items before it were complete.
    EXPECT_EQ(Outcome(SvcBuilder().updatestat(3, 1).raw({svc_time, 1, 2})),
              "error: CL_ParseServerMessage: Bad server message");
    EXPECT_EQ(Outcome(SvcBuilder().updatestat(3, 1).raw({svc_updatestat, 9})),
              "error: CL_ParseServerMessage: Bad server message");
    EXPECT_EQ(Outcome(SvcBuilder().spawnstatic({}).raw({0x80 | 0x40})),
              "error: CL_ParseServerMessage: Bad server message");
}

// Data the client cannot survive ends the program through the fatal path.
TEST_F(ParseTest, FatalServerData)
{
    StartLevel();
    // Effect types run from 1 to 62, so 0 and 63 are the nearest values outside on either side.
    // The stat index 32 and the light style 64 below are likewise the first ones past their
    // tables.
    kit::Effect zero, high;
    zero.type = 0;
    high.type = 63;
    const std::pair<SvcBuilder, std::string> cases[] = {
        {SvcBuilder().updatestat(32, 1), "fatal: svc_updatestat: 32 is invalid"},
        {SvcBuilder().lightstyle(64, "m"), "fatal: svc_lightstyle > MAX_LIGHTSTYLES"},
        {SvcBuilder().temp_entity(4, {}), "fatal: CL_ParseTEnt: bad type"},
        {SvcBuilder().temp_entity(33, {}), "fatal: CL_ParseTEnt: bad type"},
        {SvcBuilder().start_effect(zero), "fatal: CL_ParseEffect: bad type"},
        {SvcBuilder().start_effect(high), "fatal: CL_ParseEffect: bad type"},
    };
    for (const auto& [m, expected] : cases)
        EXPECT_EQ(Outcome(m), expected);
}

TEST_F(ParseTest, EmptyMessageAndTrace)
{
    StartLevel();
    {
        support::PrintCapture out;
        Parse(SvcBuilder());
        EXPECT_EQ(out.text(), "");
    }
    Cvar_Set("cl_shownet", "2");
    kit::FastUpdate u;
    u.bits = UPDATE_FRAME;
    support::PrintCapture out;
    Parse(SvcBuilder().nop().fast_update(u).time(1));
    // The number before each name is the offset of the item's first byte. nop takes 1 byte, the
    // update 3 (bits, entity, frame), so svc_time starts at 4; with its 4-byte float it ends at 9.
    EXPECT_EQ(out.text(), "------------------\n  0:svc_nop\n  1:fast update\n  4:svc_time\n  9:END OF MESSAGE\n");
    Cvar_Set("cl_shownet", "1");
    out.clear();
    // Reset because it keeps a maximum: the traced message above was 9 bytes long and would hide
    // the 6 bytes of the next one.
    LastServerMessageSize = 0;
    Parse(SvcBuilder().fast_update(u).fast_update(u));
    EXPECT_NE(out.text().find("Pck: 6 Ent: 2 (6 bytes)"), std::string::npos) << out.text();
    EXPECT_EQ(LastServerMessageSize, 6);  // the largest since the reset
}

TEST_F(ParseTest, ServerInfoSetsUpTheLevel)
{
    kit::ServerInfo info = kit::client_level_info();
    // Longer than the level name can hold: 39 characters and the terminator are kept. The rest
    // must still be read, or the name update behind the server info would not be understood.
    info.title = std::string(50, 't');
    support::PrintCapture out;
    Parse(SvcBuilder().serverinfo(info).updatename(1, "After"));
    EXPECT_EQ(cl_protocol, 19);
    EXPECT_EQ(cl.maxclients, 2);
    ASSERT_NE(cl.scores, nullptr);
    EXPECT_STREQ(cl.scores[1].name, "After");  // the items after it are parsed
    EXPECT_EQ(std::string(cl.levelname), std::string(39, 't'));
    EXPECT_STREQ(cl.mapname, "test");
    ASSERT_NE(cl.worldmodel, nullptr);
    // Precache slots start at 1, and slot 1 is the map itself. Entity 0 stands for the world and
    // carries the same model.
    EXPECT_EQ(cl.worldmodel, cl.model_precache[1]);
    EXPECT_EQ(cl_entities[0].model, cl.worldmodel);
    EXPECT_STREQ(cl.worldmodel->name, "maps/test.bsp");
    ASSERT_NE(cl.model_precache[2], nullptr);
    EXPECT_EQ(cl.model_precache[2]->type, mod_alias);  // loaded: precache is on
    // One past the last model of this level's list, so the slot stays empty.
    EXPECT_EQ(cl.model_precache[4], nullptr);
    // Three lines of text were read for the level; the plaque tests show them by number.
    EXPECT_EQ(pr_string_count, 3);
    EXPECT_EQ(puzzle_string_count, 2);
    EXPECT_EQ(loading_stage, 0);
    EXPECT_EQ(vid.recalc_refdef, 1);
    EXPECT_NE(out.text().find("\nServer using protocol 19\n"), std::string::npos);
    EXPECT_NE(out.text().find("\x02" + std::string(39, 't') + "\n"), std::string::npos);
    EXPECT_NE(out.text().find("\n\n\x1d" + std::string(35, '\x1e') + "\x1f\n\n"), std::string::npos);

    // Without precaching the further models are only entered by name.
    Cvar_Set("precache", "0");
    // The setting is looked at while a server info is handled, so the level has to be started
    // again for it to count.
    StartLevel();
    ASSERT_NE(cl.model_precache[2], nullptr);
    EXPECT_STREQ(cl.model_precache[2]->name, "models/thing.mdl");
    EXPECT_NE(cl.model_precache[2]->loadstate, MS_LOADED);
}

TEST_F(ParseTest, ServerInfoErrors)
{
    // A missing extra model and a missing map both stop the level. A file that exists but is no
    // map is reported as not found too when it stands first in the list, where the map belongs.
    kit::ServerInfo missing = kit::client_level_info();
    missing.models.push_back("models/none.mdl");
    EXPECT_EQ(Outcome(SvcBuilder().serverinfo(missing)), "error: Model models/none.mdl not found");
    kit::ServerInfo nomap = kit::client_level_info();
    nomap.models[0] = "maps/none.bsp";
    EXPECT_EQ(Outcome(SvcBuilder().serverinfo(nomap)), "error: Model maps/none.bsp not found");
    kit::ServerInfo notamap = kit::client_level_info();
    notamap.models[0] = "models/thing.mdl";
    EXPECT_EQ(Outcome(SvcBuilder().serverinfo(notamap)), "error: Model models/thing.mdl not found");
}

// A server info that cannot set up a level prints why, drops the rest of its
// message (which would otherwise be read as message codes) and leaves the
// level cleared; later messages meet no half-set-up level.
TEST_F(ParseTest, ServerInfoThatCannotSetUpALevel)
{
    kit::ServerInfo many = kit::client_level_info();
    // Model indexes end at 511, so 600 names overrun the table by far. The sound list below is the
    // tight case: slot 0 is not used for a name, so 512 sounds would need index 512.
    many.models.resize(600, "models/thing.mdl");
    kit::ServerInfo manysounds = kit::client_level_info();
    manysounds.sounds.resize(512, "misc/x.wav");
    struct Case {
        int protocol, maxclients;
        kit::ServerInfo info;
        std::string printed;
    };
    auto with = [](int protocol, int maxclients) {
        kit::ServerInfo i = kit::client_level_info(protocol);
        i.maxclients = maxclients;
        return i;
    };
    const std::pair<kit::ServerInfo, std::string> cases[] = {
        {with(19, 0), "Bad maxclients (0) from server\n"},
        {with(19, 17), "Bad maxclients (17) from server\n"},
        {with(17, 1), "\nServer returned version 17, not 19 or 20\n"},
        {with(21, 1), "\nServer returned version 21, not 19 or 20\n"},
        {many, "Server sent too many model precaches\n"},
        {manysounds, "Server sent too many sound precaches\n"},
    };
    // A plain update that gives entity 1 the model in slot 1, where the map would be. Once the
    // level is cleared it must find no model there.
    kit::FastUpdate u;
    u.bits = UPDATE_MODEL;
    u.entity = 1;
    u.modelindex = 1;
    for (const auto& [info, printed] : cases) {
        SCOPED_TRACE(printed);
        // Zeroed for each case, so the 1 below shows that a refused server info still asks for a
        // new refdef.
        vid.recalc_refdef = 0;
        support::PrintCapture out;
        EXPECT_EQ(Outcome(SvcBuilder().serverinfo(info).updatestat(7, 5)), "");
        EXPECT_NE(out.text().find(printed), std::string::npos) << out.text();
        EXPECT_EQ(cl.stats[7], 0);  // dropped with the rest of the message
        EXPECT_EQ(cl.worldmodel, nullptr);
        EXPECT_EQ(vid.recalc_refdef, 1);
        EXPECT_EQ(Outcome(SvcBuilder().fast_update(u)), "");
        EXPECT_EQ(cl_entities[1].model, nullptr);
        // A bad player count or protocol is refused before the score table exists, so even player
        // 0 is out of range afterwards. The cases with too many models or sounds fail later and
        // are left out here.
        if (info.maxclients < 1 || info.maxclients > 16 || info.protocol < 18 || info.protocol > 20) {
            EXPECT_EQ(cl.scores, nullptr);
            EXPECT_EQ(Outcome(SvcBuilder().updatename(0, "x")),
                      "error: CL_ParseServerMessage: svc_updatename > MAX_CLIENTS");
        }
    }
}

TEST_F(ParseTest, ProtocolDifferences)
{
    for (int protocol : {18, 19, 20}) {
        SCOPED_TRACE(protocol);
        kit::ServerInfo info = kit::client_level_info(protocol);
        info.gametype = 1;
        info.kingofhill = 9;
        // Protocol 18 does not carry this value. Starting from 0 tells "not sent" from a 9 left
        // over by an earlier round.
        sv_kingofhill = 0;
        kit::Inventory inv;
        inv.protocol = protocol;
        inv.mask_b = 0x400000 | 0x800000 | 0x80000;
        inv.info_mask = 0x1234;
        inv.info_mask2 = 0x5678;
        inv.v[58] = 150;
        kit::Effect sprite;
        sprite.type = 4;
        sprite.protocol = protocol;
        sprite.w[10] = 0.5f;
        sprite.w[11] = 2;
        support::PrintCapture quiet;
        SvcBuilder m;
        // The builder writes each item in the layout of the given protocol, and the parser has to
        // pick the same one from the server info. A wrong choice would read too many or too few
        // bytes and lose the stat update that follows.
        m.serverinfo(info).spawnstaticsound({}, 2, 200, 64, protocol).update_inv(inv).start_effect(sprite);
        m.updatestat(7, 1);
        EXPECT_EQ(Outcome(m), "");
        EXPECT_EQ(cl.stats[7], 1);
        EXPECT_EQ(sv_kingofhill, protocol == 18 ? 0 : 9);
        EXPECT_EQ(cl.info_mask, protocol == 18 ? 0 : 0x1234);
        EXPECT_EQ(cl.info_mask2, protocol == 18 ? 0 : 0x5678);
        EXPECT_EQ(cl.v.f(58), 150);
        EXPECT_EQ(cl.Effects[0].f(10), 0.5f);
        // Word 11 of this effect is missing from protocol 18 and stays 0, while word 10 is sent by
        // all three.
        EXPECT_EQ(cl.Effects[0].f(11), protocol == 18 ? 0.0f : 2.0f);
    }
}

TEST_F(ParseTest, PlayerFieldsEveryMaskBit)
{
    StartLevel();
    kit::Inventory inv;
    // All 32 bits here and the low 24 in the second mask, so a single message carries all the
    // fields the masks can select.
    inv.mask_a = 0xFFFFFFFF;
    inv.mask_b = 0xFFFFFF;
    // A distinct value per word, fitting each word's wire type.
    for (int w = 0; w < 166; w++)
        inv.v[w] = static_cast<float>(w % 200 + 1);
    // These three replace the counting values to probe the wire types: 123456 does not fit in a
    // short, -40 needs the sign kept, and 0.25 would be lost in an integer.
    inv.v[72] = 123456;   // long
    inv.v[57] = -40;      // short
    inv.v[143] = 0.25f;   // float
    for (int i = 0; i < 8; i++)
        inv.puzzles[i] = "piece" + std::to_string(i) + "longname";
    inv.info_mask = -1;
    inv.info_mask2 = 7;
    EXPECT_EQ(Outcome(SvcBuilder().update_inv(inv).updatestat(7, 1)), "");
    EXPECT_EQ(cl.stats[7], 1);
    const int float_words[] = {57, 67, 68, 69, 71, 70, 54, 60, 61, 72, 143, 144, 8, 145, 140, 141, 63, 64,
                               65, 66, 73, 74, 75, 76, 77, 78, 58, 62, 108, 147, 155, 161};
    for (int w : float_words)
        EXPECT_EQ(cl.v.f(w), inv.v[w]) << "word " << w;
    // The changed counts gave the status bar its first selection (type 0),
    // which it keeps in its own copy of arti_selected.
    EXPECT_EQ(cl.v.f(146), 1);
    EXPECT_EQ(cl.v.i(162), static_cast<int>(inv.v[162]));  // camera_ent is an integer
    // Names are cut to nine characters: "piece0longname" keeps "piece0lon". All eight must be read
    // to their ends for the masks after them to be right.
    EXPECT_STREQ(cl.puzzle_pieces[0], "piece0lon");
    EXPECT_STREQ(cl.puzzle_pieces[7], "piece7lon");
    EXPECT_EQ(cl.info_mask, -1);
    EXPECT_EQ(cl.info_mask2, 7);

    // A header of 0 carries no masks and changes nothing.
    const player_fields_t before = cl.v;
    EXPECT_EQ(Outcome(SvcBuilder().update_inv(kit::Inventory{}).updatestat(7, 2)), "");
    EXPECT_EQ(cl.stats[7], 2);
    // Compares the whole struct byte by byte, so a field not in the list above would show a change
    // as well.
    EXPECT_EQ(memcmp(&before, &cl.v, sizeof(before)), 0);
}

TEST_F(ParseTest, EffectPayloadsOfEveryType)
{
    StartLevel();
    for (int type = 1; type <= 62; type++) {
        SCOPED_TRACE(type);
        kit::Effect e;
        // A slot for each type, so the payloads stay side by side and can be looked at after the
        // loop.
        e.slot = type;
        e.type = type;
        // Each word holds its own index, so a value stored in the wrong place shows at once where
        // it came from.
        for (int w = 2; w < 85; w++)
            e.w[w] = static_cast<float>(w);
        EXPECT_EQ(Outcome(SvcBuilder().start_effect(e).updatestat(7, type)), "");
        EXPECT_EQ(cl.stats[7], type);
        EXPECT_EQ(cl.Effects[type].i(0), type);
    }
    EXPECT_EQ(cl.Effects[1].f(13), 13);  // type 1: six coords from word 8
    EXPECT_EQ(cl.Effects[1].i(16), 16);  // shorts are kept as integers
    // After parsing, word 2 holds the index of the entity made for the effect, not the number that
    // was sent. The skin 71 is the value given to word 71.
    EXPECT_EQ(EffectEntities[cl.Effects[39].i(2)].skinnum, 71);  // the skin float goes to the model
    // 82 was sent for this word, and the parser holds it at 16.
    EXPECT_EQ(cl.Effects[55].i(82), 16);                           // at most 16 chunks
    EXPECT_EQ(cl.Effects[55].f(81), 81);
}

TEST_F(ParseTest, TurnTowardAnglesClosesAnEighth)
{
    StartLevel();
    cl.viewangles[1] = 0;
    // 90 degrees is exact on the wire (64 steps of 360/256).
    Parse(SvcBuilder().setangle_interpolate({0, 90, 0}));
    // The message closes one eighth of the gap that is left: 90 / 8 = 11.25. The second one starts
    // from there and takes 78.75 / 8, about 9.84, so repeated messages approach the target in ever
    // smaller steps.
    EXPECT_FLOAT_EQ(cl.viewangles[1], 11.25f);
    Parse(SvcBuilder().setangle_interpolate({0, 90, 0}));
    EXPECT_FLOAT_EQ(cl.viewangles[1], 11.25f + 78.75f / 8);
    // The shorter way round: from 168.75 toward -168.75 goes up through 180.
    cl.viewangles[1] = 168.75f;
    Parse(SvcBuilder().setangle_interpolate({0, -168.75f, 0}));
    // The plain difference is -337.5 degrees; the short way is +22.5, an eighth of which is
    // 2.8125. Turning the long way would swing the view back through zero.
    EXPECT_FLOAT_EQ(cl.viewangles[1], 168.75f + 22.5f / 8);
    // And past it: from 180 toward -135 the angle goes on to 185.625 (the
    // reduction keeps positive angles below 360).
    cl.viewangles[1] = 180;
    Parse(SvcBuilder().setangle_interpolate({0, -135, 0}));
    EXPECT_FLOAT_EQ(cl.viewangles[1], 180 + 45.0f / 8);
}

TEST_F(ParseTest, PlaqueLines)
{
    StartLevel();
    for (const auto& [line, text] : std::vector<std::pair<int, const char*>>{
             {1, "The gate is shut."}, {3, "Third line"}, {0, ""}, {4, ""}, {-1, ""}}) {
        SCOPED_TRACE(line);
        // Set before each round so that a number without a line must put "" in place of the old
        // text, not just leave it. Lines count from 1: 0, -1 and 4 are outside the three there
        // are.
        plaquemessage = "old";
        Parse(SvcBuilder().plaque(line));
        EXPECT_STREQ(plaquemessage, text);
    }
}

TEST_F(ParseTest, IntermissionWhileADemoPlaysOrRecords)
{
    StartLevel();
    cl.time = 30.5;
    cls.demo_playback = 1;
    // During playback this intermission is read but not shown, and cl.intermission stays 0.
    Parse(SvcBuilder().intermission(3));
    EXPECT_EQ(cl.intermission, 0);
    cls.demo_playback = 0;
    cls.demo_recording = 1;
    // Kind 6 below stops the recording, so an open file has to stand behind it; tmpfile's is
    // removed once it is closed.
    cls.demo_file = tmpfile();
    sv.active = 1;
    svs.maxclients = 1;
    SZ_Clear(&cmd_text);
    Parse(SvcBuilder().intermission(3));
    // Recording on an active one-player server, kind 3 does not start the intermission either. It
    // sets demohack and queues an attack, as though the player had pressed the button.
    EXPECT_EQ(demohack, 1);
    EXPECT_EQ(cl.intermission, 0);
    EXPECT_EQ(CommandText(), "+attack\n");
    // Kinds 5..10 stop the recording and show; the items after it still apply.
    support::PrintCapture out;
    Parse(SvcBuilder().intermission(6).updatestat(7, 4242));
    EXPECT_EQ(cls.demo_recording, 0);
    EXPECT_EQ(cl.stats[7], 4242);
    EXPECT_EQ(cl.intermission, 6);
    EXPECT_EQ(cl.completed_time, 30);
    // sv is global and outlives the test, so the server is marked as stopped again.
    sv.active = 0;
}

// F3-F6: server numbers that index the client's tables are checked.
TEST_F(ParseTest, IndexesFromTheServerAreRangeChecked)
{
    StartLevel();
    // There are 600 entity numbers, 0 to 599. The last is accepted and its neighbour refused, and
    // the refused messages leave the view entity at 599.
    EXPECT_EQ(Outcome(SvcBuilder().setview(599)), "");
    EXPECT_EQ(Outcome(SvcBuilder().setview(600)), "error: svc_setview: 600 is an invalid number");
    EXPECT_EQ(Outcome(SvcBuilder().setview(-1)), "error: svc_setview: -1 is an invalid number");
    EXPECT_EQ(cl.viewentity, 599);

    for (int ent : {600, 601, -2}) {
        SCOPED_TRACE(ent);
        EXPECT_EQ(Outcome(SvcBuilder().sound(ent, 0, 1, {})),
                  "error: CL_ParseStartSoundPacket: ent = " + std::to_string(ent));
        EXPECT_EQ(Outcome(SvcBuilder().sound_update_pos(ent, 1, {})),
                  "error: svc_sound_update_pos: ent = " + std::to_string(ent));
    }
    // The highest entity, channel and sound numbers together, to show that the checks do not cut
    // off the last valid ones.
    EXPECT_EQ(Outcome(SvcBuilder().sound(599, 7, 511, {})), "");

    // A weapon model index outside the precache table names no model.
    kit::ClientData cd;
    cd.bits = 0x4000;
    cd.weaponmodel = 9999;
    // The weapon model goes into stat 2, and the stat update behind it then writes -5 over the
    // 9999. The lookup by stat therefore tests a negative index, and the direct call on the next
    // lines tests the large one.
    Parse(SvcBuilder().clientdata(cd).updatestat(2, -5));
    EXPECT_EQ(CL_ModelByIndex(cl.stats[2]), nullptr);
    EXPECT_EQ(CL_ModelByIndex(9999), nullptr);
    EXPECT_EQ(CL_ModelByIndex(2), cl.model_precache[2]);

    // A static sound index outside 0..511 is ignored.
    EXPECT_EQ(Outcome(SvcBuilder().spawnstaticsound({}, 600, 255, 64).spawnstaticsound({}, -3, 255, 64)
                          .updatestat(7, 3)),
              "");
    // Both static sounds were ignored but read in full, or this update would not have arrived.
    EXPECT_EQ(cl.stats[7], 3);

    // The level has two players, so slot 2 is the first one outside, and 255 is the largest value
    // a byte can carry.
    for (int slot : {2, 255}) {
        EXPECT_EQ(Outcome(SvcBuilder().updatefrags(slot, 1)), "error: CL_ParseServerMessage: svc_updatefrags > MAX_CLIENTS");
        EXPECT_EQ(Outcome(SvcBuilder().updatecolors(slot, 1)), "error: CL_ParseServerMessage: svc_updatecolors > MAX_CLIENTS");
        EXPECT_EQ(Outcome(SvcBuilder().updateclass(slot, 1)), "error: CL_ParseServerMessage: svc_updateclass > MAX_CLIENTS");
    }
    kit::FastUpdate bad;
    bad.bits = UPDATE_MODEL;
    // The first index past the table, which ends at 511. Unlike the weapon model above, a bad
    // index in an entity update ends the game with an error.
    bad.modelindex = 512;
    EXPECT_EQ(Outcome(SvcBuilder().fast_update(bad)), "error: CL_ParseUpdate: bad modnum");
    EXPECT_EQ(Outcome(SvcBuilder().spawnbaseline(600, {})), "error: CL_EntityNum: 600 is an invalid number");
    EXPECT_EQ(Outcome(SvcBuilder().spawnbaseline(-1, {})), "error: CL_EntityNum: -1 is an invalid number");
}

// F7: the name is kept (cut to fit) and handed to the music code, which
// plays only plain song names.
TEST_F(ParseTest, MusicNames)
{
    StartLevel();
    Parse(SvcBuilder().midi_name("song1"));
    EXPECT_STREQ(cl.midi_name, "song1");
    // The 73 characters that do not fit still have to be taken off the message, which the stat
    // update behind the name shows.
    Parse(SvcBuilder().midi_name(std::string(200, 's')).updatestat(7, 1));
    EXPECT_EQ(std::string(cl.midi_name), std::string(127, 's'));
    EXPECT_EQ(cl.stats[7], 1);
}

// F8: stuffed text is kept (the game program relies on it); the sinks that
// write files keep their own path rules.
TEST_F(ParseTest, StuffedTextIsQueuedAndFileSinksStaySafe)
{
    StartLevel();
    // The command is registered before host_initialized is set, and the flag goes back to 0 at the
    // end because later tests share it.
    Cmd_AddCommand("saveconfig", Host_SaveConfig_f);
    host_initialized = 1;
    SZ_Clear(&cmd_text);
    Parse(SvcBuilder().stufftext("saveconfig ../outside\n"));
    support::PrintCapture out;
    // Parsing only queued the text; the path is judged when the command runs. A name that climbs
    // out of the directory is refused with a message.
    Cbuf_Execute();
    EXPECT_EQ(out.text(), "Invalid config name.\n");
    host_initialized = 0;
}

}  // namespace

namespace {

TEST_F(ParseTest, PrintsOfTheIntroDemoAreDropped)
{
    StartLevel();
    intro_playing = 1;
    support::PrintCapture out;
    // The hidden text is still read in full, so the stat behind it arrives. The flag is global and
    // is cleared right after the parse, before the checks.
    EXPECT_EQ(Outcome(SvcBuilder().print("hidden\n").updatestat(7, 1)), "");
    intro_playing = 0;
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(cl.stats[7], 1);
}

}  // namespace
