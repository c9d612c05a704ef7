// The server-message parser: every item of one message read from
// net_message into the client state, and the readers of the entity items.
#include <cmath>
#include <cstring>
#include <strings.h>

#include "client/client.h"
#include "client/view.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/errors.h"
#include "core/host_state.h"
#include "core/msg_io.h"
#include "core/print.h"
#include "core/seismfs.h"
#include "core/strlcpy.h"
#include "core/sys.h"
#include "core/zone.h"
#include "models/model.h"
#include "net/net.h"
#include "platform/in_sdl.h"
#include "platform/vid_sdl.h"
#include "progs/pr_strng.h"
#include "render/render.h"
#include "server/server.h"
#include "sound/sound.h"
#include "ui/menu.h"
#include "ui/sbar.h"
#include "ui/screen.h"

namespace {

constexpr int MAX_NAME = 64;  // a model or sound name, with its NUL

// Indexed by precache number, with slot 0 left empty. Both lists are copied here in full before
// the first load, because the keepalive between loads reads other messages into net_message.
char model_names[CL_MAX_MODELS][MAX_NAME];
char sound_names[CL_MAX_SOUNDS][MAX_NAME];

// When the last keepalive nop was due, in seconds; it spans levels and is not reset by a new one.
float keepalive_time;
// When the previous message was parsed, for the interval printed at cl_shownet 1.
double trace_time;

// Code after a call relies on this not returning: the values just read are used without a further
// test.
[[noreturn]] void bad_message()
{
    Host_Error("%s: Bad server message", "CL_ParseServerMessage");
}

// A byte slot of a player-info message, checked against the level's slots
// (none before a valid server info).
int read_slot(const char* message)
{
    const int slot = MSG_ReadByte();
    if (msg_badread)
        bad_message();
    // A byte read without error is not negative, so only the upper end needs a test. cl.scores is
    // null from CL_ClearState until server info allocates it.
    if (slot >= cl.maxclients || !cl.scores)
        Host_Error("%s: %s > MAX_CLIENTS", "CL_ParseServerMessage", message);
    return slot;
}

// Does not look at msg_badread itself; the callers test it once after their last field and before
// using the position.
void read_coords(float* out)
{
    for (int i = 0; i < 3; i++)
        out[i] = MSG_ReadCoord();
}

// Sound messages carry entity * 8 + channel; only the entities 0..599 exist.
bool sound_entity_ok(int s)
{
    // For example 43 is entity 5, channel 3. A negative short keeps its sign through the shift and
    // is refused by the first test.
    return (s >> 3) >= 0 && (s >> 3) < CL_MAX_EDICTS;
}

// The mask tells which optional fields follow: bit 1 a volume, bit 2 an attenuation in 64ths, so
// that 128 means 2.0. Bit 4 has no field of its own but adds 256 to the index byte, turning 10
// into 266. Absent fields fall back to full volume and an attenuation of 1.
void CL_ParseStartSoundPacket()
{
    const int mask = MSG_ReadByte();
    const int volume = (mask & 1) ? MSG_ReadByte() : 255;
    const float attenuation = (mask & 2) ? MSG_ReadByte() / 64.0f : 1.0f;
    const int s = MSG_ReadShort();
    int index = MSG_ReadByte();
    if (mask & 4)
        index += 256;
    float pos[3];
    read_coords(pos);
    if (msg_badread)
        bad_message();
    if (!sound_entity_ok(s))
        Host_Error("%s: ent = %i", "CL_ParseStartSoundPacket", s >> 3);
    S_StartSound(s >> 3, s & 7, cl.sound_precache[index], pos, volume / 255.0f, attenuation);
}

// While a level loads from a remote server, its datagrams are drained and a
// nop goes back now and then, so neither side times out.
void CL_KeepaliveMessage()
{
    if (sv.active || cls.demo_playback)
        return;

    static uint8_t saved_data[NET_MAXMESSAGE];
    // CL_GetMessage reuses net_message, which still holds the server info message with items left
    // to parse. Its bytes, its header, the read position and the error flag are all put aside, and
    // all four have to come back.
    const sizebuf_t saved = net_message;
    const int saved_readcount = msg_readcount;
    const int saved_badread = msg_badread;
    if (net_message.cursize > 0)
        memcpy(saved_data, net_message.data, static_cast<size_t>(net_message.cursize));

    for (;;) {
        // 0 means nothing is waiting, 1 a reliable message and 2 a datagram. Only datagrams that
        // begin with a nop are expected during loading; those are dropped, and anything else is an
        // error.
        const int ret = CL_GetMessage();
        if (ret == 0)
            break;
        if (ret == 1)
            Host_Error("%s: received a message", "CL_KeepaliveMessage");
        if (ret != 2)
            Host_Error("%s: CL_GetMessage failed", "CL_KeepaliveMessage");
        if (net_message.cursize < 1 || net_message.data[0] != svc_nop)
            Host_Error("%s: datagram wasn't a nop", "CL_KeepaliveMessage");
    }

    // The header comes first, since it restores the data pointer and size that the copy below
    // writes through.
    net_message = saved;
    if (saved.cursize > 0)
        memcpy(net_message.data, saved_data, static_cast<size_t>(saved.cursize));
    msg_readcount = saved_readcount;
    msg_badread = saved_badread;

    const float time = static_cast<float>(Sys_DoubleTime());
    // This runs after every load, so the nop is limited to one in five seconds. The time is stored
    // before the test for a full buffer, so a full one also waits for the next interval.
    if (time - keepalive_time < 5)
        return;
    keepalive_time = time;
    CON_Printf(0, "--> client to server keepalive\n");
    if (cls.message.cursize >= cls.message.maxsize)
        return;
    MSG_WriteByte(&cls.message, clc_nop);
    // Sends whatever was already queued along with the nop, so the whole buffer can be cleared
    // afterwards.
    NET_SendMessage(cls.connection, &cls.message);
    SZ_Clear(&cls.message);
}

// Without precache no loading bar was set up, so there is nothing to advance.
void advance_loading()
{
    if (!precache.value)
        return;
    current_loading_size++;
    D_ShowLoadingSize();
}

// Reads names into slots 1, 2, ... until an empty one; false when there are
// too many.
static_assert(CL_MAX_MODELS == CL_MAX_SOUNDS);
bool read_precache_names(char (*names)[MAX_NAME], int* count, void (*touch)(const char*))
{
    // names is a pointer here, so its own sizeof would be wrong. The size of model_names also fits
    // sound_names because the assertion above keeps the two tables equally long.
    memset(names, 0, sizeof(model_names));
    // The count ends one past the last name: three names fill slots 1 to 3 and leave 4, so callers
    // loop while i < count. An empty list leaves 1.
    for (*count = 1;; (*count)++) {
        const char* str = MSG_ReadString();
        if (msg_badread)
            bad_message();
        if (!str[0])
            return true;
        // Tested after the empty name, so a list that fills the last slot exactly is still
        // accepted.
        if (*count == CL_MAX_MODELS)
            return false;
        // Longer names are cut to 63 characters, and touch sees the cut form that is later loaded.
        // Every name is touched before any loading starts.
        x_strlcpy(names[*count], str, MAX_NAME);
        touch(names[*count]);
    }
}

// A new level. False when the message cannot set one up: the rest of the
// message is then dropped (it would be read as message codes), and what was
// cleared stays clear.
bool CL_ParseServerInfo()
{
    CON_Printf(2, "Serverinfo packet received.\n");
    // Comes before the first read, so even a refused message leaves the old level cleared.
    CL_ClearState();

    cl_protocol = MSG_ReadLong();
    if (msg_badread)
        bad_message();
    if (cl_protocol < PROTOCOL_OLD || cl_protocol > 20) {
        CON_Printf(0, "\nServer returned version %i, not %i or %i\n", cl_protocol, 19, 20);
        return false;
    }
    CON_Printf(0, "\nServer using protocol %i\n", cl_protocol);

    const int maxclients = MSG_ReadByte();
    if (msg_badread)
        bad_message();
    if (maxclients < 1 || maxclients > 16) {
        CON_Printf(0, "Bad maxclients (%d) from server\n", maxclients);
        return false;
    }

    const int gametype = MSG_ReadByte();
    int kingofhill = -1;
    // The extra short is on the wire only for game type 1 under a newer protocol. Reading it in
    // other cases would eat the start of the title. -1 marks it as not sent.
    if (gametype == 1 && cl_protocol > PROTOCOL_OLD)
        kingofhill = MSG_ReadShort();
    const char* title = MSG_ReadString();
    if (msg_badread)
        bad_message();

    // Nothing is stored until the header has been read without error. maxclients and scores are
    // then set together, which read_slot depends on.
    cl.maxclients = maxclients;
    cl.scores = static_cast<scoreboard_t*>(Hunk_AllocName(maxclients * static_cast<int>(sizeof(scoreboard_t)), "scores"));
    cl.gametype = gametype;
    if (kingofhill != -1)
        sv_kingofhill = kingofhill;
    x_strlcpy(cl.levelname, title, sizeof(cl.levelname));

    // One byte at each end and 35 between them, then the NUL: indexes 0 to 37 of the 40.
    char bar[40];
    bar[0] = 29;
    memset(bar + 1, 30, 35);
    bar[36] = 31;
    bar[37] = 0;
    CON_Printf(0, "\n\n%s\n\n", bar);
    CON_Printf(0, "%c%s\n", 2, cl.levelname);

    int nummodels, numsounds;
    if (!read_precache_names(model_names, &nummodels, Mod_TouchModel)) {
        CON_Printf(0, "Server sent too many model precaches\n");
        return false;
    }
    if (!read_precache_names(sound_names, &numsounds, S_TouchSound)) {
        CON_Printf(0, "Server sent too many sound precaches\n");
        return false;
    }

    if (precache.value) {
        // Both counts include the unused slot 0. The stage set here lasts until everything is
        // loaded and is reset to 0 below.
        total_loading_size = nummodels + numsounds;
        current_loading_size = 1;
        loading_stage = 2;
    }

    char stripped[MAX_NAME];
    // A first model named "maps/demo1.bsp" gives the map name "demo1". The buffer is as large as
    // the name table's rows, so the result fits.
    COM_StripExtension(COM_SkipPath(model_names[1]), stripped);
    x_strlcpy(cl.mapname, stripped, sizeof(cl.mapname));

    // A map that cannot be loaded ends the level here: nothing may use it.
    model_t* map = nummodels > 1 ? Mod_ForName(model_names[1], 0) : nullptr;
    // An empty list leaves map null. A file that loads as another kind of model is refused too,
    // because slot 1 becomes the world.
    if (!map || map->type != mod_brush)
        Host_Error("Model %s not found", model_names[1]);
    cl.model_precache[1] = map;
    CL_KeepaliveMessage();
    for (int i = 2; i < nummodels; i++) {
        // Without precache only the name's entry is fetched, and the loading bar stays off. Either
        // way a null entry ends the level, so later code finds every listed slot filled.
        if (precache.value) {
            cl.model_precache[i] = Mod_ForName(model_names[i], 0);
            advance_loading();
        } else {
            cl.model_precache[i] = Mod_FindName(model_names[i]);
        }
        if (!cl.model_precache[i])
            Host_Error("Model %s not found", model_names[i]);
        // Called after each single load, because one long load after another could outlast the
        // server's timeout.
        CL_KeepaliveMessage();
    }

    static const char* const class_models[5] = {"models/warden.mdl", "models/templar.mdl",
                                                "models/gravecaller.mdl", "models/nightblade.mdl",
                                                "models/fury.mdl"};
    // The fifth entry is null without the mission pack, so users of player_models have to allow
    // for that.
    for (int i = 0; i < 5; i++)
        player_models[i] = i < 4 || (gameflags & GAMEFLAG_MISSIONPACK) ? Mod_FindName(class_models[i]) : nullptr;

    S_BeginPrecaching();
    for (int i = 1; i < numsounds; i++) {
        cl.sound_precache[i] = S_PrecacheSound(sound_names[i]);
        advance_loading();
        CL_KeepaliveMessage();
    }
    S_EndPrecaching();

    // The world must be in place, here and as the model of entity 0, before R_NewMap prepares the
    // renderer for it.
    cl.worldmodel = cl.model_precache[1];
    cl_entities[0].model = cl.worldmodel;
    total_loading_size = 0;
    loading_stage = 0;

    R_NewMap();
    // With a local server the strings are left alone; a client of a remote one loads them itself.
    // CL_ParsePlaque looks them up later.
    if (!sv.active)
        PR_LoadStrings();
    PR_LoadPuzzleStrings();
    if (gameflags & GAMEFLAG_MISSIONPACK)
        PR_LoadInfoStrings();
    Hunk_Check();
    menu_disabled_mouse = 0;
    IN_ActivateMouse();
    return true;
}

// The bits say which fields follow, and a field left out keeps its old value. The reads stand in
// wire order, with punch angle and velocity alternating per axis, so they cannot be regrouped.
void CL_ParseClientdata(int bits)
{
    cl.viewheight = (bits & 0x1) ? MSG_ReadChar() : cl.viewheight;
    cl.idealpitch = (bits & 0x2) ? MSG_ReadChar() : cl.idealpitch;
    cl.idealroll = (bits & 0x100) ? MSG_ReadChar() : cl.idealroll;
    // The old velocity moves to slot 1 before the new one is read into slot 0, so the pair holds
    // the last two updates even when nothing changed.
    for (int i = 0; i < 3; i++)
        cl.mvelocity[1][i] = cl.mvelocity[0][i];
    for (int i = 0; i < 3; i++) {
        if (bits & (0x4 << i))
            cl.punchangle[i] = MSG_ReadChar();
        // Velocity travels as a signed byte in steps of 16: 20 means 320, and the range is -2048
        // to 2032. For axis 1 the bit is 0x40, next to 0x8 for its punch angle.
        if (bits & (0x20 << i))
            cl.mvelocity[0][i] = MSG_ReadChar() * 16.0f;
    }
    // Items always end up as 3, so this block runs on the first update after a clear and then
    // stays quiet. It stamps the time for each of the two bits that was not yet set.
    if (cl.items != 3) {
        Sbar_Changed();
        for (int j = 0; j < 2; j++)
            if (!(cl.items & (1 << j)))
                cl.item_gettime[j] = static_cast<float>(cl.time);
        cl.items = 3;
    }
    // These two are carried by the bits themselves with no data behind them; unlike the fields
    // above, a missing bit means false.
    cl.inwater = (bits & 0x800) ? 1 : 0;
    cl.onground = (bits & 0x400) ? 1 : 0;
    if (bits & 0x1000)
        cl.stats[5] = MSG_ReadByte();
    if (bits & 0x2000) {
        cl.stats[4] = MSG_ReadByte();
        Sbar_Changed();
    }
    if (bits & 0x4000) {
        cl.stats[2] = MSG_ReadShort();
        Sbar_Changed();
    }
}

// The player-field message's fields in wire order: all of mask A from bit 0
// up, then all of mask B.
enum class Wire : uint8_t { Byte, Short, Long, Float, IntByte, Puzzle, InfoMask, InfoMask2 };
// The position in a table is the bit number. For the two info masks word is not used.
struct InvField {
    Wire wire;
    int16_t word;  // player field word, or the puzzle slot
};

// The order of the entries is the protocol, so an entry moved or inserted shifts every field after
// it. Bit 9, for instance, reads a long into word 72, and bits 4 and 5 go to words 71 and 70 in
// that order.
constexpr InvField inv_fields_a[32] = {
    {Wire::Short, 57}, {Wire::Byte, 67}, {Wire::Byte, 68}, {Wire::Byte, 69},
    {Wire::Byte, 71}, {Wire::Byte, 70}, {Wire::Byte, 54}, {Wire::Byte, 60},
    {Wire::Byte, 61}, {Wire::Long, 72}, {Wire::Byte, 147}, {Wire::Byte, 148},
    {Wire::Byte, 149}, {Wire::Byte, 150}, {Wire::Byte, 151}, {Wire::Byte, 152},
    {Wire::Byte, 153}, {Wire::Byte, 154}, {Wire::Byte, 155}, {Wire::Byte, 156},
    {Wire::Byte, 157}, {Wire::Byte, 158}, {Wire::Byte, 159}, {Wire::Byte, 160},
    {Wire::Byte, 161}, {Wire::Float, 143}, {Wire::Float, 144}, {Wire::Byte, 8},
    {Wire::IntByte, 162}, {Wire::Float, 145}, {Wire::Byte, 146}, {Wire::Float, 140},
};

// Bits 11 to 18 carry the eight puzzle names, slots 0 to 7.
constexpr InvField inv_fields_b[24] = {
    {Wire::Float, 141}, {Wire::Byte, 63}, {Wire::Byte, 64}, {Wire::Byte, 65},
    {Wire::Byte, 66}, {Wire::Byte, 73}, {Wire::Byte, 74}, {Wire::Byte, 75},
    {Wire::Byte, 76}, {Wire::Float, 77}, {Wire::Float, 78}, {Wire::Puzzle, 0},
    {Wire::Puzzle, 1}, {Wire::Puzzle, 2}, {Wire::Puzzle, 3}, {Wire::Puzzle, 4},
    {Wire::Puzzle, 5}, {Wire::Puzzle, 6}, {Wire::Puzzle, 7}, {Wire::Short, 58},
    {Wire::Byte, 62}, {Wire::Float, 108}, {Wire::InfoMask, 0}, {Wire::InfoMask2, 0},
};

// Takes exactly one field off the message. The word comes from the constant tables and not from
// the wire, so it needs no range test here.
void read_inv_field(const InvField& f)
{
    switch (f.wire) {
    case Wire::Byte:
        cl.v.setf(f.word, static_cast<float>(MSG_ReadByte()));
        break;
    case Wire::Short:
        cl.v.setf(f.word, static_cast<float>(MSG_ReadShort()));
        break;
    case Wire::Long:
        cl.v.setf(f.word, static_cast<float>(MSG_ReadLong()));
        break;
    case Wire::Float:
        cl.v.setf(f.word, MSG_ReadFloat());
        break;
    // The one kind stored as an integer; the other numeric kinds become floats whatever their
    // width on the wire.
    case Wire::IntByte:
        cl.v.seti(f.word, MSG_ReadByte());
        break;
    case Wire::Puzzle:
        x_strlcpy(cl.puzzle_pieces[f.word], MSG_ReadString(), sizeof(cl.puzzle_pieces[0]));
        break;
    case Wire::InfoMask:
        // Under the old protocol this bit has no data behind it, so nothing may be read.
        if (cl_protocol > PROTOCOL_OLD)
            cl.info_mask = MSG_ReadLong();
        break;
    case Wire::InfoMask2:
        if (cl_protocol > PROTOCOL_OLD)
            cl.info_mask2 = MSG_ReadLong();
        break;
    }
}

void CL_ParseInventory()
{
    // The low four bits tell which bytes of mask A follow and the high four which of mask B. With
    // header 0x21 and the bytes 0x01 and 0x08, mask A has bit 0 and mask B has bit 11: a short for
    // word 57 is read, then puzzle name 0. A header of 0 reads nothing more.
    const int header = MSG_ReadByte();
    if (header < 0)
        return;
    uint32_t mask_a = 0, mask_b = 0;
    // A byte not sent leaves its eight bits clear. The & 0xFF keeps a failed read of -1 from
    // spilling into the higher bytes; the message loop then reports the error.
    for (int i = 0; i < 4; i++)
        if (header & (1 << i))
            mask_a |= static_cast<uint32_t>(MSG_ReadByte() & 0xFF) << (8 * i);
    for (int i = 0; i < 4; i++)
        if (header & (0x10 << i))
            mask_b |= static_cast<uint32_t>(MSG_ReadByte() & 0xFF) << (8 * i);
    for (int i = 0; i < 32; i++)
        if (mask_a & (1u << i))
            read_inv_field(inv_fields_a[i]);
    for (int i = 0; i < 24; i++)
        if (mask_b & (1u << i))
            read_inv_field(inv_fields_b[i]);
    // Bits 24..31 of mask B name no field.
    if (mask_a & 0x1ffffff)
        Sbar_Changed();
    // Bits 10 to 24 are the words 147 to 161. They count as an inventory change on top of the
    // status bar change above.
    if (mask_a & 0x1fffc00)
        SB_InvChanged();
}

void CL_ParseIntermission()
{
    cl.intermission = MSG_ReadByte();
    // A demo being played ignores intermissions, so the playback simply runs on.
    if (!cls.demo_recording && cls.demo_playback) {
        cl.intermission = 0;
        return;
    }
    if (cls.demo_recording) {
        // In a local single-player game, a value outside 5 to 10 does not end the recording: the
        // intermission is cancelled, demohack is set and an attack press is queued. In other cases
        // the recording stops and the intermission goes ahead.
        if (sv.active && svs.maxclients == 1 && (cl.intermission < 5 || cl.intermission > 10)) {
            demohack = 1;
            cl.intermission = 0;
            Cbuf_AddText("+attack\n");
            return;
        }
        CL_Stop_f();
    }
    cl.completed_time = static_cast<int>(cl.time);
    vid.recalc_refdef = 1;
}

void CL_ParseCDTrack()
{
    cl.cdtrack = MSG_ReadByte();
    cl.looptrack = MSG_ReadByte();
    // Both track bytes are read before this test, so the message stays in step when CD music is
    // off.
    if (strcasecmp(bgmtype.string, "cd") != 0) {
        CDAudio_Stop();
        return;
    }
    // While a demo is played or recorded, a forced track replaces the server's; -1 means that none
    // is forced.
    if ((cls.demo_playback || cls.demo_recording) && cls.forced_track != -1)
        CDAudio_Play(static_cast<unsigned char>(cls.forced_track & 255), 1);
    else
        CDAudio_Play(static_cast<unsigned char>(cl.cdtrack), 1);
}

// The music code plays only plain song names: a name that could lead out of
// its folder is refused there.
void CL_ParseMidiName()
{
    x_strlcpy(cl.midi_name, MSG_ReadString(), sizeof(cl.midi_name));
    // The name is stored whatever the music setting, and any setting other than "midi" silences
    // the song.
    if (strcasecmp(bgmtype.string, "midi") == 0)
        MIDI_Play(cl.midi_name);
    else
        MIDI_Stop();
}

float reduce_angle(float x)
{
    constexpr float inv360 = 1.0f / 360.0f;
    if (x < 360)
        x += 360 * (1 + std::trunc(-x * inv360));
    else
        x -= 360 * std::trunc(x * inv360);
    if (x > 180)
        x -= 360;
    else if (x < -180)
        x += 360;
    return x;
}

void CL_ParseSetAngleInterpolate()
{
    float target[3];
    for (float& t : target)
        t = MSG_ReadAngle();
    // All three angles are read before the view is touched, so a short message cannot turn it
    // halfway. The message loop raises the error.
    if (msg_badread)
        return;
    for (int i = 0; i < 3; i++) {
        const float t = reduce_angle(target[i]);
        const float a = reduce_angle(cl.viewangles[i]);
        // Turns the view an eighth of the way by the shorter side. From 170 towards -170 the
        // difference is -340, which becomes 20, so the view moves by 2.5 to 172.5.
        float d = t - a;
        if (d > 180)
            d -= 360;
        else if (d < -180)
            d += 360;
        cl.viewangles[i] = reduce_angle(a + d / 8);
    }
}

void CL_ParsePlaque()
{
    const int n = MSG_ReadShort();
    // Strings are numbered from 1, so number 1 uses index entry 0. The message points into the
    // global strings without a copy, and CL_ClearState resets it with the level. A number out of
    // range, or strings not loaded, gives an empty plaque.
    if (n >= 1 && n <= pr_string_count && pr_global_strings && pr_string_index)
        plaquemessage = pr_global_strings + pr_string_index[n - 1];
    else
        plaquemessage = "";
}

void trace_item(int offset, const char* name)
{
    if (cl_shownet.integer == 2)
        CON_Printf(0, "%3i:%s\n", offset, name);
}

}  // namespace

// ---- The message loop ---------------------------------------------------------------

void CL_ParseServerMessage()
{
    if (net_message.cursize > LastServerMessageSize)
        LastServerMessageSize = net_message.cursize;
    if (cl_shownet.integer == 1) {
        CON_Printf(0, "Time: %2.2f Pck: %i ", realtime - trace_time, net_message.cursize);
        trace_time = realtime;
    } else if (cl_shownet.integer == 2) {
        CON_Printf(0, "------------------\n");
    }

    // Taken as off the ground until a client data item in this message says otherwise.
    cl.onground = 0;
    MSG_BeginReading();
    int update_count = 0;
    int update_bytes = 0;

    for (;;) {
        // Catches handlers that ran past the end without testing it themselves, before their
        // leftovers are followed by more items.
        if (msg_badread)
            bad_message();
        // Items carry no length. Each handler must take exactly its own bytes, since whatever it
        // leaves over is read here as the next code.
        const int offset = msg_readcount;
        const int cmd = MSG_ReadByte();
        // The error test above has passed, so running out of bytes here, between two items, is the
        // normal end.
        if (cmd == -1) {
            if (cl_shownet.integer == 1)
                CON_Printf(0, "Ent: %i (%i bytes)", update_count, update_bytes);
            trace_item(msg_readcount, "END OF MESSAGE");
            return;
        }
        // The flag marks an entity update whose low seven bits already belong to the update
        // itself, so they are handed on instead of being looked up as a code.
        if (cmd & UPDATE_FAST) {
            trace_item(offset, "fast update");
            CL_ParseUpdate(cmd & 0x7F);
            update_count++;
            update_bytes += msg_readcount - offset;
            continue;
        }
        // Keeps the name lookup inside its table; a code beyond it falls to the default case
        // below.
        if (cmd < SVC_COUNT)
            trace_item(offset, svc_strings[cmd]);

        switch (cmd) {
        case svc_nop:
            break;
        case svc_disconnect:
            Host_EndGame("Server disconnected\n");
        case svc_updatestat: {
            const int i = MSG_ReadByte();
            const int value = MSG_ReadLong();
            if (msg_badread)
                bad_message();
            if (i > 31)
                Sys_Error("svc_updatestat: %i is invalid", i);
            cl.stats[i] = value;
            break;
        }
        case svc_version: {
            const int protocol = MSG_ReadLong();
            if (msg_badread)
                bad_message();
            cl_protocol = protocol;
            if (protocol < PROTOCOL_OLD || protocol > 20)
                Host_Error("%s: Server is protocol %i instead of %i or %i", "CL_ParseServerMessage", protocol, 19, 20);
            CON_Printf(0, "Server using protocol %i\n", protocol);
            break;
        }
        case svc_setview: {
            const int ent = MSG_ReadShort();
            if (msg_badread)
                bad_message();
            if (ent < 0 || ent >= CL_MAX_EDICTS)
                Host_Error("%s: %i is an invalid number", "svc_setview", ent);
            // Stored only once it is known to be a valid entity number.
            cl.viewentity = ent;
            break;
        }
        case svc_sound:
            CL_ParseStartSoundPacket();
            break;
        case svc_time:
            // Keeps the last two server times, with the newest in slot 0.
            cl.mtime[1] = cl.mtime[0];
            cl.mtime[0] = MSG_ReadFloat();
            break;
        case svc_print: {
            const char* text = MSG_ReadString();
            // The text is read even when it is not shown, so that the next item starts in the
            // right place.
            if (!intro_playing)
                CON_Printf(0, "%s", text);
            break;
        }
        case svc_stufftext:
            // Kept: the game program steers its clients through stuffed
            // commands; what those commands may touch is limited where they run.
            stufftext_frame = host_framecount;
            Cbuf_AddText(MSG_ReadString());
            break;
        case svc_setangle:
            for (float& a : cl.viewangles)
                a = MSG_ReadAngle();
            break;
        case svc_serverinfo:
            if (!CL_ParseServerInfo())
                msg_readcount = net_message.cursize;
            vid.recalc_refdef = 1;
            break;
        case svc_lightstyle: {
            const int i = MSG_ReadByte();
            const char* pattern = MSG_ReadString();
            if (msg_badread)
                bad_message();
            if (i > 63)
                Sys_Error("svc_lightstyle > MAX_LIGHTSTYLES");
            x_strlcpy(cl_lightstyle[i].map, pattern, sizeof(cl_lightstyle[i].map));
            // Measured on the stored copy, which can be shorter than the text that was sent.
            cl_lightstyle[i].length = static_cast<int>(strlen(cl_lightstyle[i].map));
            break;
        }
        case svc_updatename: {
            Sbar_Changed();
            const int slot = read_slot("svc_updatename");
            x_strlcpy(cl.scores[slot].name, MSG_ReadString(), sizeof(cl.scores[slot].name));
            break;
        }
        case svc_updatefrags: {
            Sbar_Changed();
            const int slot = read_slot("svc_updatefrags");
            cl.scores[slot].frags = MSG_ReadShort();
            break;
        }
        case svc_clientdata:
            CL_ParseClientdata(MSG_ReadShort());
            break;
        case svc_stopsound: {
            const int s = MSG_ReadShort();
            if (msg_badread)
                bad_message();
            S_StopSound(s >> 3, s & 7);
            break;
        }
        case svc_updatecolors: {
            Sbar_Changed();
            const int slot = read_slot("svc_updatecolors");
            cl.scores[slot].colors = MSG_ReadByte();
            // Follows the store, because the translation is rebuilt for the slot's new colours;
            // the class update below does the same.
            CL_NewTranslation(slot);
            break;
        }
        case svc_particle:
            R_ParseParticleEffect();
            break;
        case svc_damage:
            V_ParseDamage();
            break;
        case svc_spawnstatic:
            CL_ParseStatic();
            break;
        case svc_raineffect: {
            float org[3], size[3];
            read_coords(org);
            read_coords(size);
            // The directions travel as angles and are cut to whole numbers.
            const int x_dir = static_cast<int>(MSG_ReadAngle());
            const int y_dir = static_cast<int>(MSG_ReadAngle());
            const int color = MSG_ReadShort();
            const int count = MSG_ReadShort();
            if (msg_badread)
                bad_message();
            R_RainEffect(org, size, x_dir, y_dir, color, count);
            break;
        }
        case svc_spawnbaseline: {
            const int num = MSG_ReadShort();
            if (msg_badread)
                bad_message();
            CL_ParseBaseline(CL_EntityNum(num));
            break;
        }
        case svc_temp_entity:
            CL_ParseTEnt();
            break;
        case svc_setpause:
            cl.paused = MSG_ReadByte();
            if (cl.paused) {
                CDAudio_Pause();
                VID_HandlePause(1);
            } else {
                CDAudio_Resume();
                VID_HandlePause(0);
            }
            break;
        case svc_signonnum: {
            const int stage = MSG_ReadByte();
            if (msg_badread)
                bad_message();
            // Stages may only rise: at stage 1 another 1 is refused and 2 is accepted. A new
            // connection starts again from 0.
            if (stage <= cls.signon)
                Host_Error("Received signon %i when at %i", stage, cls.signon);
            cls.signon = stage;
            // The new stage has to be stored first, since the reply is chosen by cls.signon.
            CL_SignonReply();
            break;
        }
        case svc_centerprint:
            SCR_CenterPrint(MSG_ReadString());
            break;
        case svc_killedmonster:
            // The item has no data; each one adds 1 to a count that svc_updatestat can also set
            // outright.
            cl.stats[14]++;
            break;
        case svc_foundsecret:
            cl.stats[13]++;
            break;
        case svc_spawnstaticsound: {
            float org[3];
            read_coords(org);
            // The old protocol sends one byte here and the newer ones two, so cl_protocol must be
            // right before this item arrives.
            const int index = cl_protocol == PROTOCOL_OLD ? MSG_ReadByte() : MSG_ReadShort();
            const int volume = MSG_ReadByte();
            const int attenuation = MSG_ReadByte();
            if (msg_badread)
                bad_message();
            // An index outside the table names no sound.
            if (index >= 0 && index < CL_MAX_SOUNDS)
                S_StaticSound(cl.sound_precache[index], org, static_cast<float>(volume), static_cast<float>(attenuation));
            break;
        }
        case svc_intermission:
            CL_ParseIntermission();
            break;
        case svc_cdtrack:
            CL_ParseCDTrack();
            break;
        case svc_particle2:
            R_ParseParticleEffect2();
            break;
        case svc_midi_name:
            CL_ParseMidiName();
            break;
        case svc_updateclass: {
            Sbar_Changed();
            const int slot = read_slot("svc_updateclass");
            cl.scores[slot].playerclass = static_cast<float>(MSG_ReadByte());
            CL_NewTranslation(slot);
            break;
        }
        case svc_particle3:
            R_ParseParticleEffect3();
            break;
        case svc_particle4:
            R_ParseParticleEffect4();
            break;
        case svc_set_view_flags:
            // Only the named bits change: 0x05 switches bits 0 and 2 on and leaves the others
            // alone. The next case switches bits off in the same way.
            cl.viewent.drawflags |= MSG_ReadByte() & 0xFF;
            break;
        case svc_clear_view_flags:
            cl.viewent.drawflags &= ~(MSG_ReadByte() & 0xFF);
            break;
        case svc_start_effect:
            CL_ParseEffect();
            break;
        case svc_end_effect:
            CL_EndEffect();
            break;
        case svc_plaque:
            CL_ParsePlaque();
            break;
        case svc_particle_explosion: {
            float org[3];
            read_coords(org);
            const int color = MSG_ReadShort();
            const int radius = MSG_ReadShort();
            const int count = MSG_ReadShort();
            if (msg_badread)
                bad_message();
            R_ColoredParticleExplosion(org, color, radius, count);
            break;
        }
        case svc_set_view_tint:
            cl.viewent.colorshade = static_cast<byte>(MSG_ReadByte());
            break;
        case svc_reference:
            CL_ParseReference();
            break;
        case svc_clear_edicts:
            CL_ParseClearEdicts();
            break;
        case svc_update_inv:
            CL_ParseInventory();
            break;
        case svc_setangle_interpolate:
            CL_ParseSetAngleInterpolate();
            break;
        case svc_update_kingofhill:
            // Stored one lower than sent, so 0 becomes -1; server info, by contrast, stores its
            // number as read.
            sv_kingofhill = MSG_ReadShort() - 1;
            break;
        case svc_toggle_statbar:
            break;
        case svc_sound_update_pos: {
            const int s = MSG_ReadShort();
            float pos[3];
            read_coords(pos);
            if (msg_badread)
                bad_message();
            if (!sound_entity_ok(s))
                Host_Error("svc_sound_update_pos: ent = %i", s >> 3);
            S_UpdateSoundPos(s >> 3, s & 7, pos);
            break;
        }
        case svc_mod_name:
        case svc_skybox:
            // The string is of no use here, but it has to be read or its characters would be taken
            // for codes.
            MSG_ReadString();
            CON_Printf(0, "Ignoring server msg %d (%s)\n", cmd, svc_strings[cmd]);
            break;
        default:
            // The length of an unknown item cannot be known, so there is no way to skip it and go
            // on.
            Host_Error("%s: Illegible server message %d", "CL_ParseServerMessage", cmd);
        }
    }
}
