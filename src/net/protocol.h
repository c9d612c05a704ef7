// Wire codes of the game protocol, shared by the server that writes them and
// the client that reads them.
#pragma once

#include <cstdint>

// Server-to-client message codes; a code byte with bit 0x80 set is a fast
// entity update instead.
enum : int {
    svc_bad = 0,
    svc_nop = 1,
    svc_disconnect = 2,
    svc_updatestat = 3,
    svc_version = 4,
    svc_setview = 5,
    svc_sound = 6,
    svc_time = 7,
    svc_print = 8,
    svc_stufftext = 9,
    svc_setangle = 10,
    svc_serverinfo = 11,
    svc_lightstyle = 12,
    svc_updatename = 13,
    svc_updatefrags = 14,
    svc_clientdata = 15,
    svc_stopsound = 16,
    svc_updatecolors = 17,
    svc_particle = 18,
    svc_damage = 19,
    svc_spawnstatic = 20,
    svc_raineffect = 21,
    svc_spawnbaseline = 22,
    svc_temp_entity = 23,
    svc_setpause = 24,
    svc_signonnum = 25,
    svc_centerprint = 26,
    svc_killedmonster = 27,
    svc_foundsecret = 28,
    svc_spawnstaticsound = 29,
    svc_intermission = 30,
    svc_finale = 31,
    svc_cdtrack = 32,
    svc_sellscreen = 33,
    svc_particle2 = 34,
    svc_cutscene = 35,
    svc_midi_name = 36,
    svc_updateclass = 37,
    svc_particle3 = 38,
    svc_particle4 = 39,
    svc_set_view_flags = 40,
    svc_clear_view_flags = 41,
    svc_start_effect = 42,
    svc_end_effect = 43,
    svc_plaque = 44,
    svc_particle_explosion = 45,
    svc_set_view_tint = 46,
    svc_reference = 47,
    svc_clear_edicts = 48,
    svc_update_inv = 49,
    svc_setangle_interpolate = 50,
    svc_update_kingofhill = 51,
    svc_toggle_statbar = 52,
    svc_sound_update_pos = 53,
    svc_mod_name = 54,
    svc_skybox = 55,
};

constexpr int SVC_COUNT = 56;

// Names of the server message codes, indexed by code.
inline constexpr const char* svc_strings[SVC_COUNT] = {
    "svc_bad",
    "svc_nop",
    "svc_disconnect",
    "svc_updatestat",
    "svc_version",
    "svc_setview",
    "svc_sound",
    "svc_time",
    "svc_print",
    "svc_stufftext",
    "svc_setangle",
    "svc_serverinfo",
    "svc_lightstyle",
    "svc_updatename",
    "svc_updatefrags",
    "svc_clientdata",
    "svc_stopsound",
    "svc_updatecolors",
    "svc_particle",
    "svc_damage",
    "svc_spawnstatic",
    "svc_raineffect",
    "svc_spawnbaseline",
    "svc_temp_entity",
    "svc_setpause",
    "svc_signonnum",
    "svc_centerprint",
    "svc_killedmonster",
    "svc_foundsecret",
    "svc_spawnstaticsound",
    "svc_intermission",
    "svc_finale",
    "svc_cdtrack",
    "svc_sellscreen",
    "svc_particle2",
    "svc_cutscene",
    "svc_midi_name",
    "svc_updateclass",
    "svc_particle3",
    "svc_particle4",
    "svc_set_view_flags",
    "svc_clear_view_flags",
    "svc_start_effect",
    "svc_end_effect",
    "svc_plaque",
    "svc_particle_explosion",
    "svc_set_view_tint",
    "svc_reference",
    "svc_clear_edicts",
    "svc_update_inv",
    "svc_setangle_interpolate",
    "svc_update_kingofhill",
    "svc_toggle_statbar",
    "svc_sound_update_pos",
    "svc_mod_name",
    "svc_skybox",
};

// Flag bits of a fast entity update: the code byte carries bits 0..6 (with
// UPDATE_FAST), UPDATE_BYTE2 and UPDATE_BYTE3 announce the bytes of bits
// 8..15 and 16..23.
enum : int {
    UPDATE_BYTE2 = 0x1,
    UPDATE_ORIGIN_X = 0x2,
    UPDATE_ORIGIN_Y = 0x4,
    UPDATE_ORIGIN_Z = 0x8,
    UPDATE_ANGLES_Y = 0x10,
    UPDATE_NOLERP = 0x20,
    UPDATE_FRAME = 0x40,
    UPDATE_FAST = 0x80,
    UPDATE_ANGLES_X = 0x100,
    UPDATE_ANGLES_Z = 0x200,
    UPDATE_MODEL = 0x400,
    UPDATE_CLEAR = 0x800,
    UPDATE_ENTITY_SHORT = 0x4000,
    UPDATE_BYTE3 = 0x8000,
    UPDATE_SKIN = 0x10000,
    UPDATE_EFFECTS = 0x20000,
    UPDATE_SCALE = 0x40000,
    UPDATE_COLORMAP = 0x80000,
};

// Client-to-server message codes.
enum : int {
    clc_bad = 0,
    clc_nop = 1,
    clc_disconnect = 2,
    clc_move = 3,
    clc_command = 4,
    clc_inv_select = 5,
    clc_reference = 6,
};

constexpr int PROTOCOL_OLD = 18;
constexpr int PROTOCOL_DEFAULT = 19;

// Bits of svc_clientdata, listed in the order their fields follow the bits.
enum : int {
    CDATA_VIEWHEIGHT = 0x1,
    CDATA_IDEALPITCH = 0x2,
    CDATA_IDEALROLL = 0x100,
    CDATA_KICK_X = 0x4,
    CDATA_VELOCITY_X = 0x20,
    CDATA_KICK_Y = 0x8,
    CDATA_VELOCITY_Y = 0x40,
    CDATA_KICK_Z = 0x10,
    CDATA_VELOCITY_Z = 0x80,
    CDATA_ONGROUND = 0x400,
    CDATA_INWATER = 0x800,
    CDATA_WEAPONFRAME = 0x1000,
    CDATA_STAT4 = 0x2000,
    CDATA_WEAPONMODEL = 0x4000,
};
// Every field bit (all but on ground and in water).
constexpr int CDATA_ALL = 0x71FF;

// svc_update_inv: a header byte whose bit j (0..3) announces byte j of mask
// A and bit 4 + j byte j of mask B; the fields of the set bits follow, all of
// mask A from bit 0 up, then mask B.
enum class InvWire : uint8_t { Byte, Short, Long, Float, EntityByte, String, InfoMask, InfoMask2 };
struct inv_field_t {
    InvWire wire;
    int16_t word;  // player field word (unused for the info masks)
};

inline constexpr inv_field_t inv_fields_a[32] = {
    {InvWire::Short, 57}, {InvWire::Byte, 67}, {InvWire::Byte, 68}, {InvWire::Byte, 69},
    {InvWire::Byte, 71}, {InvWire::Byte, 70}, {InvWire::Byte, 54}, {InvWire::Byte, 60},
    {InvWire::Byte, 61}, {InvWire::Long, 72}, {InvWire::Byte, 147}, {InvWire::Byte, 148},
    {InvWire::Byte, 149}, {InvWire::Byte, 150}, {InvWire::Byte, 151}, {InvWire::Byte, 152},
    {InvWire::Byte, 153}, {InvWire::Byte, 154}, {InvWire::Byte, 155}, {InvWire::Byte, 156},
    {InvWire::Byte, 157}, {InvWire::Byte, 158}, {InvWire::Byte, 159}, {InvWire::Byte, 160},
    {InvWire::Byte, 161}, {InvWire::Float, 143}, {InvWire::Float, 144}, {InvWire::Byte, 8},
    {InvWire::EntityByte, 162}, {InvWire::Float, 145}, {InvWire::Byte, 146}, {InvWire::Float, 140},
};
inline constexpr inv_field_t inv_fields_b[24] = {
    {InvWire::Float, 141}, {InvWire::Byte, 63}, {InvWire::Byte, 64}, {InvWire::Byte, 65},
    {InvWire::Byte, 66}, {InvWire::Byte, 73}, {InvWire::Byte, 74}, {InvWire::Byte, 75},
    {InvWire::Byte, 76}, {InvWire::Float, 77}, {InvWire::Float, 78}, {InvWire::String, 79},
    {InvWire::String, 80}, {InvWire::String, 81}, {InvWire::String, 82}, {InvWire::String, 83},
    {InvWire::String, 84}, {InvWire::String, 85}, {InvWire::String, 86}, {InvWire::Short, 58},
    {InvWire::Byte, 62}, {InvWire::Float, 108}, {InvWire::InfoMask, 0}, {InvWire::InfoMask2, 0},
};
// Mask B bits of the two info masks, carried only above protocol 18.
constexpr uint32_t INV_B_INFO_MASK = 0x400000;
constexpr uint32_t INV_B_INFO_MASK2 = 0x800000;
// Mask A bits after which the receiver redraws its status bar and its inventory.
constexpr uint32_t INV_A_STATUS = 0x1FFFFFF;
constexpr uint32_t INV_A_ITEMS = 0x1FFFC00;
