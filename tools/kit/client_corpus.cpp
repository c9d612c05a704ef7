/*
 * Builds seed inputs as pairs of name and bytes: single server messages in client_corpus, whole
 * demo files in demo_corpus. Messages are chained in an SvcBuilder and their bytes copied out; a
 * Demo collects such messages as blocks and is serialised when added. Both functions take effects
 * from sample_effect and moving_step_faults, and their server info from client_level_info. Nothing
 * is parsed here.
 */
#include "kit/client_corpus.h"

#include <cstdio>
#include <limits>

#include "kit/client_level.h"
#include "kit/demo.h"
#include "kit/svc.h"
#include "net/protocol.h"

namespace kit {

static Effect sample_effect(int type, int slot);
static SvcBuilder moving_step_faults();

std::vector<CorpusEntry> client_corpus()
{
    std::vector<CorpusEntry> out;
    auto add = [&](const std::string& name, const SvcBuilder& m) { out.push_back({name, m.data}); };
    // Names a seed after its message code, so code(3, ...) starts with code03_. A code at or above
    // SVC_COUNT is called bad, which keeps the lookup inside svc_strings.
    auto code = [&](int c, const SvcBuilder& m) {
        char name[64];
        std::snprintf(name, sizeof(name), "code%02d_%s.bin", c, c < SVC_COUNT ? svc_strings[c] : "bad");
        add(name, m);
    };
    const Vec3f p{16, -8, 24};
    Baseline b;
    b.modelindex = 2;
    FastUpdate u;
    u.bits = 0xFFFFF & ~UPDATE_CLEAR;
    u.entity = 300;
    u.modelindex = 3;
    ClientData cd;
    cd.bits = 0x7FFF;
    Inventory inv;
    inv.mask_a = 0xFFFFFFFF;
    inv.mask_b = 0xFFFFFF;
    Effect e;
    e.type = 55;

    code(0, SvcBuilder().byte(0));
    code(1, SvcBuilder().nop());
    code(2, SvcBuilder().disconnect());
    code(3, SvcBuilder().updatestat(5, 1000));
    code(4, SvcBuilder().version(19));
    code(5, SvcBuilder().setview(1));
    code(6, SvcBuilder().sound(1, 2, 261, p, 100, 2));
    code(7, SvcBuilder().time(1.5f));
    code(8, SvcBuilder().print("hello\n"));
    code(9, SvcBuilder().stufftext("echo hi\n"));
    code(10, SvcBuilder().setangle({10, 20, 30}));
    code(11, SvcBuilder().serverinfo(client_level_info()));
    code(12, SvcBuilder().lightstyle(3, "abcmz"));
    code(13, SvcBuilder().updatename(1, "Bob"));
    code(14, SvcBuilder().updatefrags(1, 3));
    code(15, SvcBuilder().clientdata(cd));
    code(16, SvcBuilder().stopsound(1, 2));
    code(17, SvcBuilder().updatecolors(1, 0x4B));
    code(18, SvcBuilder().particle(p, {1, 2, 3}, 255, 7));
    code(19, SvcBuilder().damage(3, 20, p));
    code(20, SvcBuilder().spawnstatic(b));
    code(21, SvcBuilder().raineffect(p, {64, 64, 64}, 10, 20, 5, 30));
    code(22, SvcBuilder().spawnbaseline(7, b));
    code(23, SvcBuilder().temp_entity(3, p).temp_entity_pair(5, 1, p, p).temp_entity_stream(29, 1, 16, 9, 1, p, p));
    code(24, SvcBuilder().setpause(1));
    code(25, SvcBuilder().signonnum(1));
    code(26, SvcBuilder().centerprint("Welcome"));
    code(27, SvcBuilder().killedmonster());
    code(28, SvcBuilder().foundsecret());
    code(29, SvcBuilder().spawnstaticsound(p, 2, 255, 64));
    code(30, SvcBuilder().intermission(2));
    code(31, SvcBuilder().byte(svc_finale));
    code(32, SvcBuilder().cdtrack(2, 3));
    code(33, SvcBuilder().byte(svc_sellscreen));
    code(34, SvcBuilder().particle2(p, {-1, -1, 0}, {1, 1, 5}, 300, 12, 4));
    code(35, SvcBuilder().byte(svc_cutscene));
    code(36, SvcBuilder().midi_name("song1"));
    code(37, SvcBuilder().updateclass(1, 3));
    code(38, SvcBuilder().particle3(p, 4, 5, 6, 300, 12, 4));
    code(39, SvcBuilder().particle4(p, 30, 300, 12, 4));
    code(40, SvcBuilder().set_view_flags(0x41));
    code(41, SvcBuilder().clear_view_flags(1));
    code(42, SvcBuilder().start_effect(e));
    code(43, SvcBuilder().end_effect(0));
    code(44, SvcBuilder().plaque(2));
    code(45, SvcBuilder().particle_explosion(p, 200, 10, 40));
    code(46, SvcBuilder().set_view_tint(7));
    code(47, SvcBuilder().reference(1, 1));
    code(48, SvcBuilder().clear_edicts({1, 2, 3}));
    code(49, SvcBuilder().update_inv(inv));
    code(50, SvcBuilder().setangle_interpolate({0, 80, 0}));
    code(51, SvcBuilder().update_kingofhill(4));
    code(52, SvcBuilder().toggle_statbar());
    code(53, SvcBuilder().sound_update_pos(3, 1, p));
    code(54, SvcBuilder().mod_name("x.mdl"));
    code(55, SvcBuilder().skybox("sky"));
    code(56, SvcBuilder().byte(56));
    add("code128_fast_update.bin", SvcBuilder().fast_update(u));

    // Each server info fault starts from a fresh copy with one field changed, so the seed tests
    // that field alone. Messages chained behind it matter only to a parser that reads on after the
    // fault.
    ServerInfo bad = client_level_info();
    bad.maxclients = 17;
    add("fault_f2_bad_maxclients.bin", SvcBuilder().serverinfo(bad).updatename(1, "x").fast_update(u));
    bad = client_level_info();
    bad.protocol = 21;
    add("fault_f2_bad_protocol.bin", SvcBuilder().serverinfo(bad).updatestat(3, 1));
    bad = client_level_info();
    bad.models.resize(600, "models/thing.mdl");
    add("fault_f2_too_many_models.bin", SvcBuilder().serverinfo(bad));
    add("fault_f3_setview.bin", SvcBuilder().setview(700).setview(-1));
    // cd can be reused because code 15 has already copied its bytes. Only bit 0x4000 stays set
    // now, to go with weapon model 9999.
    cd.bits = 0x4000;
    cd.weaponmodel = 9999;
    add("fault_f4_weapon_model.bin", SvcBuilder().clientdata(cd).updatestat(2, -5));
    add("fault_f5_sound_entity.bin", SvcBuilder().sound(600, 0, 1, p).sound_update_pos(-5, 0, p));
    add("fault_f6_static_sound.bin", SvcBuilder().spawnstaticsound(p, 600, 255, 64).spawnstaticsound(p, -3, 1, 1));
    add("fault_f7_music_name.bin", SvcBuilder().midi_name("../../etc/passwd").midi_name("a/b"));
    add("fault_f8_stufftext.bin", SvcBuilder().stufftext("saveconfig ../outside\n"));
    add("fatal_updatestat.bin", SvcBuilder().updatestat(32, 1));
    add("fatal_lightstyle.bin", SvcBuilder().lightstyle(64, "m"));
    add("fatal_temp_entity.bin", SvcBuilder().temp_entity(4, p));
    // Both truncated seeds stop inside a message: this one has the code, 19 in little-endian order
    // and a single 2, with no strings after it.
    add("truncated_serverinfo.bin", SvcBuilder().raw({svc_serverinfo, 19, 0, 0, 0, 2}));
    add("truncated_inventory.bin", SvcBuilder().raw({svc_update_inv, 0xFF, 0xFF}));
    add("entity_bounds.bin", SvcBuilder().spawnbaseline(600, b).spawnbaseline(-1, b));

    // One start per effect type, then its end; the beams; the effect faults.
    for (int type = 1; type <= 62; type++) {
        char name[64];
        std::snprintf(name, sizeof(name), "effect%02d.bin", type);
        add(name, SvcBuilder().start_effect(sample_effect(type, type)).end_effect(type - 1));
    }
    SvcBuilder streams;
    // All nine stream types go into one message. type & 15 gives each a different number, 8 to 15
    // and then 0 for type 32.
    for (int type = 24; type <= 32; type++)
        streams.temp_entity_stream(type, 1, type & 15, 20, 2, p, {p[0] + 100, p[1], p[2] + 40});
    add("streams.bin", streams);
    add("fault_f14_moving_step.bin", moving_step_faults());
    add("fault_f17_stream_owner.bin", SvcBuilder()
                                          .temp_entity_stream(24, 700, 0x10, 20, 0, p, p)
                                          .temp_entity_stream(25, -1, 0x10, 20, 0, p, p));
    Effect debris = sample_effect(55, 3);
    add("fault_f20_debris_without_world.bin", SvcBuilder().start_effect(debris));
    add("fatal_effect.bin", SvcBuilder().byte(svc_start_effect).byte(1).byte(63));
    return out;
}

// A start-effect of the type in the slot, with plausible words.
static Effect sample_effect(int type, int slot)
{
    Effect e;
    e.type = type;
    e.slot = slot;
    // Words 2 to 84 get a repeating run of 0, 8, up to 48: word 9 holds 16, word 14 holds 0. The
    // lines below replace the words that need a chosen value, so they must stay after the loop.
    for (int w = 2; w < 85; w++)
        e.w[w] = static_cast<float>(w % 7) * 8;
    // The step that moving_step_faults overrides; small and positive here, where the loop had left
    // 24.
    e.w[10] = 0.05f;
    e.w[15] = 0.1f;  // rain interval
    e.w[21] = 30;    // gravity swirl end time, fountain count
    e.w[78] = 4;     // debris material
    e.w[82] = 20;    // debris chunks
    return e;
}

// Moving sprites whose server step is negative, tiny or not a number.
static SvcBuilder moving_step_faults()
{
    SvcBuilder m;
    int slot = 10;
    // The three steps defeat different checks: -1 runs backwards, 1e-30 is above zero yet adds
    // nothing to an ordinary float time, and NaN makes every ordered comparison false. Each takes
    // a slot of its own, 10 to 12.
    for (float step : {-1.0f, 1e-30f, std::numeric_limits<float>::quiet_NaN()}) {
        Effect e = sample_effect(4, slot++);
        e.w[10] = step;
        m.start_effect(e);
    }
    return m;
}

std::vector<CorpusEntry> demo_corpus()
{
    std::vector<CorpusEntry> out;
    // build() runs at the moment of adding, so changing a Demo afterwards does not touch its
    // entry.
    auto add = [&](const std::string& name, const Demo& d) { out.push_back({name, d.build()}); };
    const Vec3f p{16, -8, 24};

    // A short game: the level, the signon, a few frames of updates and effects.
    Demo game;
    // Signon numbers 1 to 3 come before the first frame; number 4 follows the first entity update
    // below, within the same message.
    game.add(SvcBuilder().serverinfo(client_level_info()).signonnum(1).data);
    game.add(SvcBuilder().signonnum(2).lightstyle(0, "m").data);
    game.add(SvcBuilder().signonnum(3).data);
    // One update is reused by all eight frames; only its x origin changes, from 8 to 64 in steps
    // of 8.
    FastUpdate u;
    u.bits = UPDATE_MODEL | UPDATE_ORIGIN_X;
    u.entity = 1;
    u.modelindex = 2;
    for (int k = 1; k <= 8; k++) {
        SvcBuilder m;
        m.time(0.1f * static_cast<float>(k)).updatestat(7, k);
        u.origin[0] = static_cast<float>(8 * k);
        m.fast_update(u);
        if (k == 1)
            m.signonnum(4);
        if (k == 2)
            m.start_effect(sample_effect(8, 2)).start_effect(sample_effect(10, 3)).temp_entity(3, p);
        if (k == 3)
            m.temp_entity_stream(28, 1, 0x11, 10, 0, p, {100, 0, 40}).stufftext("echo hi\n");
        // Slot 2, started in frame 2, is ended three frames later; no message ends the effect in
        // slot 3.
        if (k == 5)
            m.end_effect(2);
        game.add(m.data, {0, static_cast<float>(10 * k), 0});
    }
    game.finish();
    add("game.dem", game);

    // Every effect and beam, advanced over frames.
    Demo effects;
    effects.add(SvcBuilder().start_effect(sample_effect(55, 1)).data);  // before any level (F20)
    effects.add(SvcBuilder().serverinfo(client_level_info()).signonnum(1).signonnum(2).signonnum(3).data);
    // Frame k starts type k in slot k at time 0.05 * k, so the last start comes at 3.1 seconds. No
    // effect is ended by a message.
    for (int k = 1; k <= 62; k++) {
        SvcBuilder m;
        m.time(0.05f * static_cast<float>(k)).start_effect(sample_effect(k, k));
        // The faulty moving sprites take slots 10 to 12, which frames 10 to 12 use again for other
        // effects.
        if (k == 1)
            m.signonnum(4).raw(moving_step_faults().data);
        // Type 30 names entity 700 as the stream's owner, where the others use 1.
        if (k >= 24 && k <= 32)
            m.temp_entity_stream(k, k == 30 ? 700 : 1, 0x10 | k, 30, 1, p, {p[0], p[1] + 64, p[2]});
        effects.add(m.data);
    }
    effects.finish();
    add("effects.dem", effects);

    Demo bad = game;
    bad.blocks.resize(4);
    // Holds the whole game file despite the name; just 40 bytes from its middle are used below, so
    // the file must have at least 79.
    std::vector<uint8_t> half = game.build();
    add("header_track5.dem", [&] { Demo d = bad; d.header = "5\n"; return d; }());
    add("header_crlf.dem", [&] { Demo d = bad; d.header = "7\r\n"; return d; }());
    // Only the length of the fourth block is changed; its contents stay. 16385 and 20001 sit one
    // past 16384 and 20000, and 0xFFFFFFFF gives the name length_-1.dem.
    for (uint32_t length : {0xFFFFFFFFu, 16385u, 20000u, 20001u}) {
        Demo d = bad;
        d.blocks[3].length = length;
        char name[64];
        std::snprintf(name, sizeof(name), "length_%d.dem", static_cast<int>(length));
        add(name, d);
    }
    Demo cut = bad;
    cut.blocks.pop_back();
    cut.tail.assign(half.begin() + static_cast<long>(half.size() / 2), half.begin() + static_cast<long>(half.size() / 2 + 40));
    add("truncated_block.dem", cut);
    Demo cut_head = bad;
    cut_head.blocks.pop_back();
    // A little-endian length of 8 and two more bytes, then the end of the file.
    cut_head.tail = {8, 0, 0, 0, 0, 0};
    add("truncated_head.dem", cut_head);
    for (size_t size : {10u, 32u}) {
        Demo d;
        // Pads the first block with nops up to 10 or 32 bytes; a second block follows, so playback
        // has to find where it begins.
        SvcBuilder first = SvcBuilder().updatestat(7, 1);
        while (first.data.size() < size)
            first.nop();
        d.add(first.data).add(SvcBuilder().updatestat(8, 2).data).finish();
        char name[64];
        std::snprintf(name, sizeof(name), "first_block_%zu.dem", size);
        add(name, d);
    }
    return out;
}

}  // namespace kit
