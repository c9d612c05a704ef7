// What a client is told of its own player: damage, forced angles, the view
// data of svc_clientdata (unreliable, sent on change, one field forced in
// turn every third call) and the inventory of svc_update_inv (reliable, sent
// on change against the fields as last sent).
#include <cstring>

#include "core/common.h"
#include "core/msg_io.h"
#include "progs/pr_strng.h"
#include "server/server.h"

// Tells one client about its own player. SV_WriteClientdataToMessage writes damage, a forced angle
// and the view data into the caller's buffer, then WriteInventory adds inventory changes to the
// client's own reliable message. Both parts find changes by comparing the entity's fields,
// addressed as 4-byte words, with c->sent_fields, so that copy is refreshed only after both have
// run. send_all_fields bypasses the comparison for both, which is why the second part clears it.
int sv_clientdata_calls;
// Both counters are shared by all clients, not kept per client. The step is advanced before use,
// so from zero the first forced field is entry 1, and entry 0 comes after the wrap.
int sv_clientdata_rotation;

static_assert(SENT_FIELDS_BYTES <= 4 * PR_MIN_ENTITY_FIELDS, "the copy stays inside every program's fields");

namespace {

// The field bit forced by each step of the rotation.
constexpr int kRotation[12] = {CDATA_VIEWHEIGHT, CDATA_IDEALPITCH, CDATA_IDEALROLL, CDATA_VELOCITY_X,
                               CDATA_VELOCITY_Y, CDATA_VELOCITY_Z,  CDATA_KICK_X,    CDATA_KICK_Y,
                               CDATA_KICK_Z,     CDATA_WEAPONFRAME, CDATA_STAT4,     CDATA_WEAPONMODEL};

// The fields of svc_clientdata in wire order: bit, field word, velocity (/16).
struct CdataField {
    int bit;
    int word;
    bool velocity;
};
// The writer walks this table, so reordering rows changes the message layout. The three words
// below stay out because they are written as a byte or a short, not as a char.
constexpr CdataField kCdata[] = {
    {CDATA_VIEWHEIGHT, 94, false}, {CDATA_IDEALPITCH, 103, false}, {CDATA_IDEALROLL, 104, false},
    {CDATA_KICK_X, 25, false},     {CDATA_VELOCITY_X, 16, true},   {CDATA_KICK_Y, 26, false},
    {CDATA_VELOCITY_Y, 17, true},  {CDATA_KICK_Z, 27, false},      {CDATA_VELOCITY_Z, 18, true},
};
constexpr int kWeaponFrameWord = 56;
constexpr int kStat4Word = 116;
constexpr int kWeaponModelWord = 55;

// Word 16, for example, is bytes 64 to 67. Copying the bytes avoids reading the storage through a
// pointer of another type.
float FieldF(const void* fields, int word)
{
    float f;
    std::memcpy(&f, static_cast<const uint8_t*>(fields) + 4 * word, 4);
    return f;
}

int32_t FieldI(const void* fields, int word)
{
    int32_t i;
    std::memcpy(&i, static_cast<const uint8_t*>(fields) + 4 * word, 4);
    return i;
}

// Turns a program's entity reference, a byte offset, into an edict. With an edict size of 1000,
// 3000 gives edict 3, while 3001, a negative value or an index past num_edicts gives edict 0. The
// size is tested before the modulo to avoid dividing by zero.
edict_t* EdictOrWorld(int32_t v)
{
    if (v <= 0 || pr_edict_size <= 0 || v % pr_edict_size || v / pr_edict_size >= sv.num_edicts)
        return EDICT_NUM(0);
    return EDICT_NUM(v / pr_edict_size);
}

// Call this once per message: it also advances the shared rotation counters.
int ClientdataBits(const client_t* c, const edict_t* ent)
{
    int bits = 0;
    if (c->send_all_fields) {
        bits = CDATA_ALL;
    } else {
        const void* now = &ent->v;
        const void* was = c->sent_fields;
        // Comparing as floats means 0 and -0 count as equal, while a NaN always counts as changed.
        for (const CdataField& f : kCdata)
            if (FieldF(now, f.word) != FieldF(was, f.word))
                bits |= f.bit;
        if (FieldF(now, kWeaponFrameWord) != FieldF(was, kWeaponFrameWord))
            bits |= CDATA_WEAPONFRAME;
        if (FieldF(now, kStat4Word) != FieldF(was, kStat4Word))
            bits |= CDATA_STAT4;
        if (FieldI(now, kWeaponModelWord) != FieldI(was, kWeaponModelWord))
            bits |= CDATA_WEAPONMODEL;
    }
    // This flag has no payload; the bit itself is the value, so it is set from the current state
    // each time instead of being compared.
    if (COM_FloatToInt(ent->v.flags) & FLAG_ONGROUND)
        bits |= CDATA_ONGROUND;
    // sent_fields is updated even if the unreliable message gets lost, so a change could otherwise
    // stay unseen. Forcing one field in turn repairs that; all 12 come round in 36 calls.
    if (++sv_clientdata_calls > 2) {
        sv_clientdata_calls = 0;
        if (++sv_clientdata_rotation > 11)
            sv_clientdata_rotation = 0;
        bits |= kRotation[sv_clientdata_rotation];
    }
    return bits;
}

bool InvChanged(const client_t* c, const inv_field_t& f, const void* now)
{
    const void* was = c->sent_fields;
    switch (f.wire) {
    case InvWire::EntityByte:
    case InvWire::String:
        return FieldI(now, f.word) != FieldI(was, f.word);
    // The masks are globals outside the entity fields, so each client keeps its own copy of the
    // last value sent.
    case InvWire::InfoMask:
        return sv_protocol > PROTOCOL_OLD && info_mask != c->sent_info_mask;
    case InvWire::InfoMask2:
        return sv_protocol > PROTOCOL_OLD && info_mask2 != c->sent_info_mask2;
    default:
        return FieldF(now, f.word) != FieldF(was, f.word);
    }
}

void WriteInvField(sizebuf_t* m, client_t* c, const inv_field_t& f, const void* now)
{
    switch (f.wire) {
    case InvWire::Byte:
        MSG_WriteByte(m, COM_FloatToInt(FieldF(now, f.word)));
        break;
    case InvWire::Short:
        MSG_WriteShort(m, COM_FloatToInt(FieldF(now, f.word)));
        break;
    case InvWire::Long:
        MSG_WriteLong(m, COM_FloatToInt(FieldF(now, f.word)));
        break;
    case InvWire::Float:
        MSG_WriteFloat(m, FieldF(now, f.word));
        break;
    case InvWire::EntityByte: {
        // The receiver only tells zero from non-zero: a camera stays on.
        const int32_t v = FieldI(now, f.word);
        // 0x200 has a zero low byte and goes out as 1; 0x234 goes out as 0x34.
        const int b = v & 0xFF;
        MSG_WriteByte(m, v && !b ? 1 : b);
        break;
    }
    case InvWire::String:
        MSG_WriteString(m, PR_GetString(FieldI(now, f.word)));
        break;
    case InvWire::InfoMask:
        if (sv_protocol > PROTOCOL_OLD) {
            MSG_WriteLong(m, info_mask);
            c->sent_info_mask = info_mask;
        }
        break;
    case InvWire::InfoMask2:
        if (sv_protocol > PROTOCOL_OLD) {
            MSG_WriteLong(m, info_mask2);
            c->sent_info_mask2 = info_mask2;
        }
        break;
    }
}

void WriteInventory(client_t* c, const edict_t* ent)
{
    uint32_t a = 0, b = 0;
    const void* now = &ent->v;
    if (c->send_all_fields) {
        a = b = 0xFFFFFFFFu;
        // ClientdataBits has already read the flag for this update, so it can be cleared here.
        c->send_all_fields = 0;
    } else {
        for (int i = 0; i < 32; i++)
            if (InvChanged(c, inv_fields_a[i], now))
                a |= 1u << i;
        for (int i = 0; i < 24; i++)
            if (InvChanged(c, inv_fields_b[i], now))
                b |= 1u << i;
    }
    if (!a && !b)
        return;
    sizebuf_t* m = &c->message;
    int header = 0;
    // With a = 0x00010200 and b = 0x05 the header is 0x16, followed by the mask bytes 0x02, 0x01
    // and 0x05. Zero mask bytes are left out.
    for (int j = 0; j < 4; j++) {
        if ((a >> (8 * j)) & 0xFF)
            header |= 1 << j;
        if ((b >> (8 * j)) & 0xFF)
            header |= 0x10 << j;
    }
    MSG_WriteByte(m, svc_update_inv);
    MSG_WriteByte(m, header);
    for (int j = 0; j < 4; j++)
        if (header & (1 << j))
            MSG_WriteByte(m, (a >> (8 * j)) & 0xFF);
    for (int j = 0; j < 4; j++)
        if (header & (0x10 << j))
            MSG_WriteByte(m, (b >> (8 * j)) & 0xFF);
    // Values follow in ascending bit order, all of a before b, since nothing else in the message
    // identifies them.
    for (int i = 0; i < 32; i++)
        if (a & (1u << i))
            WriteInvField(m, c, inv_fields_a[i], now);
    for (int i = 0; i < 24; i++)
        if (b & (1u << i))
            WriteInvField(m, c, inv_fields_b[i], now);
}

} // namespace

void SV_WriteClientdataToMessage(client_t* c, edict_t* ent, sizebuf_t* msg)
{
    if (ent->v.damage_take || ent->v.damage_save) {
        const edict_t* other = EdictOrWorld(ent->v.damage_source);
        MSG_WriteByte(msg, svc_damage);
        MSG_WriteByte(msg, COM_FloatToInt(ent->v.damage_save));
        MSG_WriteByte(msg, COM_FloatToInt(ent->v.damage_take));
        // The point sent is the centre of the source's box: origin 100 with mins -24 and maxs 40
        // gives 108.
        for (int i = 0; i < 3; i++)
            MSG_WriteCoord(msg, static_cast<float>(other->v.origin[i] +
                                                   0.5 * (static_cast<double>(other->v.mins[i]) + other->v.maxs[i])));
        // Cleared so that the next call does not report the same damage again.
        ent->v.damage_take = 0;
        ent->v.damage_save = 0;
    }

    // SV_SetIdealPitch takes no argument, so the player is passed through sv_player. It runs
    // before the bits are computed so that fields it changes are included.
    edict_t* saved = sv_player;
    sv_player = ent;
    SV_SetIdealPitch();
    sv_player = saved;

    if (ent->v.force_angle) {
        MSG_WriteByte(msg, svc_setangle);
        for (int i = 0; i < 3; i++)
            MSG_WriteAngle(msg, ent->v.angles[i]);
        ent->v.force_angle = 0;
    }

    const int bits = ClientdataBits(c, ent);
    MSG_WriteByte(msg, svc_clientdata);
    MSG_WriteShort(msg, bits);
    const void* now = &ent->v;
    for (const CdataField& f : kCdata) {
        if (!(bits & f.bit))
            continue;
        // Velocity is scaled to fit a signed byte: 320 is sent as 20. The comparison used the
        // unscaled value, so a small change can resend the same byte.
        const float v = FieldF(now, f.word);
        MSG_WriteChar(msg, COM_FloatToInt(f.velocity ? v / 16 : v));
    }
    if (bits & CDATA_WEAPONFRAME)
        MSG_WriteByte(msg, COM_FloatToInt(ent->v.weaponframe));
    if (bits & CDATA_STAT4)
        MSG_WriteByte(msg, COM_FloatToInt(ent->v.clientdata_stat4));
    if (bits & CDATA_WEAPONMODEL)
        MSG_WriteShort(msg, SV_ModelIndex(PR_GetString(ent->v.weapon_model)));

    WriteInventory(c, ent);
    // This must stay last: copied any earlier, the new values would match themselves and inventory
    // changes would never be sent.
    std::memcpy(c->sent_fields, &ent->v, SENT_FIELDS_BYTES);
}
