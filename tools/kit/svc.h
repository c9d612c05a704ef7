// Server-to-client message builder: one writer per message of the server's
// set, in the wire encodings (little-endian; coord = int16 eighths of a
// unit, angle = one byte of 360/256 degrees). Writers append to one message;
// raw() appends any bytes, for broken messages.
//
//   kit::SvcBuilder m;
//   m.serverinfo({.maxclients = 1, .models = {"maps/start.bsp"}}).signonnum(1);
//   net.queue(1, m.data);
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "net/protocol.h"


namespace kit {

// A position, direction or angle triple as the message carries it.
using Vec3f = std::array<float, 3>;

// The server info; the king-of-the-hill short goes out only for game type 1
// above protocol 18, as the client reads it.
struct ServerInfo {
    int protocol = 19;
    int maxclients = 1;
    int gametype = 0;
    int kingofhill = 0;
    std::string title = "Test level";
    std::vector<std::string> models;  // from index 1; models[0] is the map
    std::vector<std::string> sounds;  // from index 1
};

// Player view data: only the fields whose bits are set are written.
struct ClientData {
    int bits = 0;
    int viewheight = 0, idealpitch = 0, idealroll = 0;
    int punch[3] = {};
    int velocity[3] = {};  // already divided by 16
    int weaponframe = 0, value4 = 0, weaponmodel = 0;
};

// Baseline and static-entity fields.
struct Baseline {
    int modelindex = 0;
    int frame = 0, colormap = 0, skin = 0, scale = 100, drawflags = 0, abslight = 0;
    Vec3f origin{}, angles{};
};

// A fast update: the flag bits (the protocol's UPDATE_* values) decide which fields are
// written; the code byte, the extra flag bytes and the entity number's size
// follow from them (and from the entity number).
struct FastUpdate {
    int bits = 0;
    int entity = 1;
    int modelindex = 0, frame = 0, colormap = 0, skin = 0, drawflags = 0, effects = 0;
    Vec3f origin{}, angles{};
    int scale = 100, abslight = 0;
};

// The player fields of the inventory message: word-numbered values (a
// float each, camera_ent as an integer), puzzle names and the objective masks.
struct Inventory {
    uint32_t mask_a = 0, mask_b = 0;
    std::array<float, 166> v{};
    std::array<std::string, 8> puzzles;
    int32_t info_mask = 0, info_mask2 = 0;
    int protocol = 19;
};

// A start-effect message: type-specific fields taken from the words (as the
// client's effect_t numbers them), in the order the type sends them.
struct Effect {
    int slot = 0;
    int type = 5;
    std::array<float, 85> w{};  // shorts and bytes are written from the float's whole value
    int protocol = 19;
};


class SvcBuilder {
public:
    std::vector<uint8_t> data;

    // Encodings.
    SvcBuilder& byte(int v);
    SvcBuilder& chr(int v);
    SvcBuilder& shrt(int v);
    SvcBuilder& lng(int32_t v);
    SvcBuilder& flt(float v);
    SvcBuilder& str(const std::string& s);
    SvcBuilder& coord(float v);
    SvcBuilder& angle(float v);
    SvcBuilder& coords(Vec3f v);
    SvcBuilder& raw(const std::vector<uint8_t>& bytes);

    // One writer per message, by code.
    SvcBuilder& nop();
    SvcBuilder& disconnect();
    SvcBuilder& updatestat(int index, int32_t value);
    SvcBuilder& version(int32_t protocol);
    SvcBuilder& setview(int entity);
    // volume 0..255, attenuation as a number (x 64 on the wire); the mask
    // bits are set for values other than 255 and 1, and for index 256 up.
    SvcBuilder& sound(int entity, int channel, int index, Vec3f pos, int volume = 255, float attenuation = 1);
    SvcBuilder& time(float t);
    SvcBuilder& print(const std::string& s);
    SvcBuilder& stufftext(const std::string& s);
    SvcBuilder& setangle(Vec3f a);
    SvcBuilder& serverinfo(const ServerInfo& info);
    SvcBuilder& lightstyle(int style, const std::string& pattern);
    SvcBuilder& updatename(int slot, const std::string& name);
    SvcBuilder& updatefrags(int slot, int frags);
    SvcBuilder& clientdata(const ClientData& cd);
    SvcBuilder& stopsound(int entity, int channel);
    SvcBuilder& updatecolors(int slot, int colors);
    SvcBuilder& particle(Vec3f org, Vec3f dir16, int count, int color);
    SvcBuilder& damage(int armour, int blood, Vec3f from);
    SvcBuilder& spawnstatic(const Baseline& b);
    SvcBuilder& raineffect(Vec3f org, Vec3f size, float x_dir, float y_dir, int color, int count);
    SvcBuilder& spawnbaseline(int entity, const Baseline& b);
    // Point events (types 0..3, 7, 8, 10, 11).
    SvcBuilder& temp_entity(int type, Vec3f pos);
    // Types 5, 6 and 9: a short and two positions.
    SvcBuilder& temp_entity_pair(int type, int value, Vec3f a, Vec3f b);
    // Streams (types 24..32); the skin byte goes out for type 29 only.
    SvcBuilder& temp_entity_stream(int type, int owner, int flags, int duration, int skin, Vec3f src, Vec3f dst);
    SvcBuilder& setpause(int paused);
    SvcBuilder& signonnum(int stage);
    SvcBuilder& centerprint(const std::string& s);
    SvcBuilder& killedmonster();
    SvcBuilder& foundsecret();
    // The index is a byte under protocol 18, a short above.
    SvcBuilder& spawnstaticsound(Vec3f pos, int index, int volume, int attenuation, int protocol = 19);
    SvcBuilder& intermission(int kind);
    SvcBuilder& cdtrack(int track, int looptrack);
    SvcBuilder& particle2(Vec3f org, Vec3f vmin, Vec3f vmax, int color, int count, int type);
    SvcBuilder& midi_name(const std::string& s);
    SvcBuilder& updateclass(int slot, int playerclass);
    SvcBuilder& particle3(Vec3f org, int bx, int by, int bz, int color, int count, int type);
    SvcBuilder& particle4(Vec3f org, int radius, int color, int count, int type);
    SvcBuilder& set_view_flags(int bits);
    SvcBuilder& clear_view_flags(int bits);
    SvcBuilder& start_effect(const Effect& e);
    SvcBuilder& end_effect(int slot);
    SvcBuilder& plaque(int line);
    SvcBuilder& particle_explosion(Vec3f org, int color, int radius, int count);
    SvcBuilder& set_view_tint(int shade);
    SvcBuilder& reference(int frame, int sequence);
    SvcBuilder& clear_edicts(const std::vector<int>& entities);
    SvcBuilder& update_inv(const Inventory& inv);
    SvcBuilder& setangle_interpolate(Vec3f a);
    SvcBuilder& update_kingofhill(int entity);  // written as entity + 1
    SvcBuilder& toggle_statbar();
    SvcBuilder& sound_update_pos(int entity, int channel, Vec3f pos);
    SvcBuilder& mod_name(const std::string& s);
    SvcBuilder& skybox(const std::string& s);
    SvcBuilder& fast_update(const FastUpdate& u);
};

}  // namespace kit
