/*
 * Encodes server messages by appending them to one growing byte buffer, data. The small writers
 * (byte, shrt, lng, flt, str, coord, angle) fix the wire format, low byte first, and the message
 * methods chain them behind an opcode byte, or behind a flag byte in fast_update. Methods return
 * the builder, so calls can be chained, and call order is the order on the wire. Values are
 * narrowed without range checks, and several messages change shape when the protocol number is
 * above 18, so the caller has to pass matching values.
 */
#include "kit/svc.h"

#include <cmath>
#include <cstring>

#include "net/protocol.h"

namespace kit {

// Keeps the low 8 bits: -1 is stored as 255 and 300 as 44. Signed and unsigned fields can
// therefore share this writer.
SvcBuilder& SvcBuilder::byte(int v)
{
    data.push_back(static_cast<uint8_t>(v));
    return *this;
}

SvcBuilder& SvcBuilder::chr(int v) { return byte(v); }

// Low byte first; negative values come out as two's complement, so -2 becomes FE FF.
SvcBuilder& SvcBuilder::shrt(int v)
{
    byte(v & 0xFF);
    return byte((v >> 8) & 0xFF);
}

SvcBuilder& SvcBuilder::lng(int32_t v)
{
    // Going through unsigned keeps the shift by 16 free of sign bits. The low half is written
    // first, which together with shrt gives four bytes in little-endian order.
    const uint32_t u = static_cast<uint32_t>(v);
    shrt(static_cast<int>(u & 0xFFFF));
    return shrt(static_cast<int>(u >> 16));
}

SvcBuilder& SvcBuilder::flt(float v)
{
    int32_t b;
    // Copies the bit pattern rather than converting the value: 1.0 becomes 0x3F800000 and is sent
    // as 00 00 80 3F.
    std::memcpy(&b, &v, 4);
    return lng(b);
}

// The zero byte is the terminator, and no length is sent. A zero inside s is copied too and would
// look like the end of the string.
SvcBuilder& SvcBuilder::str(const std::string& s)
{
    data.insert(data.end(), s.begin(), s.end());
    return byte(0);
}

// Fixed point in eighths of a unit, rounded to nearest: 10.3 gives 82, which stands for 10.25.
// Read as signed 16 bits the range is -4096 to 4095.875; beyond that the value wraps.
SvcBuilder& SvcBuilder::coord(float v) { return shrt(static_cast<int>(std::lround(v * 8.0))); }
// A full turn is 256 steps, so 90 degrees is 64 and -90 is 192. The mask folds whole turns away:
// 360 rounds to 256 and is sent as 0.
SvcBuilder& SvcBuilder::angle(float v) { return byte(static_cast<int>(std::lround(v * 256.0 / 360.0)) & 0xFF); }
SvcBuilder& SvcBuilder::coords(Vec3f v) { return coord(v[0]).coord(v[1]).coord(v[2]); }

// Appends the bytes unchanged, with no opcode or length, so the caller supplies whole messages or
// fields.
SvcBuilder& SvcBuilder::raw(const std::vector<uint8_t>& bytes)
{
    data.insert(data.end(), bytes.begin(), bytes.end());
    return *this;
}

SvcBuilder& SvcBuilder::nop() { return byte(svc_nop); }
SvcBuilder& SvcBuilder::disconnect() { return byte(svc_disconnect); }
SvcBuilder& SvcBuilder::updatestat(int index, int32_t value) { return byte(svc_updatestat).byte(index).lng(value); }
SvcBuilder& SvcBuilder::version(int32_t protocol) { return byte(svc_version).lng(protocol); }
SvcBuilder& SvcBuilder::setview(int entity) { return byte(svc_setview).shrt(entity); }

SvcBuilder& SvcBuilder::sound(int entity, int channel, int index, Vec3f pos, int volume, float attenuation)
{
    // The mask announces which optional fields follow, so volume 255 and attenuation 1 cost no
    // bytes. Bit 4 adds no field: it marks an index above 255, whose low byte is sent below. Index
    // 300 goes out as bit 4 plus 44.
    int mask = 0;
    if (volume != 255)
        mask |= 1;
    if (attenuation != 1)
        mask |= 2;
    if (index > 255)
        mask |= 4;
    byte(svc_sound).byte(mask);
    if (mask & 1)
        byte(volume);
    // Attenuation is in 64ths and truncated, so 2 is sent as 128; 4 or more no longer fits in the
    // byte.
    if (mask & 2)
        byte(static_cast<int>(attenuation * 64));
    // Entity and channel share 16 bits, the channel in the low three: entity 5, channel 2 gives
    // 42. A channel outside 0 to 7 would spill into the entity number. stopsound and
    // sound_update_pos pack the pair the same way.
    return shrt(entity * 8 + channel).byte(index & 255).coords(pos);
}

SvcBuilder& SvcBuilder::time(float t) { return byte(svc_time).flt(t); }
SvcBuilder& SvcBuilder::print(const std::string& s) { return byte(svc_print).str(s); }
SvcBuilder& SvcBuilder::stufftext(const std::string& s) { return byte(svc_stufftext).str(s); }
SvcBuilder& SvcBuilder::setangle(Vec3f a) { return byte(svc_setangle).angle(a[0]).angle(a[1]).angle(a[2]); }

SvcBuilder& SvcBuilder::serverinfo(const ServerInfo& info)
{
    byte(svc_serverinfo).lng(info.protocol).byte(info.maxclients).byte(info.gametype);
    // The extra short exists for game type 1 above protocol 18 alone; sending it otherwise would
    // shift the title and everything after it.
    if (info.gametype == 1 && info.protocol > 18)
        shrt(info.kingofhill);
    str(info.title);
    // No count is written for models or sounds. The extra string after each list closes it, so the
    // models must come first and both closings must stay.
    for (const std::string& m : info.models)
        str(m);
    str("");
    for (const std::string& s : info.sounds)
        str(s);
    return str("");
}

SvcBuilder& SvcBuilder::lightstyle(int style, const std::string& pattern)
{
    return byte(svc_lightstyle).byte(style).str(pattern);
}

SvcBuilder& SvcBuilder::updatename(int slot, const std::string& name) { return byte(svc_updatename).byte(slot).str(name); }
SvcBuilder& SvcBuilder::updatefrags(int slot, int frags) { return byte(svc_updatefrags).byte(slot).shrt(frags); }

SvcBuilder& SvcBuilder::clientdata(const ClientData& cd)
{
    // The caller's bits decide what is sent; fields that are set in cd but lack their bit are
    // dropped. Just the low 16 bits of the mask reach the wire.
    const int b = cd.bits;
    byte(svc_clientdata).shrt(b);
    if (b & 0x1)
        chr(cd.viewheight);
    if (b & 0x2)
        chr(cd.idealpitch);
    if (b & 0x100)
        chr(cd.idealroll);
    // Punch and velocity alternate per axis, although their bits sit in two separate runs (0x4 to
    // 0x10 and 0x20 to 0x80). With bits 0x28 the order is velocity[0], then punch[1].
    for (int i = 0; i < 3; i++) {
        if (b & (0x4 << i))
            chr(cd.punch[i]);
        if (b & (0x20 << i))
            chr(cd.velocity[i]);
    }
    if (b & 0x1000)
        byte(cd.weaponframe);
    if (b & 0x2000)
        byte(cd.value4);
    if (b & 0x4000)
        shrt(cd.weaponmodel);
    return *this;
}

SvcBuilder& SvcBuilder::stopsound(int entity, int channel) { return byte(svc_stopsound).shrt(entity * 8 + channel); }
SvcBuilder& SvcBuilder::updatecolors(int slot, int colors) { return byte(svc_updatecolors).byte(slot).byte(colors); }

SvcBuilder& SvcBuilder::particle(Vec3f org, Vec3f dir16, int count, int color)
{
    // The direction gets no scaling here, just truncation toward zero, so the caller passes it
    // already in wire units.
    return byte(svc_particle).coords(org).chr(static_cast<int>(dir16[0])).chr(static_cast<int>(dir16[1]))
        .chr(static_cast<int>(dir16[2])).byte(count).byte(color);
}

SvcBuilder& SvcBuilder::damage(int armour, int blood, Vec3f from) { return byte(svc_damage).byte(armour).byte(blood).coords(from); }

// Shared tail of spawnstatic and spawnbaseline, which differ in the opcode and in the entity
// number that the latter puts first. Origin and angle alternate axis by axis, so they cannot be
// written with coords().
static void baseline_fields(SvcBuilder& m, const Baseline& b)
{
    m.shrt(b.modelindex).byte(b.frame).byte(b.colormap).byte(b.skin).byte(b.scale).byte(b.drawflags).byte(b.abslight);
    m.coord(b.origin[0]).angle(b.angles[0]).coord(b.origin[1]).angle(b.angles[1]).coord(b.origin[2]).angle(b.angles[2]);
}

SvcBuilder& SvcBuilder::spawnstatic(const Baseline& b)
{
    byte(svc_spawnstatic);
    baseline_fields(*this, b);
    return *this;
}

SvcBuilder& SvcBuilder::raineffect(Vec3f org, Vec3f size, float x_dir, float y_dir, int color, int count)
{
    return byte(svc_raineffect).coords(org).coords(size).angle(x_dir).angle(y_dir).shrt(color).shrt(count);
}

SvcBuilder& SvcBuilder::spawnbaseline(int entity, const Baseline& b)
{
    byte(svc_spawnbaseline).shrt(entity);
    baseline_fields(*this, b);
    return *this;
}

SvcBuilder& SvcBuilder::temp_entity(int type, Vec3f pos) { return byte(svc_temp_entity).byte(type).coords(pos); }

SvcBuilder& SvcBuilder::temp_entity_pair(int type, int value, Vec3f a, Vec3f b)
{
    return byte(svc_temp_entity).byte(type).shrt(value).coords(a).coords(b);
}

SvcBuilder& SvcBuilder::temp_entity_stream(int type, int owner, int flags, int duration, int skin, Vec3f src, Vec3f dst)
{
    byte(svc_temp_entity).byte(type).shrt(owner).byte(flags).byte(duration);
    // Type 29 alone carries a skin byte; for other types the argument is ignored.
    if (type == 29)
        byte(skin);
    return coords(src).coords(dst);
}

SvcBuilder& SvcBuilder::setpause(int paused) { return byte(svc_setpause).byte(paused); }
SvcBuilder& SvcBuilder::signonnum(int stage) { return byte(svc_signonnum).byte(stage); }
SvcBuilder& SvcBuilder::centerprint(const std::string& s) { return byte(svc_centerprint).str(s); }
SvcBuilder& SvcBuilder::killedmonster() { return byte(svc_killedmonster); }
SvcBuilder& SvcBuilder::foundsecret() { return byte(svc_foundsecret); }

SvcBuilder& SvcBuilder::spawnstaticsound(Vec3f pos, int index, int volume, int attenuation, int protocol)
{
    byte(svc_spawnstaticsound).coords(pos);
    // Protocol 18 has a one-byte sound index, so indices there must stay below 256; any other
    // protocol gets two bytes.
    if (protocol == 18)
        byte(index);
    else
        shrt(index);
    return byte(volume).byte(attenuation);
}

SvcBuilder& SvcBuilder::intermission(int kind) { return byte(svc_intermission).byte(kind); }
SvcBuilder& SvcBuilder::cdtrack(int track, int looptrack) { return byte(svc_cdtrack).byte(track).byte(looptrack); }

SvcBuilder& SvcBuilder::particle2(Vec3f org, Vec3f vmin, Vec3f vmax, int color, int count, int type)
{
    return byte(svc_particle2).coords(org).flt(vmin[0]).flt(vmin[1]).flt(vmin[2]).flt(vmax[0]).flt(vmax[1]).flt(vmax[2])
        .shrt(color).byte(count).byte(type);
}

SvcBuilder& SvcBuilder::midi_name(const std::string& s) { return byte(svc_midi_name).str(s); }
SvcBuilder& SvcBuilder::updateclass(int slot, int playerclass) { return byte(svc_updateclass).byte(slot).byte(playerclass); }

SvcBuilder& SvcBuilder::particle3(Vec3f org, int bx, int by, int bz, int color, int count, int type)
{
    return byte(svc_particle3).coords(org).byte(bx).byte(by).byte(bz).shrt(color).byte(count).byte(type);
}

SvcBuilder& SvcBuilder::particle4(Vec3f org, int radius, int color, int count, int type)
{
    return byte(svc_particle4).coords(org).byte(radius).shrt(color).byte(count).byte(type);
}

SvcBuilder& SvcBuilder::set_view_flags(int bits) { return byte(svc_set_view_flags).byte(bits); }
SvcBuilder& SvcBuilder::clear_view_flags(int bits) { return byte(svc_clear_view_flags).byte(bits); }

// Effect types that share one payload layout in start_effect. They are tested before its switch,
// so a case added there for one of these numbers would not be reached.
static bool moving_sprite(int type)
{
    for (int t : {4, 20, 21, 22, 23, 26, 27, 35, 37, 42, 46, 59, 60, 62})
        if (t == type)
            return true;
    return false;
}

// Writes slot and type, then a payload chosen by type. The numbers passed to co, fl and whole are
// indices into e.w: co writes n coordinates of 2 bytes, fl n floats of 4 bytes, and whole
// truncates one value to an integer.
SvcBuilder& SvcBuilder::start_effect(const Effect& e)
{
    byte(svc_start_effect).byte(e.slot).byte(e.type);
    auto co = [&](int first, int n) {
        for (int i = 0; i < n; i++)
            coord(e.w[first + i]);
    };
    auto fl = [&](int first, int n) {
        for (int i = 0; i < n; i++)
            flt(e.w[first + i]);
    };
    auto whole = [&](int k) { return static_cast<int>(e.w[k]); };
    // Elements 8 and 9 are skipped. The payload is 6 + 12 + 4 = 22 bytes, or 26 above protocol 18
    // with element 11.
    if (moving_sprite(e.type)) {
        co(2, 3);
        fl(5, 3);
        fl(10, 1);
        if (e.protocol > 18)
            fl(11, 1);
        return *this;
    }
    switch (e.type) {
    case 1:
        // The comma operator runs these calls left to right, and that order is the wire order,
        // which here does not follow the indices.
        co(8, 6), co(2, 3), co(5, 3), shrt(whole(16)), shrt(whole(17)), fl(15, 1);
        break;
    case 2:
        co(2, 3);
        angle(e.w[5]).angle(e.w[6]).angle(e.w[7]);
        co(8, 3), shrt(whole(20)), byte(whole(21));
        break;
    case 3:
        co(2, 3), fl(5, 1);
        break;
    case 38:
        co(18, 3);
        break;
    case 39:
        co(18, 3), fl(21, 3), fl(71, 1);
        break;
    case 40:
    case 41:
        co(5, 3), fl(11, 3), fl(2, 3), fl(8, 3);
        break;
    case 43:
        co(8, 3), co(11, 3), byte(whole(19)), co(5, 3), byte(whole(17));
        break;
    case 44:
        co(2, 3), shrt(whole(20)), fl(21, 1);
        break;
    case 55:
        co(75, 3), byte(whole(78)), co(79, 3), byte(whole(82));
        break;
    default:
        // Remaining types from 5 to 62 send a bare position. Numbers outside that range with no
        // layout above, such as 0 or 63, send slot and type alone.
        if (e.type >= 5 && e.type <= 62)
            co(2, 3);
        break;
    }
    return *this;
}

SvcBuilder& SvcBuilder::end_effect(int slot) { return byte(svc_end_effect).byte(slot); }
SvcBuilder& SvcBuilder::plaque(int line) { return byte(svc_plaque).shrt(line); }

SvcBuilder& SvcBuilder::particle_explosion(Vec3f org, int color, int radius, int count)
{
    return byte(svc_particle_explosion).coords(org).shrt(color).shrt(radius).shrt(count);
}

SvcBuilder& SvcBuilder::set_view_tint(int shade) { return byte(svc_set_view_tint).byte(shade); }
SvcBuilder& SvcBuilder::reference(int frame, int sequence) { return byte(svc_reference).byte(frame).byte(sequence); }

SvcBuilder& SvcBuilder::clear_edicts(const std::vector<int>& entities)
{
    // The count is one byte, so a list must hold at most 255 entities for the count to match the
    // shorts that follow.
    byte(svc_clear_edicts).byte(static_cast<int>(entities.size()));
    for (int e : entities)
        shrt(e);
    return *this;
}

namespace {
enum class W { Byte, Short, Long, Float, Int, Puzzle, Info1, Info2 };
// How one field is encoded and where it is found: word indexes inv.v, or inv.puzzles for Puzzle,
// and is not used for the two Info kinds.
struct F {
    W w;
    int word;
};
// The player-field message's fields by mask bit, as the server writes them.
constexpr F fields_a[32] = {
    {W::Short, 57}, {W::Byte, 67}, {W::Byte, 68}, {W::Byte, 69}, {W::Byte, 71}, {W::Byte, 70},
    {W::Byte, 54}, {W::Byte, 60}, {W::Byte, 61}, {W::Long, 72}, {W::Byte, 147}, {W::Byte, 148},
    {W::Byte, 149}, {W::Byte, 150}, {W::Byte, 151}, {W::Byte, 152}, {W::Byte, 153}, {W::Byte, 154},
    {W::Byte, 155}, {W::Byte, 156}, {W::Byte, 157}, {W::Byte, 158}, {W::Byte, 159}, {W::Byte, 160},
    {W::Byte, 161}, {W::Float, 143}, {W::Float, 144}, {W::Byte, 8}, {W::Int, 162}, {W::Float, 145},
    {W::Byte, 146}, {W::Float, 140},
};
// Fields for bits 0 to 23 of the second mask. Position in the table is the mask bit, so entries
// cannot be reordered; bits 11 to 18 are the eight puzzle strings.
constexpr F fields_b[24] = {
    {W::Float, 141}, {W::Byte, 63}, {W::Byte, 64}, {W::Byte, 65}, {W::Byte, 66}, {W::Byte, 73},
    {W::Byte, 74}, {W::Byte, 75}, {W::Byte, 76}, {W::Float, 77}, {W::Float, 78}, {W::Puzzle, 0},
    {W::Puzzle, 1}, {W::Puzzle, 2}, {W::Puzzle, 3}, {W::Puzzle, 4}, {W::Puzzle, 5}, {W::Puzzle, 6},
    {W::Puzzle, 7}, {W::Short, 58}, {W::Byte, 62}, {W::Float, 108}, {W::Info1, 0}, {W::Info2, 0},
};
}  // namespace

SvcBuilder& SvcBuilder::update_inv(const Inventory& inv)
{
    // Header bit i says that byte i of mask_a is non-zero and follows, bit i + 4 the same for
    // mask_b. With mask_a 0x201 and mask_b 0 the header is 3, then come 01 and 02, then a short
    // from inv.v[57] (bit 0) and a long from inv.v[72] (bit 9).
    int header = 0;
    for (int i = 0; i < 4; i++) {
        if ((inv.mask_a >> (8 * i)) & 0xFF)
            header |= 1 << i;
        if ((inv.mask_b >> (8 * i)) & 0xFF)
            header |= 0x10 << i;
    }
    byte(svc_update_inv).byte(header);
    for (int i = 0; i < 4; i++)
        if (header & (1 << i))
            byte(static_cast<int>((inv.mask_a >> (8 * i)) & 0xFF));
    for (int i = 0; i < 4; i++)
        if (header & (0x10 << i))
            byte(static_cast<int>((inv.mask_b >> (8 * i)) & 0xFF));
    auto put = [&](const F& f) {
        const float v = inv.v[f.word];
        switch (f.w) {
        case W::Byte:
        // Int is sent as a single byte, just like Byte.
        case W::Int:
            byte(static_cast<int>(v));
            break;
        case W::Short:
            shrt(static_cast<int>(v));
            break;
        case W::Long:
            lng(static_cast<int32_t>(v));
            break;
        case W::Float:
            flt(v);
            break;
        case W::Puzzle:
            str(inv.puzzles[f.word]);
            break;
        case W::Info1:
            // The mask has already been written by now, so at protocol 18 or below the bit goes
            // out with no value behind it.
            if (inv.protocol > 18)
                lng(inv.info_mask);
            break;
        case W::Info2:
            if (inv.protocol > 18)
                lng(inv.info_mask2);
            break;
        }
    };
    // Values follow in ascending bit order, all of mask_a before mask_b. The unsigned 1 matters
    // because bit 31 is in use.
    for (int i = 0; i < 32; i++)
        if (inv.mask_a & (1u << i))
            put(fields_a[i]);
    for (int i = 0; i < 24; i++)
        if (inv.mask_b & (1u << i))
            put(fields_b[i]);
    return *this;
}

SvcBuilder& SvcBuilder::setangle_interpolate(Vec3f a)
{
    return byte(svc_setangle_interpolate).angle(a[0]).angle(a[1]).angle(a[2]);
}

// Sent one higher than given, so -1 goes out as 0 and entity 4 as 5.
SvcBuilder& SvcBuilder::update_kingofhill(int entity) { return byte(svc_update_kingofhill).shrt(entity + 1); }
SvcBuilder& SvcBuilder::toggle_statbar() { return byte(svc_toggle_statbar); }

SvcBuilder& SvcBuilder::sound_update_pos(int entity, int channel, Vec3f pos)
{
    return byte(svc_sound_update_pos).shrt(entity * 8 + channel).coords(pos);
}

SvcBuilder& SvcBuilder::mod_name(const std::string& s) { return byte(svc_mod_name).str(s); }
SvcBuilder& SvcBuilder::skybox(const std::string& s) { return byte(svc_skybox).str(s); }

SvcBuilder& SvcBuilder::fast_update(const FastUpdate& u)
{
    // The size flags describe the encoding, so the caller's are cleared and worked out afresh. The
    // entity and third-byte flags are added before the second byte is tested, so one that lies in
    // that byte still forces it to be sent.
    int bits = u.bits & ~(UPDATE_BYTE2 | UPDATE_BYTE3 | UPDATE_ENTITY_SHORT);
    if (u.entity > 255)
        bits |= UPDATE_ENTITY_SHORT;
    if (bits & 0xFF0000)
        bits |= UPDATE_BYTE3;
    if (bits & 0xFF00)
        bits |= UPDATE_BYTE2;
    // The low seven bits share the first byte with the UPDATE_FAST marker. Later flag bytes are
    // sent just when needed, and their order is fixed.
    byte(UPDATE_FAST | (bits & 0x7F));
    if (bits & UPDATE_BYTE2)
        byte((bits >> 8) & 0xFF);
    if (bits & UPDATE_BYTE3)
        byte((bits >> 16) & 0xFF);
    if (bits & UPDATE_ENTITY_SHORT)
        shrt(u.entity);
    else
        byte(u.entity);
    if (bits & UPDATE_MODEL)
        shrt(u.modelindex);
    if (bits & UPDATE_FRAME)
        byte(u.frame);
    if (bits & UPDATE_COLORMAP)
        byte(u.colormap);
    // One flag covers two bytes here, skin and drawflags, as UPDATE_SCALE does for scale and
    // abslight.
    if (bits & UPDATE_SKIN)
        byte(u.skin).byte(u.drawflags);
    if (bits & UPDATE_EFFECTS)
        byte(u.effects);
    // Origin and angle alternate per axis, and each is sent just when its own flag is set.
    if (bits & UPDATE_ORIGIN_X)
        coord(u.origin[0]);
    if (bits & UPDATE_ANGLES_X)
        angle(u.angles[0]);
    if (bits & UPDATE_ORIGIN_Y)
        coord(u.origin[1]);
    if (bits & UPDATE_ANGLES_Y)
        angle(u.angles[1]);
    if (bits & UPDATE_ORIGIN_Z)
        coord(u.origin[2]);
    if (bits & UPDATE_ANGLES_Z)
        angle(u.angles[2]);
    if (bits & UPDATE_SCALE)
        byte(u.scale).byte(u.abslight);
    return *this;
}

}  // namespace kit

