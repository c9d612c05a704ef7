#include "kit/client_corpus.h"

#include <cstdio>

#include "kit/client_level.h"
#include "kit/svc.h"
#include "net/protocol.h"

namespace kit {

std::vector<CorpusEntry> client_corpus()
{
    std::vector<CorpusEntry> out;
    auto add = [&](const std::string& name, const SvcBuilder& m) { out.push_back({name, m.data}); };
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
    add("truncated_serverinfo.bin", SvcBuilder().raw({svc_serverinfo, 19, 0, 0, 0, 2}));
    add("truncated_inventory.bin", SvcBuilder().raw({svc_update_inv, 0xFF, 0xFF}));
    add("entity_bounds.bin", SvcBuilder().spawnbaseline(600, b).spawnbaseline(-1, b));
    return out;
}

}  // namespace kit
