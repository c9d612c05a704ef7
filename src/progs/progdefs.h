// The words of the global block and of the entity fields that the engine binds
// by number. One table per block, used by the engine and by the fixture kit's
// assembler, so both agree by construction.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/sys.h"
#include "progs/progs.h"

// ---------------------------------------------------------------------------
// Globals: X(name, 1.11 word, 1.12 word, type). game_playerclass exists only in
// the 1.12 layout and is listed on its own below.
#define PR_GLOBALS_COMMON(X) \
    X(return_value, 1, 1, TYPE_VECTOR) \
    X(parm0, 4, 4, TYPE_VECTOR) \
    X(parm1, 7, 7, TYPE_VECTOR) \
    X(parm2, 10, 10, TYPE_VECTOR) \
    X(parm3, 13, 13, TYPE_VECTOR) \
    X(parm4, 16, 16, TYPE_VECTOR) \
    X(parm5, 19, 19, TYPE_VECTOR) \
    X(parm6, 22, 22, TYPE_VECTOR) \
    X(parm7, 25, 25, TYPE_VECTOR) \
    X(this_ent, 28, 28, TYPE_ENTITY) \
    X(other_ent, 29, 29, TYPE_ENTITY) \
    X(time, 31, 31, TYPE_FLOAT) \
    X(frametime, 32, 32, TYPE_FLOAT) \
    X(retouch_count, 33, 33, TYPE_FLOAT) \
    X(map_name, 34, 34, TYPE_STRING) \
    X(start_spot, 35, 35, TYPE_STRING) \
    X(game_deathmatch, 36, 36, TYPE_FLOAT) \
    X(game_randomclass, 37, 37, TYPE_FLOAT) \
    X(game_coop, 38, 38, TYPE_FLOAT) \
    X(serverflags, 40, 41, TYPE_FLOAT) \
    X(level_stat11, 41, 42, TYPE_FLOAT) \
    X(level_stat12, 42, 43, TYPE_FLOAT) \
    X(found_secrets, 43, 44, TYPE_FLOAT) \
    X(killed_monsters, 44, 45, TYPE_FLOAT) \
    X(spawn_parm1, 47, 48, TYPE_FLOAT) \
    X(spawn_parm2, 48, 49, TYPE_FLOAT) \
    X(spawn_parm3, 49, 50, TYPE_FLOAT) \
    X(spawn_parm4, 50, 51, TYPE_FLOAT) \
    X(spawn_parm5, 51, 52, TYPE_FLOAT) \
    X(spawn_parm6, 52, 53, TYPE_FLOAT) \
    X(spawn_parm7, 53, 54, TYPE_FLOAT) \
    X(spawn_parm8, 54, 55, TYPE_FLOAT) \
    X(spawn_parm9, 55, 56, TYPE_FLOAT) \
    X(spawn_parm10, 56, 57, TYPE_FLOAT) \
    X(spawn_parm11, 57, 58, TYPE_FLOAT) \
    X(spawn_parm12, 58, 59, TYPE_FLOAT) \
    X(spawn_parm13, 59, 60, TYPE_FLOAT) \
    X(spawn_parm14, 60, 61, TYPE_FLOAT) \
    X(spawn_parm15, 61, 62, TYPE_FLOAT) \
    X(spawn_parm16, 62, 63, TYPE_FLOAT) \
    X(v_forward, 63, 64, TYPE_VECTOR) \
    X(v_up, 66, 67, TYPE_VECTOR) \
    X(v_right, 69, 70, TYPE_VECTOR) \
    X(trace_allsolid, 72, 73, TYPE_FLOAT) \
    X(trace_startsolid, 73, 74, TYPE_FLOAT) \
    X(trace_fraction, 74, 75, TYPE_FLOAT) \
    X(trace_endpos, 75, 76, TYPE_VECTOR) \
    X(trace_plane_normal, 78, 79, TYPE_VECTOR) \
    X(trace_plane_dist, 81, 82, TYPE_FLOAT) \
    X(trace_ent, 82, 83, TYPE_ENTITY) \
    X(trace_inopen, 83, 84, TYPE_FLOAT) \
    X(trace_inwater, 84, 85, TYPE_FLOAT) \
    X(msg_target, 85, 86, TYPE_ENTITY) \
    X(cycle_wrap, 86, 87, TYPE_FLOAT) \
    X(start_frame, 96, 93, TYPE_FUNCTION) \
    X(player_prethink, 97, 94, TYPE_FUNCTION) \
    X(player_postthink, 98, 95, TYPE_FUNCTION) \
    X(client_kill, 99, 96, TYPE_FUNCTION) \
    X(client_connect, 100, 97, TYPE_FUNCTION) \
    X(client_spawn, 101, 98, TYPE_FUNCTION) \
    X(client_reenter, 102, 99, TYPE_FUNCTION) \
    X(client_disconnect, 103, 100, TYPE_FUNCTION) \
    X(class_change, 104, 101, TYPE_FUNCTION)

#define PR_GLOBALS(X) PR_GLOBALS_COMMON(X) X(game_playerclass, -1, 40, TYPE_FLOAT)

// Enumerators number the rows of the list, not the global words: parm0 is 1 here but lives at word
// 4. game_playerclass comes last although its word is 40, so the order says nothing about the
// position in memory. Go through PR_GlobalWord to get a word.
enum class GlobalVar : int {
#define PR_X(name, w111, w112, type) name,
    PR_GLOBALS(PR_X)
#undef PR_X
    count
};

// One row per GlobalVar, holding the word in both layouts, so the choice between them can wait
// until a program is loaded.
struct global_layout_t {
    const char* name;
    int16_t word_v111;  // -1: not in the 1.11 layout
    int16_t word_v112;
    value_type_t type;
};

// Expanding the same list as GlobalVar, in the same order, makes the enumerator the row index. A
// new global therefore needs a row in the list and a member at the right word in the typed
// structs.
inline constexpr std::array<global_layout_t, static_cast<size_t>(GlobalVar::count)> pr_global_layout = {{
#define PR_X(name, w111, w112, type) {#name, w111, w112, type},
    PR_GLOBALS(PR_X)
#undef PR_X
}};

// Global words each layout needs (one past its last named word).
constexpr int PR_GLOBALS_V111 = 105;
// class_change is the last named word in both layouts: 104 + 1 = 105 for 1.11 and 101 + 1 = 102
// for 1.12. The newer block is shorter despite its extra global, because its unnamed gap before
// start_frame has five words instead of nine.
constexpr int PR_GLOBALS_V112 = 102;

// Typed views of the two layouts, for code that wants member names.
struct global_struct_v111_t {
    // Word 0 has no entry in the list; the pad keeps return_value at word 1. The other pads do the
    // same for later gaps, and their numbers are the word they start at.
    int32_t pad0;
    float return_value[3];
    // Three words per parameter whatever its type, so parm n starts at word 4 + 3n: parm7 is at 4
    // + 21 = 25 and ends at 27, right before this_ent.
    float parm0[3], parm1[3], parm2[3], parm3[3], parm4[3], parm5[3], parm6[3], parm7[3];
    // Entities, strings and functions are held as 32-bit integers rather than pointers, so they
    // stay one word wide on 64-bit builds too.
    int32_t this_ent;
    int32_t other_ent;
    int32_t pad30;
    float time;
    float frametime;
    float retouch_count;
    int32_t map_name;
    int32_t start_spot;
    float game_deathmatch;
    float game_randomclass;
    float game_coop;
    int32_t pad39;
    float serverflags;
    float level_stat11;
    float level_stat12;
    float found_secrets;
    float killed_monsters;
    // Words 45 and 46, which put spawn_parm1 at 47.
    int32_t pad45[2];
    // Sixteen consecutive words, 47 to 62, so spawn_parm n is word 46 + n here and 47 + n in the
    // 1.12 struct.
    float spawn_parm1, spawn_parm2, spawn_parm3, spawn_parm4, spawn_parm5, spawn_parm6, spawn_parm7,
        spawn_parm8, spawn_parm9, spawn_parm10, spawn_parm11, spawn_parm12, spawn_parm13,
        spawn_parm14, spawn_parm15, spawn_parm16;
    float v_forward[3];
    float v_up[3];
    float v_right[3];
    float trace_allsolid;
    float trace_startsolid;
    float trace_fraction;
    float trace_endpos[3];
    float trace_plane_normal[3];
    float trace_plane_dist;
    int32_t trace_ent;
    float trace_inopen;
    float trace_inwater;
    int32_t msg_target;
    float cycle_wrap;
    // Words 87 to 95. The function words after it start at 96, against 93 in the 1.12 struct.
    int32_t pad87[9];
    int32_t start_frame, player_prethink, player_postthink, client_kill, client_connect,
        client_spawn, client_reenter, client_disconnect, class_change;
};

// Matches the 1.11 struct up to word 39. From there to cycle_wrap the members sit one word higher,
// and from start_frame on three words lower, so a pointer to one struct must not be used on a
// block of the other layout.
struct global_struct_t {
    int32_t pad0;
    float return_value[3];
    float parm0[3], parm1[3], parm2[3], parm3[3], parm4[3], parm5[3], parm6[3], parm7[3];
    int32_t this_ent;
    int32_t other_ent;
    int32_t pad30;
    float time;
    float frametime;
    float retouch_count;
    int32_t map_name;
    int32_t start_spot;
    float game_deathmatch;
    float game_randomclass;
    float game_coop;
    int32_t pad39;
    // The word that 1.11 does not have; in that layout word 40 is serverflags.
    float game_playerclass;
    float serverflags;
    float level_stat11;
    float level_stat12;
    float found_secrets;
    float killed_monsters;
    int32_t pad46[2];
    float spawn_parm1, spawn_parm2, spawn_parm3, spawn_parm4, spawn_parm5, spawn_parm6, spawn_parm7,
        spawn_parm8, spawn_parm9, spawn_parm10, spawn_parm11, spawn_parm12, spawn_parm13,
        spawn_parm14, spawn_parm15, spawn_parm16;
    float v_forward[3];
    float v_up[3];
    float v_right[3];
    float trace_allsolid;
    float trace_startsolid;
    float trace_fraction;
    float trace_endpos[3];
    float trace_plane_normal[3];
    float trace_plane_dist;
    int32_t trace_ent;
    float trace_inopen;
    float trace_inwater;
    int32_t msg_target;
    float cycle_wrap;
    // Words 88 to 92. One word gained at game_playerclass and four fewer here give the net shift
    // of -3 for start_frame: 96 - 3 = 93.
    int32_t pad88[5];
    int32_t start_frame, player_prethink, player_postthink, client_kill, client_connect,
        client_spawn, client_reenter, client_disconnect, class_change;
};

// 105 words make 420 bytes, 102 make 408. A pad of the wrong length at the end of a struct shows
// up here even if no named member follows it.
static_assert(sizeof(global_struct_v111_t) == 4 * PR_GLOBALS_V111);
static_assert(sizeof(global_struct_t) == 4 * PR_GLOBALS_V112);
// Ties each common global to its member in both structs and to its 1.12 word in the table, so a
// wrong word or a forgotten pad stops the build. For trace_ent the offsets must be 4 * 82 = 328
// and 4 * 83 = 332 bytes.
#define PR_X(name, w111, w112, type) \
    static_assert(offsetof(global_struct_v111_t, name) == 4 * (w111)); \
    static_assert(offsetof(global_struct_t, name) == 4 * (w112)); \
    static_assert(pr_global_layout[static_cast<size_t>(GlobalVar::name)].word_v112 == (w112));
PR_GLOBALS_COMMON(PR_X)
#undef PR_X
static_assert(offsetof(global_struct_t, game_playerclass) == 4 * 40);

// ---------------------------------------------------------------------------
// Entity fields (one layout for both programs): X(name, word, type).
#define PR_FIELDS(X) \
    X(modelindex, 0, TYPE_FLOAT) X(abs_mins, 1, TYPE_VECTOR) X(abs_maxs, 4, TYPE_VECTOR) \
    X(local_time, 7, TYPE_FLOAT) X(movetype, 8, TYPE_FLOAT) X(solid, 9, TYPE_FLOAT) \
    X(origin, 10, TYPE_VECTOR) X(old_origin, 13, TYPE_VECTOR) X(velocity, 16, TYPE_VECTOR) \
    X(angles, 19, TYPE_VECTOR) X(angle_velocity, 22, TYPE_VECTOR) X(kick_angles, 25, TYPE_VECTOR) \
    X(classname, 28, TYPE_STRING) X(model, 29, TYPE_STRING) X(frame, 30, TYPE_FLOAT) \
    X(skin, 31, TYPE_FLOAT) X(effects, 32, TYPE_FLOAT) X(scale, 33, TYPE_FLOAT) \
    X(drawflags, 34, TYPE_FLOAT) X(abslight, 35, TYPE_FLOAT) X(mins, 36, TYPE_VECTOR) \
    X(maxs, 39, TYPE_VECTOR) X(size, 42, TYPE_VECTOR) X(hull, 45, TYPE_FLOAT) \
    X(touch, 46, TYPE_FUNCTION) X(use, 47, TYPE_FUNCTION) X(think, 48, TYPE_FUNCTION) \
    X(blocked, 49, TYPE_FUNCTION) X(next_think, 50, TYPE_FLOAT) X(ground_ent, 51, TYPE_ENTITY) \
    X(restored, 52, TYPE_FLOAT) X(frags, 53, TYPE_FLOAT) X(inv_a6, 54, TYPE_FLOAT) \
    X(weapon_model, 55, TYPE_STRING) X(weaponframe, 56, TYPE_FLOAT) X(health, 57, TYPE_FLOAT) \
    X(max_health, 58, TYPE_FLOAT) X(player_class, 59, TYPE_FLOAT) X(bmana, 60, TYPE_FLOAT) \
    X(gmana, 61, TYPE_FLOAT) X(max_mana, 62, TYPE_FLOAT) X(armor_amulet, 63, TYPE_FLOAT) \
    X(armor_bracer, 64, TYPE_FLOAT) X(armor_breastplate, 65, TYPE_FLOAT) \
    X(armor_helmet, 66, TYPE_FLOAT) X(exp_level, 67, TYPE_FLOAT) X(intelligence, 68, TYPE_FLOAT) \
    X(wisdom, 69, TYPE_FLOAT) X(dexterity, 70, TYPE_FLOAT) X(strength, 71, TYPE_FLOAT) \
    X(experience, 72, TYPE_FLOAT) X(ring_flight, 73, TYPE_FLOAT) X(ring_water, 74, TYPE_FLOAT) \
    X(ring_turning, 75, TYPE_FLOAT) X(ring_r, 76, TYPE_FLOAT) X(inv_b9, 77, TYPE_FLOAT) \
    X(inv_b10, 78, TYPE_FLOAT) \
    X(puzzle_piece1, 79, TYPE_STRING) X(puzzle_piece2, 80, TYPE_STRING) \
    X(puzzle_piece3, 81, TYPE_STRING) X(puzzle_piece4, 82, TYPE_STRING) \
    X(puzzle_piece5, 83, TYPE_STRING) X(puzzle_piece6, 84, TYPE_STRING) \
    X(puzzle_piece7, 85, TYPE_STRING) X(puzzle_piece8, 86, TYPE_STRING) \
    X(items, 88, TYPE_FLOAT) X(take_damage, 89, TYPE_FLOAT) X(chain, 90, TYPE_ENTITY) \
    X(dead_flag, 91, TYPE_FLOAT) X(view_offset, 92, TYPE_VECTOR) X(button_attack, 95, TYPE_FLOAT) \
    X(button_jump, 97, TYPE_FLOAT) X(impulse_num, 98, TYPE_FLOAT) X(force_angle, 99, TYPE_FLOAT) \
    X(view_angles, 100, TYPE_VECTOR) X(idealpitch, 103, TYPE_FLOAT) X(idealroll, 104, TYPE_FLOAT) \
    X(bob_step, 105, TYPE_FLOAT) X(netname, 106, TYPE_STRING) X(enemy, 107, TYPE_ENTITY) \
    X(flags, 108, TYPE_FLOAT) X(flags2, 109, TYPE_FLOAT) X(colormap, 111, TYPE_FLOAT) \
    X(team, 112, TYPE_FLOAT) X(light_level, 113, TYPE_FLOAT) X(teleport_time, 114, TYPE_FLOAT) \
    X(clientdata_stat4, 116, TYPE_FLOAT) X(waterlevel, 117, TYPE_FLOAT) \
    X(watertype, 118, TYPE_FLOAT) X(friction, 119, TYPE_FLOAT) X(ideal_yaw, 120, TYPE_FLOAT) \
    X(yaw_speed, 121, TYPE_FLOAT) X(goal_ent, 122, TYPE_ENTITY) X(spawnflags, 123, TYPE_FLOAT) \
    X(damage_take, 126, TYPE_FLOAT) X(damage_save, 127, TYPE_FLOAT) \
    X(damage_source, 128, TYPE_ENTITY) X(owner, 129, TYPE_ENTITY) X(move_dir, 130, TYPE_VECTOR) \
    X(message, 133, TYPE_FLOAT) X(rings_active, 140, TYPE_FLOAT) X(inv_b0, 141, TYPE_FLOAT) \
    X(arti_active, 143, TYPE_FLOAT) X(inv_a26, 144, TYPE_FLOAT) X(speed_factor, 145, TYPE_FLOAT) \
    X(arti_selected, 146, TYPE_FLOAT) \
    X(arti_count0, 147, TYPE_FLOAT) X(arti_count1, 148, TYPE_FLOAT) X(arti_count2, 149, TYPE_FLOAT) \
    X(arti_count3, 150, TYPE_FLOAT) X(arti_count4, 151, TYPE_FLOAT) X(arti_count5, 152, TYPE_FLOAT) \
    X(arti_count6, 153, TYPE_FLOAT) X(arti_count7, 154, TYPE_FLOAT) X(arti_count8, 155, TYPE_FLOAT) \
    X(arti_count9, 156, TYPE_FLOAT) X(arti_count10, 157, TYPE_FLOAT) \
    X(arti_count11, 158, TYPE_FLOAT) X(arti_count12, 159, TYPE_FLOAT) \
    X(arti_count13, 160, TYPE_FLOAT) X(arti_count14, 161, TYPE_FLOAT) \
    X(camera_ent, 162, TYPE_ENTITY) X(move_chain, 163, TYPE_ENTITY) X(chain_moved, 164, TYPE_FUNCTION)

// Row numbers again, not field words: abs_maxs is 2 here but starts at word 4, since abs_mins
// before it takes three words.
enum class FieldVar : int {
#define PR_X(name, word, type) name,
    PR_FIELDS(PR_X)
#undef PR_X
    count
};

// A single word suffices, as the engine-known fields do not move between the two programs.
struct field_layout_t {
    const char* name;
    int16_t word;
    value_type_t type;
};

// Row order equals FieldVar order, so a FieldVar cast to size_t finds its own row.
inline constexpr std::array<field_layout_t, static_cast<size_t>(FieldVar::count)> pr_field_layout = {{
#define PR_X(name, word, type) {#name, word, type},
    PR_FIELDS(PR_X)
#undef PR_X
}};

// Field words the engine knows (0..164) and the words every program must have:
// the client copies the player's words 0..165.
constexpr int PR_ENGINE_FIELDS = 165;
// One more than PR_ENGINE_FIELDS: the last named field, chain_moved, is word 164, and word 165 is
// carried along without a name.
constexpr int PR_MIN_ENTITY_FIELDS = 166;
// Edicts stay below 32 KB, so that offsets into the edict area (600 edicts)
// stay below 2^25.
constexpr int PR_MAX_ENTITY_FIELDS = 8000;

// The engine-known part of an entity's program fields; words from 166 on
// belong to the program alone.
struct edict_fields_t {
    // Numbers are floats even where they hold indexes, counts or bit sets, because the program's
    // value types have no integer among them. Engine code has to convert before it indexes or
    // masks with such a field.
    float modelindex;
    float abs_mins[3];
    float abs_maxs[3];
    float local_time;
    float movetype;
    float solid;
    float origin[3];
    float old_origin[3];
    float velocity[3];
    float angles[3];
    float angle_velocity[3];
    float kick_angles[3];
    // A string index, not a pointer; PR_GetString turns it into text. A negative value is valid
    // and names an engine text.
    int32_t classname;
    int32_t model;
    float frame;
    float skin;
    float effects;
    float scale;
    float drawflags;
    float abslight;
    float mins[3];
    float maxs[3];
    float size[3];
    float hull;
    // The function fields are plain 32-bit words like the strings and entities, so the offset
    // checks hold whatever the pointer size of the build.
    int32_t touch;
    int32_t use;
    int32_t think;
    int32_t blocked;
    float next_think;
    int32_t ground_ent;
    float restored;
    float frags;
    float inv_a6;
    int32_t weapon_model;
    float weaponframe;
    float health;
    float max_health;
    float player_class;
    float bmana;
    float gmana;
    float max_mana;
    float armor_amulet;
    float armor_bracer;
    float armor_breastplate;
    float armor_helmet;
    float exp_level;
    float intelligence;
    float wisdom;
    float dexterity;
    float strength;
    float experience;
    float ring_flight;
    float ring_water;
    float ring_turning;
    float ring_r;
    float inv_b9;
    float inv_b10;
    // Eight string indexes in consecutive words, 79 to 86.
    int32_t puzzle_piece1, puzzle_piece2, puzzle_piece3, puzzle_piece4, puzzle_piece5,
        puzzle_piece6, puzzle_piece7, puzzle_piece8;
    // Word 87 has no entry in PR_FIELDS. Removing this or another pad would move the fields after
    // it down, and the offset checks below would fail.
    int32_t pad87;
    float items;
    float take_damage;
    int32_t chain;
    float dead_flag;
    float view_offset[3];
    float button_attack;
    int32_t pad96;
    float button_jump;
    float impulse_num;
    float force_angle;
    float view_angles[3];
    float idealpitch;
    float idealroll;
    float bob_step;
    int32_t netname;
    int32_t enemy;
    float flags;
    float flags2;
    int32_t pad110;
    float colormap;
    float team;
    float light_level;
    float teleport_time;
    int32_t pad115;
    float clientdata_stat4;
    float waterlevel;
    float watertype;
    float friction;
    float ideal_yaw;
    float yaw_speed;
    int32_t goal_ent;
    float spawnflags;
    // Words 124 and 125, between spawnflags and damage_take.
    int32_t pad124[2];
    float damage_take;
    float damage_save;
    int32_t damage_source;
    int32_t owner;
    float move_dir[3];
    float message;
    // Words 134 to 139; rings_active follows at 140.
    int32_t pad134[6];
    float rings_active;
    float inv_b0;
    int32_t pad142;
    float arti_active;
    float inv_a26;
    float speed_factor;
    float arti_selected;
    // Consecutive words, so arti_count n is word 147 + n, up to arti_count14 at 161.
    float arti_count0, arti_count1, arti_count2, arti_count3, arti_count4, arti_count5,
        arti_count6, arti_count7, arti_count8, arti_count9, arti_count10, arti_count11,
        arti_count12, arti_count13, arti_count14;
    int32_t camera_ent;
    int32_t move_chain;
    int32_t chain_moved;
    // Brings the struct to the 166 words each program must have. Without it the size would be 660
    // bytes instead of 664.
    int32_t pad165;
};

static_assert(sizeof(edict_fields_t) == 4 * PR_MIN_ENTITY_FIELDS);
// Compares each list entry with the member of the same name: origin at word 10 must lie 40 bytes
// into the struct. A field added to the list alone, or placed one word off, does not compile.
#define PR_X(name, word, type) static_assert(offsetof(edict_fields_t, name) == 4 * (word));
PR_FIELDS(PR_X)
#undef PR_X

// ---------------------------------------------------------------------------
// Value sets of the engine-known fields.
enum : int {
    // The numbers are shared with the program, which stores them in the movetype field as floats,
    // so they cannot be renumbered. The values 1, 2, 12 and 13 have no name here.
    MOVETYPE_NONE = 0,
    MOVETYPE_WALK = 3,
    MOVETYPE_STEP = 4,
    MOVETYPE_FLY = 5,
    MOVETYPE_TOSS = 6,
    MOVETYPE_PUSH = 7,
    MOVETYPE_NOCLIP = 8,
    MOVETYPE_FLYMISSILE = 9,
    MOVETYPE_BOUNCE = 10,
    MOVETYPE_BOUNCEMISSILE = 11,
    MOVETYPE_SWIM = 14,
};

enum : int {
    SOLID_NONE = 0,
    SOLID_TRIGGER = 1,
    SOLID_BOX = 2,
    SOLID_BOX_ALT = 3,
    SOLID_BSP = 4,
    SOLID_PHASE = 5,
};

enum : int {
    // Bits of the flags field. That field is a float, which holds whole numbers exactly up to
    // 2^24; the highest bit here is 0x800000, or 2^23, so any combination of these survives the
    // round trip. A bit above 2^24 could lose the low ones.
    FLAG_FLY = 0x1,
    FLAG_SWIM = 0x2,
    FLAG_PLAYER = 0x8,
    FLAG_MONSTER = 0x20,
    FLAG_GODMODE = 0x40,
    FLAG_NOTARGET = 0x80,
    FLAG_ITEM = 0x100,
    FLAG_ONGROUND = 0x200,
    FLAG_PARTIALGROUND = 0x400,
    FLAG_WATERJUMP = 0x800,
    FLAG_CHAIN_ANGLES = 0x8000,
    // Covers two bits, 0x30000. Test it for a nonzero result; comparing the masked value with the
    // constant would demand both.
    FLAG_STEP_ONLY = 0x10000 | 0x20000,  // either bit
    FLAG_SET_TRACE = 0x40000,
    FLAG_NOSAVE = 0x100000,
    FLAG_CLASS_MODEL = 0x200000,
    FLAG_ABILITY1 = 0x400000,
    FLAG_ABILITY2 = 0x800000,
};

enum : int {
    // Belongs to the separate flags2 word. Tested against flags, 0x1000 would hit a bit that has
    // no name there.
    FLAG2_CROUCH = 0x1000,
};

enum : int {
    // Class n has bit 0x100 << (n - 1), so class 4 is 0x800, and skill k has 0x1000 << k. The bits
    // combine: 0x1100 covers class 1 and skill 0. The eight bits below 0x100 have no name in this
    // set.
    SPAWN_NOT_CLASS1 = 0x100,
    SPAWN_NOT_CLASS2 = 0x200,
    SPAWN_NOT_CLASS3 = 0x400,
    SPAWN_NOT_CLASS4 = 0x800,
    SPAWN_NOT_SKILL0 = 0x1000,
    SPAWN_NOT_SKILL1 = 0x2000,
    SPAWN_NOT_SKILL2 = 0x4000,
    SPAWN_NOT_DEATHMATCH = 0x8000,
    SPAWN_NOT_COOP = 0x10000,
    SPAWN_NOT_SINGLE = 0x20000,
};

// ---------------------------------------------------------------------------
// Accessors: the one way engine code reaches a named global, whichever layout
// is loaded.
extern eval_t* pr_globals;
// Nonzero selects the 1.11 words. It has to agree with the block behind pr_globals before an
// accessor runs, or the words from 40 on are read from the wrong place.
extern int old_progdefs;

// Usable at compile time and for a layout that is not the loaded one. The result can be -1, for
// game_playerclass in 1.11, so a caller must test it before indexing. GlobalVar::count is not a
// valid argument.
constexpr int PR_GlobalWordIn(GlobalVar g, bool v111)
{
    const global_layout_t& e = pr_global_layout[static_cast<size_t>(g)];
    return v111 ? e.word_v111 : e.word_v112;
}

// Looks the word up on each call, as the layout is known only at run time: serverflags gives 40
// with old_progdefs set and 41 without.
inline int PR_GlobalWord(GlobalVar g)
{
    int w = PR_GlobalWordIn(g, old_progdefs != 0);
    // Without this test the -1 would become an index and reach the word in front of the global
    // block.
    if (w < 0)
        Sys_Error("PR_GlobalWord: %s is not in this program's globals",
                  pr_global_layout[static_cast<size_t>(g)].name);
    return w;
}

// Returns a reference into the live block, so assigning to it changes what the program sees. The
// table's type is not compared here: the caller must choose the float, integer or vector accessor
// that suits the global.
inline float& PR_GlobalFloat(GlobalVar g) { return pr_globals[PR_GlobalWord(g)].f; }
// For entity, string and function globals. Reading one of them through PR_GlobalFloat would
// reinterpret the bits, not convert the number.
inline int32_t& PR_GlobalInt(GlobalVar g) { return pr_globals[PR_GlobalWord(g)].i; }
// Points at the first of three adjacent words. v_up in 1.12 is word 67, so elements 0 to 2 are
// words 67 to 69. Asking for a one-word global this way and touching element 1 would hit its
// neighbour.
inline float* PR_GlobalVector(GlobalVar g) { return &pr_globals[PR_GlobalWord(g)].f; }
