// The host console commands: levels and connections, the player's identity,
// chat, cheats, the server side of the signon, kicking and listing players,
// the demo loop, the model viewer and "create". Commands with source
// src_client come from a remote peer: their arguments are untrusted text.
#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "core/cmd.h"
#include "core/common.h"
#include "core/host_state.h"
#include "core/msg_io.h"
#include "core/print.h"
#include "core/seismfs.h"
#include "core/strlcat.h"
#include "core/strlcpy.h"
#include "core/sys.h"
#include "progs/pr_exec.h"
#include "progs/pr_strng.h"
#include "server/server.h"
#include "ui/sbar.h"

namespace {

// Handles console commands for both ends of a connection. A typed command that concerns a player
// is mostly forwarded to the server, where it runs again with source src_client and acts on
// host_client and sv_player. What the client side must do goes through sv_hooks, whose entries may
// be null. Changes for everybody are written to the reliable broadcast after a check for room, and
// prints to one client go through its own message. A joining client passes prespawn, spawn and
// begin in this order, tracked by signon_step; Host_InitCommands registers the handlers.
constexpr int PROGS_CRC_V112 = 26905;

bool FromClient()
{
    return cmd_source == src_client;
}

// A number read from an argument; any text is defined (NaN and infinities included).
double ArgNumber(const char* s)
{
    return std::strtod(s, nullptr);
}

// Text without a leading number gives 0, and larger values are held at the limits. The lower limit
// is -2147483647, so the result can be negated without overflow.
int ArgInt(const char* s)
{
    const long v = std::strtol(s, nullptr, 10);
    return v > 2147483647L ? 2147483647 : v < -2147483647L ? -2147483647 : static_cast<int>(v);
}

// Replies to the requester: the local console, or the client being served.
void Reply(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The formatted text is passed on as an argument of "%s", so percent signs in names or addresses
// are not read as formats again. Output beyond 1023 characters is cut.
void Reply(const char* fmt, ...)
{
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    x_vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    if (FromClient())
        SV_ClientPrintf(0, "%s", text);
    else
        CON_Printf(CON_NORMAL, "%s", text);
}

// Sends the current command on to the server through the client's hook. Without that hook there is
// nothing to send it through, and the user is told so.
void Forward()
{
    if (sv_hooks.forward)
        sv_hooks.forward();
    else
        CON_Printf(CON_NORMAL, "Can't \"%s\", not connected\n", Cmd_Argv(0));
}

// Without a client hook the answer is false, so a program with no client does not forward the
// identity commands.
bool ClientConnected()
{
    return sv_hooks.clientstate && sv_hooks.clientstate() == CONN_CONNECTED;
}

// Room in the reliable broadcast, which must never overflow (its overflow
// ends the program): an item that does not fit is dropped.
bool BroadcastRoom(int len, const char* what)
{
    // The length must cover the whole message, since a part of one would put the readers out of
    // step. An exact fit is accepted.
    if (sv.reliable_datagram.cursize + len <= sv.reliable_datagram.maxsize)
        return true;
    CON_Printf(CON_DEVELOPER, "%s: no room in the reliable broadcast, dropped\n", what);
    return false;
}

// A print into one client's reliable message, dropped when it would push the
// message past what the network takes, so that chat cannot get others dropped.
void TextTo(client_t* c, const char* text)
{
    // The tighter of two limits counts: what the connection can send and what the buffer can hold.
    int limit = SV_ReliableLimit(c->connection);
    if (limit > c->message.maxsize)
        limit = c->message.maxsize;
    // The 2 stands for the command byte and the string's closing zero: "hi\n" needs 5 bytes.
    if (c->message.cursize + 2 + static_cast<int>(std::strlen(text)) > limit) {
        CON_Printf(CON_DEVELOPER, "no room for a print to %s, dropped\n", c->name);
        return;
    }
    MSG_WriteByte(&c->message, svc_print);
    MSG_WriteString(&c->message, text);
}

// Player actions need a player the game has set up: the signon must be done.
bool InGame()
{
    // The flag is set by Host_Begin_f, the last step of the signon.
    if (host_client->spawned)
        return true;
    SV_ClientPrintf(0, "%s not valid -- not in the game yet\n", Cmd_Argv(0));
    return false;
}

// The index is sent to clients as the player number. The player's entity has this number plus one,
// as Host_Spawn_f shows.
int ClientSlot(const client_t* c)
{
    return static_cast<int>(c - svs.clients);
}

// The game's fields store bit masks as floats, so a mask must become an int before bit operations
// and a float again afterwards.
int FlagWord(float f)
{
    return COM_FloatToInt(f);
}

// The whole argument text, without the double quotes around it.
void ChatText(char* out, size_t size)
{
    const char* p = Cmd_Args();
    if (*p == '"') {
        x_strlcpy(out, p + 1, size);
        const size_t len = std::strlen(out);
        // Guards a text that is just one quote: nothing is left after it, and there is no last
        // character to remove.
        if (len)
            out[len - 1] = 0;
    } else {
        x_strlcpy(out, p, size);
    }
}

// Server information ----------------------------------------------------------------

void Host_Status_f()
{
    // With a server running here the console is answered directly; otherwise the question goes to
    // the server the client is connected to.
    if (!FromClient() && !sv.active) {
        Forward();
        return;
    }
    Reply("host:    %s\n", hostname.string);
    Reply("version: %4.2f\n", static_cast<double>(SV_VERSION));
    if (tcpipAvailable)
        Reply("tcp/ip:  %s\n", my_tcpip_address);
    Reply("map:     %s\n", sv.name);
    Reply("players: %i active (%i max)\n\n", net_activeconnections, svs.maxclients);
    for (int j = 0; j < svs.maxclients; j++) {
        const client_t* c = &svs.clients[j];
        if (!c->active || !c->connection)
            continue;
        // For 3725 seconds: 62 minutes, so 1 hour, then the remainders 5 seconds and 2 minutes,
        // printed as 1:02:05. The hours must be taken before the minutes are reduced.
        int seconds = COM_FloatToInt(net_time - c->connection->connecttime);
        int minutes = seconds / 60;
        int hours = 0;
        if (minutes) {
            hours = minutes / 60;
            seconds %= 60;
            if (hours)
                minutes %= 60;
        }
        // Numbers are printed from 1, the same numbering that "kick #" takes. A client without an
        // entity shows a score of 0.
        Reply("#%-2u %-16.16s  %3i  %2i:%02i:%02i\n", static_cast<unsigned>(j + 1), c->name,
              COM_FloatToInt(c->edict ? c->edict->v.frags : 0), hours, minutes, seconds);
        Reply("   %s\n", c->connection->address);
    }
}

void Host_Ping_f()
{
    if (!FromClient()) {
        Forward();
        return;
    }
    SV_ClientPrintf(0, "Client ping times:\n");
    for (int i = 0; i < svs.maxclients; i++) {
        const client_t* c = &svs.clients[i];
        if (!c->active)
            continue;
        double total = 0;
        for (float t : c->ping_times)
            total += t;
        // The factor divides by 16 and multiplies by 1000: sixteen times of 0.08 add up to 1.28
        // and print as 80.
        SV_ClientPrintf(0, "%4i %s\n", COM_FloatToInt(total * 62.5), c->name);
    }
}

void Host_Version_f()
{
    CON_Printf(CON_NORMAL, "Version %4.2f\n", static_cast<double>(SV_VERSION));
    // The time and date are those at which this source file was compiled.
    CON_Printf(CON_NORMAL, "Exe: %s %s\n", __TIME__, __DATE__);
}

// Cheats -------------------------------------------------------------------------------

// The common refusals of the cheats; true when the cheat may go on.
bool CheatAllowed(bool coop_allowed)
{
    // From the console the command is just passed on; the checks below apply to the copy that
    // arrives from a client.
    if (!FromClient()) {
        Forward();
        return false;
    }
    if (!InGame())
        return false;
    // From here on a refusal is silent: a skill above 2, deathmatch, or coop when the cheat does
    // not allow it.
    if (COM_FloatToInt(skill.value) > 2)
        return false;
    if (PR_GlobalFloat(GlobalVar::game_deathmatch) != 0)
        return false;
    return coop_allowed || PR_GlobalFloat(GlobalVar::game_coop) == 0;
}

void ToggleFlag(int bit, const char* on, const char* off)
{
    // The exclusive or flips this one bit and leaves the others alone, so the result also tells
    // which message to print.
    const int flags = FlagWord(sv_player->v.flags) ^ bit;
    sv_player->v.flags = static_cast<float>(flags);
    SV_ClientPrintf(0, "%s", (flags & bit) ? on : off);
}

void Host_God_f()
{
    if (CheatAllowed(false))
        ToggleFlag(FLAG_GODMODE, "godmode ON\n", "godmode OFF\n");
}

void Host_Notarget_f()
{
    if (CheatAllowed(true))
        ToggleFlag(FLAG_NOTARGET, "notarget ON\n", "notarget OFF\n");
}

void Host_Noclip_f()
{
    if (!CheatAllowed(false))
        return;
    if (COM_FloatToInt(sv_player->v.movetype) != MOVETYPE_NOCLIP) {
        sv_player->v.movetype = MOVETYPE_NOCLIP;
        SV_ClientPrintf(0, "noclip ON\n");
    } else {
        // The earlier movement type is not remembered: leaving noclip gives MOVETYPE_WALK whatever
        // was set before.
        sv_player->v.movetype = MOVETYPE_WALK;
        SV_ClientPrintf(0, "noclip OFF\n");
    }
}

void Host_Give_f()
{
    if (!CheatAllowed(true))
        return;
    const char t = Cmd_Argv(1)[0];
    // The digits 2 to 9 map to bits 0 to 7, so "give 5" adds the value 8 to the items the player
    // already has.
    if (t >= '2' && t <= '9')
        sv_player->v.items = static_cast<float>(FlagWord(sv_player->v.items) | (1 << (t - '2')));
    else if (t == 'h')
        sv_player->v.health = static_cast<float>(ArgInt(Cmd_Argv(2)));
}

// "create": spawns an entity by its spawn function, in front of the view.
void Host_Create_f()
{
    if (!sv.active) {
        CON_Printf(CON_NORMAL, "server is not active!\n");
        return;
    }
    // Needs a server with a single player slot and a skill of at most 2, whoever issues the
    // command.
    if (svs.maxclients != 1 || COM_FloatToInt(skill.value) > 2) {
        CON_Printf(CON_NORMAL, "can't cheat anymore!\n");
        return;
    }
    if (Cmd_Argc() < 2) {
        CON_Printf(CON_NORMAL, "create <seism-ed spawn function>\n");
        return;
    }
    const char* want = Cmd_Argv(1);
    function_t* func = ED_FindFunctioni(want);
    if (!func) {
        // No function by that name, so the text is tried as a prefix, ignoring case. One match is
        // used at once; several are listed and the command line is completed as far as they agree.
        const size_t wantlen = std::strlen(want);
        function_t* last = nullptr;
        int matches = 0;
        size_t common = 0;
        for (int i = 0; i < progs->functions_count; i++) {
            function_t* f = &pr_functions[i];
            const char* name = PR_GetString(f->name);
            if (strncasecmp(name, want, wantlen))
                continue;
            if (last) {
                // The first match is printed when a second turns up, so a single match produces no
                // list.
                if (matches == 1)
                    CON_Printf(CON_NORMAL, "   %s\n", PR_GetString(last->name));
                CON_Printf(CON_NORMAL, "   %s\n", name);
                const char* prev = PR_GetString(last->name);
                size_t n = 0;
                while (prev[n] && name[n] && std::tolower(static_cast<unsigned char>(prev[n])) ==
                                                 std::tolower(static_cast<unsigned char>(name[n])))
                    n++;
                // The smallest agreement between neighbours is what all matches share:
                // "monster_imp" and "monster_golem" agree in 8 characters, "monster_golem" and
                // "monk" in 3, which leaves 3.
                common = matches == 1 ? n : std::min(common, n);
            }
            last = f;
            matches++;
        }
        if (!matches) {
            CON_Printf(CON_NORMAL, "Could not find spawn function\n");
            return;
        }
        if (matches > 1) {
            char line[256];
            x_snprintf(line, sizeof(line), ">create %s", PR_GetString(last->name));
            // ">create " has 8 characters, so the line is cut right behind the shared part. A
            // shared part beyond the buffer needs no cut, as the print has already ended the line.
            if (8 + common < sizeof(line))
                line[8 + common] = 0;
            if (sv_hooks.editline)
                sv_hooks.editline(line);
            return;
        }
        func = last;
    }

    CON_Printf(CON_NORMAL, "Executing %s...\n", PR_GetString(func->name));
    edict_t* ent = ED_Alloc();
    ent->v.classname = func->name;
    // Without the view hook both vectors stay zero and the entity appears at the map's origin.
    vec3_t origin = {0, 0, 0}, forward = {0, 0, 0};
    if (sv_hooks.vieworigin)
        sv_hooks.vieworigin(origin, forward);
    for (int i = 0; i < 3; i++) {
        // 80 units ahead of the view, with a provisional box that reaches 16 units to each side.
        ent->v.origin[i] = origin[i] + 80 * forward[i];
        ent->v.abs_mins[i] = ent->v.origin[i] - 16;
        ent->v.abs_maxs[i] = ent->v.origin[i] + 16;
    }
    // The spawn function works on the entity named here, so this has to be set before the program
    // runs.
    PR_GlobalInt(GlobalVar::this_ent) = EDICT_TO_PROG(ent);
    // Precaching stays allowed only for this call, even when it ends in an error.
    struct PrecacheScope {
        PrecacheScope() { ignore_precache = 1; }
        ~PrecacheScope() { ignore_precache = 0; }
    } scope;
    // The interpreter takes a function's number, which is its index in pr_functions.
    PR_ExecuteProgram(static_cast<int>(func - pr_functions));
}

// Levels and connections ----------------------------------------------------------------

void Host_Changelevel_f()
{
    if (Cmd_Argc() < 2) {
        CON_Printf(CON_NORMAL, "changelevel <levelname> : continue game on a new level\n");
        return;
    }
    // A demo being played rules out the change as well, even if a server is active.
    if (!sv.active || (sv_hooks.demoplaying && sv_hooks.demoplaying())) {
        CON_Printf(CON_NORMAL, "Only the server may changelevel\n");
        return;
    }
    char level[64], spot[64];
    // Both names are copied out of the command's arguments before the server is started again, so
    // they do not depend on what happens to the arguments meanwhile.
    x_strlcpy(level, Cmd_Argv(1), sizeof(level));
    if (Cmd_Argc() > 2)
        x_strlcpy(spot, Cmd_Argv(2), sizeof(spot));
    // The players' parameters must be saved while the old level still exists; SpawnPlayer hands
    // them to the game when the players enter the new one.
    SV_SaveSpawnparms();
    SV_SpawnServer(level, Cmd_Argc() > 2 ? spot : nullptr);
}

void Host_Reconnect_f()
{
    if (sv_hooks.reconnect)
        sv_hooks.reconnect();
}

// The address is copied and cut to 63 characters, then the connection is opened and its signon
// started by the reconnect hook.
void Host_Connect_f()
{
    char name[64];
    x_strlcpy(name, Cmd_Argv(1), sizeof(name));
    if (sv_hooks.connect)
        sv_hooks.connect(name);
    Host_Reconnect_f();
}

// Player identity ---------------------------------------------------------------------

void Host_Name_f()
{
    if (Cmd_Argc() == 1) {
        CON_Printf(CON_NORMAL, "\"name\" is \"%s\"\n", Cvar_VariableString("_cl_name"));
        return;
    }
    char newname[16];
    // Several words without quotes count as one name, taken from the whole argument text. The
    // buffer limits it to 15 characters.
    x_strlcpy(newname, Cmd_Argc() == 2 ? Cmd_Argv(1) : Cmd_Args(), sizeof(newname));
    // Braces and quotes would break the saves' entity blocks and the clients'
    // commands; control bytes have no business in a name.
    for (char* p = newname; *p; p++) {
        // Read as unsigned, so that characters above 127 are not taken for control bytes. The name
        // ends at the first bad character: "ab{cd" becomes "ab".
        const unsigned char ch = static_cast<unsigned char>(*p);
        if (ch == '{' || ch == '}' || ch == '"' || ch < 32) {
            *p = 0;
            CON_Printf(CON_NORMAL, "Illegal char in name removed!\n");
            break;
        }
    }

    if (!FromClient()) {
        // An unchanged name is not stored or sent again.
        if (!std::strcmp(Cvar_VariableString("_cl_name"), newname))
            return;
        Cvar_Set("_cl_name", newname);
        if (ClientConnected())
            Forward();
        return;
    }

    client_t* c = host_client;
    // A first name is not logged as a renaming: an empty name and "unconnected" both mean that the
    // client had none yet.
    if (c->name[0] && std::strcmp(c->name, "unconnected") && std::strcmp(c->name, newname))
        CON_Printf(CON_NORMAL, "%s renamed to %s\n", c->name, newname);
    x_strlcpy(c->name, newname, sizeof(c->name));
    sv_player->v.netname = PR_SetEngineString(c->name);
    // The server keeps the new name even when there is no room to announce it. The 3 covers the
    // command, the slot and the string's closing zero.
    if (!BroadcastRoom(3 + static_cast<int>(std::strlen(c->name)), "name"))
        return;
    MSG_WriteByte(&sv.reliable_datagram, svc_updatename);
    MSG_WriteByte(&sv.reliable_datagram, ClientSlot(c));
    MSG_WriteString(&sv.reliable_datagram, c->name);
}

void Host_Class_f()
{
    if (Cmd_Argc() == 1) {
        const int cls = COM_FloatToInt(Cvar_VariableValue("_cl_playerclass"));
        if (cls == 0)
            return;
        CON_Printf(CON_NORMAL, "\"playerclass\" is %d (\"%s\")\n", cls,
                   cls >= 1 && cls <= 5 ? ClassNames[cls - 1] : "unknown");
        return;
    }
    float newclass = static_cast<float>(ArgNumber(Cmd_Argc() == 2 ? Cmd_Argv(1) : Cmd_Args()));
    // Every client indexes five-entry tables with the class it is sent.
    if (!(newclass >= 0 && newclass < 6)) {
        Reply("playerclass must be 0 to 5\n");
        return;
    }
    // Drops the fraction: 4.7 becomes 4. The test above lets values up to just below 6 through, so
    // the result is at most 5.
    newclass = static_cast<float>(static_cast<int>(newclass));
    if (newclass == 5 && !(gameflags & 0x40)) {
        Reply("That class is only available in the mission pack.\n");
        return;
    }

    if (!FromClient()) {
        Cvar_SetValue("_cl_playerclass", newclass);
        // The global is touched only when a program is loaded and its checksum is the expected
        // one. The null test must stay first, since the checksum is read through the same pointer.
        if (progs && !old_progdefs && progs->crc == PROGS_CRC_V112)
            PR_GlobalFloat(GlobalVar::game_playerclass) = newclass;
        if (ClientConnected())
            Forward();
        return;
    }

    client_t* c = host_client;
    // A class once chosen is kept, and so is that of a loaded game: a client of class 2 who asks
    // for 4 stays 2. The entity's class counts first, the client's own when the entity has none.
    if (sv.loadgame || c->playerclass != 0)
        newclass = sv_player->v.player_class != 0 ? sv_player->v.player_class : c->playerclass;
    c->playerclass = newclass;
    sv_player->v.player_class = newclass;
    PR_GlobalInt(GlobalVar::this_ent) = EDICT_TO_PROG(sv_player);
    // Run after the entity has its class, so that the game's handler sees the new value. It also
    // runs when the request was overruled.
    PR_ExecuteProgram(PR_GlobalInt(GlobalVar::class_change));
    if (!BroadcastRoom(3, "playerclass"))
        return;
    MSG_WriteByte(&sv.reliable_datagram, svc_updateclass);
    MSG_WriteByte(&sv.reliable_datagram, ClientSlot(c));
    MSG_WriteByte(&sv.reliable_datagram, COM_FloatToInt(c->playerclass) & 0xFF);
}

void Host_Color_f()
{
    if (Cmd_Argc() == 1) {
        const int color = COM_FloatToInt(Cvar_VariableValue("_cl_color"));
        CON_Printf(CON_NORMAL, "\"color\" is \"%i %i\"\n", color / 16, color % 16);
        CON_Printf(CON_NORMAL, "color <0-10> [0-10]\n");
        return;
    }
    // The mask keeps any number in 0..15, even a negative one, and 14 and 15 then become 13. So 16
    // gives 0, and -1 gives 15 and then 13.
    int top = ArgInt(Cmd_Argv(1)) & 15;
    int bottom = Cmd_Argc() == 2 ? top : ArgInt(Cmd_Argv(2)) & 15;
    if (top > 13)
        top = 13;
    if (bottom > 13)
        bottom = 13;
    // Top colour in the high four bits, bottom colour in the low: 4 and 11 give 75. The printout
    // above splits the value the same way.
    const int playercolor = top * 16 + bottom;

    if (!FromClient()) {
        Cvar_SetValue("_cl_color", static_cast<float>(playercolor));
        if (ClientConnected())
            Forward();
        return;
    }
    host_client->colors = playercolor;
    // The team follows the bottom colour, counted from 1; SpawnPlayer uses the same rule for a new
    // entity.
    sv_player->v.team = static_cast<float>(bottom + 1);
    if (!BroadcastRoom(3, "color"))
        return;
    MSG_WriteByte(&sv.reliable_datagram, svc_updatecolors);
    MSG_WriteByte(&sv.reliable_datagram, ClientSlot(host_client));
    MSG_WriteByte(&sv.reliable_datagram, playercolor);
}

// Chat ----------------------------------------------------------------------------------

// The message of a chat line in its 64-byte buffer: when it was cut, it
// still ends in a line end.
void ChatMessage(char* text, size_t size, const char* prefix, const char* body)
{
    x_strlcpy(text, prefix, size);
    // The calls return the length they would have needed, so a result below size means that
    // nothing was lost. The line end is tried only when the body fitted.
    const bool whole = x_strlcat(text, body, size) < size && x_strlcat(text, "\n", size) < size;
    if (!whole) {
        // The indexes fit the callers' 64-byte buffers. Prefix and body of 62 characters leave
        // room for the line end; with 63 the last character gives way to it.
        text[62] = '\n';
        text[63] = 0;
    }
}

void Say(bool team)
{
    // The console of a dedicated server speaks under the host's name. On a server with a local
    // player the text is forwarded and comes back as that player's chat.
    const bool fromserver = !FromClient() && isDedicated;
    if (!FromClient() && !isDedicated) {
        Forward();
        return;
    }
    if (Cmd_Argc() < 2)
        return;
    char body[1024];
    ChatText(body, sizeof(body));
    char prefix[64];
    // The leading byte 1 marks the line as chat for the receiving client; the log at the end of
    // the function skips it.
    if (fromserver)
        x_snprintf(prefix, sizeof(prefix), "%c<%s> ", 1, hostname.string);
    else
        x_snprintf(prefix, sizeof(prefix), "%c%s: ", 1, host_client->name);
    char text[64];
    ChatMessage(text, sizeof(text), prefix, body);

    // Team chat needs teamplay and a player as sender; otherwise the line goes to everybody. The
    // console has no player, so sv_player is not read for it.
    const bool toteam = team && !fromserver && COM_FloatToInt(teamplay.value) != 0;
    const float sender_team = toteam ? sv_player->v.team : 0;
    for (int i = 0; i < svs.maxclients; i++) {
        client_t* c = &svs.clients[i];
        // Clients still in their signon get no chat: Host_Spawn_f clears their message anyway.
        if (!c->active || !c->spawned)
            continue;
        if (toteam && c->edict->v.team != sender_team)
            continue;
        TextTo(c, text);
    }
    CON_Printf(CON_TERMLOG, "%s", &text[1]);
}

void Host_Say_f()
{
    Say(false);
}

void Host_Say_Team_f()
{
    Say(true);
}

void Host_Tell_f()
{
    if (!FromClient()) {
        Forward();
        return;
    }
    if (Cmd_Argc() < 3)
        return;
    char body[1024];
    ChatText(body, sizeof(body));
    char prefix[64];
    x_snprintf(prefix, sizeof(prefix), "%s: ", host_client->name);
    char text[64];
    ChatMessage(text, sizeof(text), prefix, body);
    for (int i = 0; i < svs.maxclients; i++) {
        client_t* c = &svs.clients[i];
        // Names are compared without regard to case. If two players share a name, the one in the
        // lower slot gets the message; if nobody has it, the sender gets no reply.
        if (!c->active || !c->spawned || strcasecmp(c->name, Cmd_Argv(1)))
            continue;
        TextTo(c, text);
        break;
    }
}

// Player actions ------------------------------------------------------------------------

void Host_Kill_f()
{
    if (!FromClient()) {
        Forward();
        return;
    }
    if (!InGame())
        return;
    // Both conditions must hold: a player at zero health who is not yet marked as dead may still
    // use the command.
    if (sv_player->v.health <= 0 && sv_player->v.dead_flag != 0) {
        SV_ClientPrintf(0, "Can't suicide -- already dead!\n");
        return;
    }
    // The program reads the time and the acting entity from its globals, so both are refreshed
    // before the call.
    PR_GlobalFloat(GlobalVar::time) = static_cast<float>(sv.time);
    PR_GlobalInt(GlobalVar::this_ent) = EDICT_TO_PROG(sv_player);
    PR_ExecuteProgram(PR_GlobalInt(GlobalVar::client_kill));
}

void Host_Pause_f()
{
    if (!FromClient()) {
        Forward();
        return;
    }
    if (!InGame())
        return;
    if (pausable.value == 0) {
        SV_ClientPrintf(0, "Pause not allowed.\n");
        return;
    }
    // Room is checked before the state is switched. If the message cannot be sent, the pause does
    // not change, so the server and its clients keep the same state.
    if (!BroadcastRoom(2, "pause"))
        return;
    sv.paused = !sv.paused;
    char text[64];
    x_snprintf(text, sizeof(text), sv.paused ? "%s paused the game\n" : "%s unpaused the game\n",
               PR_GetString(sv_player->v.netname));
    // The text goes to each client separately and may be dropped for one whose message is full;
    // the state itself travels in the broadcast below.
    for (int i = 0; i < svs.maxclients; i++) {
        client_t* c = &svs.clients[i];
        if (c->active && c->spawned)
            TextTo(c, text);
    }
    MSG_WriteByte(&sv.reliable_datagram, svc_setpause);
    MSG_WriteByte(&sv.reliable_datagram, sv.paused);
}

// The server side of the signon ---------------------------------------------------------
// Each step is taken once and in order: connected, prespawned, spawned, begun.

void Host_PreSpawn_f()
{
    if (!FromClient()) {
        CON_Printf(CON_NORMAL, "prespawn is not valid from the console\n");
        return;
    }
    if (host_client->spawned) {
        CON_Printf(CON_NORMAL, "prespawn not valid -- already spawned\n");
        return;
    }
    // A second prespawn would append the signon data again and could overfill the message, so the
    // step is accepted once.
    if (host_client->signon_step != sv_signon_connected) {
        SV_ClientPrintf(0, "prespawn not valid -- already prespawned\n");
        return;
    }
    SV_AppendSignon(host_client);
    // Tells the client that this stage is complete; number 2 stands for the prespawn and 3, in
    // Host_Spawn_f, for the spawn.
    MSG_WriteByte(&host_client->message, svc_signonnum);
    MSG_WriteByte(&host_client->message, 2);
    host_client->signon_pending = 1;
    host_client->signon_step = sv_signon_prespawned;
}

// A new player entity: cleared, given its client's identity and spawn
// parameters, and set up by the game.
void SpawnPlayer(client_t* c, edict_t* ent)
{
    // The field count is in words of 4 bytes. The whole entity is wiped, so identity and class
    // have to be written after this.
    std::memset(&ent->v, 0, 4 * static_cast<size_t>(progs->entity_fields));
    ent->v.team = static_cast<float>(c->colors % 16 + 1);
    ent->v.netname = PR_SetEngineString(c->name);
    ent->v.player_class = c->playerclass;
    // The sixteen parameters are neighbouring globals, reached as an array from the first one.
    float* parms = &PR_GlobalFloat(GlobalVar::spawn_parm1);
    for (int i = 0; i < 16; i++)
        parms[i] = c->spawn_parms[i];
    PR_GlobalFloat(GlobalVar::time) = static_cast<float>(sv.time);
    PR_GlobalInt(GlobalVar::this_ent) = EDICT_TO_PROG(ent);
    // The game sees the player connect before it places the player in the level; both calls rely
    // on the globals set above.
    PR_ExecuteProgram(PR_GlobalInt(GlobalVar::client_connect));
    // True for a client who connected during this level: 10 seconds ago with the level 20 seconds
    // old is logged, 300 seconds ago is not, as that player came along from an earlier level.
    if (Sys_DoubleTime() - c->connection->connecttime <= sv.time)
        CON_Printf(CON_TERMLOG, "%s entered the game\n", c->name);
    PR_ExecuteProgram(PR_GlobalInt(GlobalVar::client_spawn));
}

void Host_Spawn_f()
{
    if (!FromClient()) {
        CON_Printf(CON_NORMAL, "spawn is not valid from the console\n");
        return;
    }
    client_t* c = host_client;
    if (c->spawned) {
        CON_Printf(CON_NORMAL, "Spawn not valid -- already spawned\n");
        return;
    }
    if (c->signon_step != sv_signon_prespawned) {
        SV_ClientPrintf(0, c->signon_step == sv_signon_connected ? "spawn not valid -- not prespawned\n"
                                                                 : "spawn not valid -- already spawned\n");
        return;
    }
    // Whatever was still waiting is discarded, since the complete state of the game follows.
    SZ_Clear(&c->message);
    sv.paused = 0;

    edict_t* ent = c->edict;
    // A player from a saved game keeps the restored entity: wiping it here would lose the loaded
    // state. In deathmatch a restored entity is replaced, unless the server is loading a game.
    if (!sv.loadgame && !(ent->v.restored != 0 && deathmatch.value == 0))
        SpawnPlayer(c, ent);

    sizebuf_t* msg = &c->message;
    MSG_WriteByte(msg, svc_time);
    MSG_WriteFloat(msg, static_cast<float>(sv.time));
    // Each slot is sent, used or not, so that the client overwrites anything it kept from an
    // earlier level.
    for (int i = 0; i < svs.maxclients; i++) {
        const client_t* other = &svs.clients[i];
        MSG_WriteByte(msg, svc_updatename);
        MSG_WriteByte(msg, i);
        MSG_WriteString(msg, other->name);
        MSG_WriteByte(msg, svc_updateclass);
        MSG_WriteByte(msg, i);
        MSG_WriteByte(msg, COM_FloatToInt(other->playerclass) & 0xFF);
        MSG_WriteByte(msg, svc_updatefrags);
        MSG_WriteByte(msg, i);
        MSG_WriteShort(msg, other->sent_frags);
        MSG_WriteByte(msg, svc_updatecolors);
        MSG_WriteByte(msg, i);
        MSG_WriteByte(msg, other->colors);
    }
    for (int i = 0; i < MAX_SV_LIGHTSTYLES; i++) {
        MSG_WriteByte(msg, svc_lightstyle);
        MSG_WriteByte(msg, i);
        MSG_WriteString(msg, sv.lightstyles[i]);
    }
    // The number of each statistic in the client's table, paired with the program global that
    // holds its value.
    const std::pair<int, GlobalVar> stats[] = {{11, GlobalVar::level_stat11},
                                               {12, GlobalVar::level_stat12},
                                               {13, GlobalVar::found_secrets},
                                               {14, GlobalVar::killed_monsters}};
    for (const auto& [stat, global] : stats) {
        MSG_WriteByte(msg, svc_updatestat);
        MSG_WriteByte(msg, stat);
        MSG_WriteLong(msg, COM_FloatToInt(PR_GlobalFloat(global)));
    }
    SV_UpdateEffects(msg);

    // Entity 0 is the world, so the player of slot 0 is entity 1.
    const edict_t* self = EDICT_NUM(ClientSlot(c) + 1);
    MSG_WriteByte(msg, svc_setangle);
    MSG_WriteAngle(msg, self->v.angles[0]);
    MSG_WriteAngle(msg, self->v.angles[1]);
    // The third angle is the roll. It is sent as zero, so that a tilt stored in the entity, such
    // as that of a dead player, does not reach the view.
    MSG_WriteAngle(msg, 0);
    SV_WriteClientdataToMessage(c, sv_player, msg);
    MSG_WriteByte(msg, svc_signonnum);
    MSG_WriteByte(msg, 3);
    c->signon_pending = 1;
    // From now on a second spawn is refused and begin is accepted.
    c->signon_step = sv_signon_spawned;
}

void Host_Begin_f()
{
    if (!FromClient()) {
        CON_Printf(CON_NORMAL, "begin is not valid from the console\n");
        return;
    }
    if (host_client->signon_step != sv_signon_spawned) {
        SV_ClientPrintf(0, host_client->signon_step == sv_signon_begun ? "begin not valid -- already begun\n"
                                                                       : "begin not valid -- not spawned\n");
        return;
    }
    // This opens the player commands that ask InGame and makes the client a receiver of chat.
    host_client->spawned = 1;
    host_client->signon_step = sv_signon_begun;
}

// Kicking ---------------------------------------------------------------------------------

void Host_Kick_f()
{
    // Without a server here the kick is forwarded. Remote players may kick too, except in
    // deathmatch, where the request is ignored without a reply.
    if (!FromClient() && !sv.active) {
        Forward();
        return;
    }
    if (FromClient() && PR_GlobalFloat(GlobalVar::game_deathmatch) != 0)
        return;

    // Kept because the print and the drop below act on host_client, which is pointed at the target
    // meanwhile and must be restored.
    client_t* const kicker = host_client;
    const bool bynumber = Cmd_Argc() > 2 && !std::strcmp(Cmd_Argv(1), "#");
    client_t* target = nullptr;
    if (bynumber) {
        // Numbers start at 1, as in the status list: "kick # 3" means slot 2. Text that is no
        // number gives -1 and is refused.
        const int slot = COM_FloatToInt(ArgNumber(Cmd_Argv(2)) - 1);
        if (slot < 0 || slot >= svs.maxclients || !svs.clients[slot].active)
            return;
        target = &svs.clients[slot];
    } else {
        for (int i = 0; i < svs.maxclients; i++) {
            if (svs.clients[i].active && !strcasecmp(svs.clients[i].name, Cmd_Argv(1))) {
                target = &svs.clients[i];
                break;
            }
        }
        if (!target)
            return;
    }

    const char* who;
    if (isDedicated)
        who = "Console";
    else if (!FromClient())
        who = Cvar_VariableString("_cl_name");
    else
        who = kicker->name;
    // A client cannot kick itself; the console's kicks are not held to this.
    if (FromClient() && target == kicker)
        return;
    char kickername[32];
    x_strlcpy(kickername, who, sizeof(kickername));

    const char* reason = nullptr;
    if (Cmd_Argc() > 2) {
        // Leaves the text behind the first word, which is the name or the "#". In the second form
        // the number is skipped as well, so "# 3 too loud" gives the reason "too loud".
        const char* p = COM_Parse(Cmd_Args());
        if (p && bynumber) {
            if (*p)
                p++;  // the blank after "#"
            while (*p == ' ')
                p++;
            // past the slot number, never past the end of the text
            for (size_t n = std::strlen(Cmd_Argv(2)); n && *p; n--)
                p++;
        }
        if (p) {
            while (*p == ' ')
                p++;
            // A text of nothing but blanks counts as no reason.
            if (*p)
                reason = p;
        }
    }

    host_client = target;
    if (reason)
        SV_ClientPrintf(0, "Kicked by %s: %s\n", kickername, reason);
    else
        SV_ClientPrintf(0, "Kicked by %s\n", kickername);
    SV_DropClient(0);
    host_client = kicker;
}

// The demo loop -----------------------------------------------------------------------------

void Host_Startdemos_f()
{
    if (isDedicated)
        return;
    // The argument count includes the command's own name. Names beyond the eighth are left out, as
    // the hook is told the reduced count.
    int count = Cmd_Argc() - 1;
    if (count > 8) {
        CON_Printf(CON_NORMAL, "Max %i demos in demoloop\n", 8);
        count = 8;
    }
    CON_Printf(CON_NORMAL, "%i demo(s) in loop\n", count);
    if (sv_hooks.startdemos)
        sv_hooks.startdemos(count);
}

void Host_Demos_f()
{
    if (!isDedicated && sv_hooks.demos)
        sv_hooks.demos();
}

void Host_Stopdemo_f()
{
    if (!isDedicated && sv_hooks.stopdemo)
        sv_hooks.stopdemo();
}

// The model viewer ------------------------------------------------------------------------------

edict_t* FindViewthing()
{
    // The test of the entity array lets this run before any server was started. The complaint is
    // printed here, so callers just return on NULL.
    for (int i = 0; sv.edicts && i < sv.num_edicts; i++) {
        edict_t* e = EDICT_NUM(i);
        if (!std::strcmp(PR_GetString(e->v.classname), "viewthing"))
            return e;
    }
    CON_Printf(CON_NORMAL, "No viewthing on map\n");
    return nullptr;
}

// The client's model at the viewthing's model index; NULL when there is none.
model_t* ViewModel(const edict_t* e)
{
    // The hook gives the address of the client's table entry, so there are two things to test: the
    // entry may not exist, or it may be empty.
    model_t** slot = sv_hooks.clientmodel ? sv_hooks.clientmodel(COM_FloatToInt(e->v.modelindex)) : nullptr;
    return slot ? *slot : nullptr;
}

void Host_Viewmodel_f()
{
    edict_t* e = FindViewthing();
    if (!e)
        return;
    model_t* m = Mod_ForName(Cmd_Argv(1), 0);
    if (!m) {
        CON_Printf(CON_NORMAL, "Can't load %s\n", Cmd_Argv(1));
        return;
    }
    // Reset because the current frame number may lie beyond the end of the new model.
    e->v.frame = 0;
    // The model is swapped in the client's table and the entity keeps its model index, so anything
    // else with that index shows the new model too.
    model_t** slot = sv_hooks.clientmodel ? sv_hooks.clientmodel(COM_FloatToInt(e->v.modelindex)) : nullptr;
    if (slot)
        *slot = m;
}

void Host_Viewframe_f()
{
    edict_t* e = FindViewthing();
    if (!e)
        return;
    const model_t* m = ViewModel(e);
    if (!m)
        return;
    int n = ArgInt(Cmd_Argv(1));
    // A number past the end selects the last frame.
    if (n >= m->numframes)
        n = m->numframes - 1;
    e->v.frame = static_cast<float>(n);
}

void PrintFrame(model_t* m, int frame)
{
    // The extra data is read as an aliasheader_t, which holds for type 2 models; the others print
    // nothing.
    if (m->type != 2 || frame < 0 || frame >= m->numframes)
        return;
    const auto* hdr = static_cast<const aliasheader_t*>(Mod_Extradata(m));
    if (hdr)
        CON_Printf(CON_NORMAL, "frame %i: %s\n", frame, hdr->frames[frame].name);
}

void Host_Viewnext_f()
{
    edict_t* e = FindViewthing();
    if (!e)
        return;
    model_t* m = ViewModel(e);
    if (!m)
        return;
    int frame = COM_FloatToInt(e->v.frame) + 1;
    // Stepping stops at the last frame and does not wrap around; Host_Viewprev_f stops at the
    // first in the same way.
    if (frame > m->numframes - 1)
        frame = m->numframes - 1;
    e->v.frame = static_cast<float>(frame);
    PrintFrame(m, frame);
}

void Host_Viewprev_f()
{
    edict_t* e = FindViewthing();
    if (!e)
        return;
    model_t* m = ViewModel(e);
    if (!m)
        return;
    int frame = COM_FloatToInt(e->v.frame) - 1;
    if (frame < 0)
        frame = 0;
    e->v.frame = static_cast<float>(frame);
    PrintFrame(m, frame);
}

} // namespace

void Host_Map_f()
{
    if (Cmd_Argc() < 2) {
        CON_Printf(CON_NORMAL, "map <levelname>: start a new server\n");
        // Without a client hook the program counts as dedicated, and the answer comes from the
        // server's own state.
        const int state = sv_hooks.clientstate ? sv_hooks.clientstate() : CONN_DEDICATED;
        if (state == CONN_DEDICATED) {
            if (sv.active)
                CON_Printf(CON_NORMAL, "Currently on: %s\n", sv.name);
            else
                CON_Printf(CON_NORMAL, "Server not active\n");
        } else if (state == CONN_CONNECTED && sv_hooks.printclientlevel) {
            sv_hooks.printclientlevel();
        }
        return;
    }
    // A remote client may ask for the usage text but cannot start a map.
    if (cmd_source == src_client)
        return;

    if (sv_hooks.mapbegins)
        sv_hooks.mapbegins();
    // The running server is shut down before the new one starts; the hooks around it let the
    // client prepare and show its loading screen first.
    Host_ShutdownServer(0);
    if (sv_hooks.loadingplaque)
        sv_hooks.loadingplaque();

    // A new game starts with no flags carried over. Host_Changelevel_f leaves them as they are,
    // because there the game continues.
    svs.serverflags = 0;
    char name[64];
    x_strlcpy(name, Cmd_Argv(1), sizeof(name));
    SV_SpawnServer(name, nullptr);

    // The start may have failed, so the client is told to go on only when a server is really
    // active.
    if (sv.active && sv_hooks.clientstate && sv_hooks.clientstate() != CONN_DEDICATED && sv_hooks.maploaded)
        sv_hooks.maploaded();
}

void Host_Quit_f()
{
    // A menu that takes over the request, for instance to ask for confirmation, ends the command
    // here.
    if (sv_hooks.quitmenu && sv_hooks.quitmenu())
        return;
    // The local client leaves first, while the server it may be connected to still runs; then the
    // server is shut down and the program ends.
    if (sv_hooks.disconnectclient)
        sv_hooks.disconnectclient();
    Host_ShutdownServer(0);
    if (sv_hooks.quit)
        sv_hooks.quit();
}

// Registration makes no difference between console and remote use, so a handler that is meant for
// one of them has to test cmd_source itself.
void Host_InitCommands()
{
    Cmd_AddCommand("status", Host_Status_f);
    Cmd_AddCommand("quit", Host_Quit_f);
    Cmd_AddCommand("god", Host_God_f);
    Cmd_AddCommand("notarget", Host_Notarget_f);
    Cmd_AddCommand("map", Host_Map_f);
    Host_InitSaveCommands();  // restart, changelevel2, load, save, deletesave
    Cmd_AddCommand("changelevel", Host_Changelevel_f);
    Cmd_AddCommand("connect", Host_Connect_f);
    Cmd_AddCommand("reconnect", Host_Reconnect_f);
    Cmd_AddCommand("name", Host_Name_f);
    Cmd_AddCommand("playerclass", Host_Class_f);
    Cmd_AddCommand("noclip", Host_Noclip_f);
    Cmd_AddCommand("version", Host_Version_f);
    Cmd_AddCommand("say", Host_Say_f);
    Cmd_AddCommand("say_team", Host_Say_Team_f);
    Cmd_AddCommand("tell", Host_Tell_f);
    Cmd_AddCommand("color", Host_Color_f);
    Cmd_AddCommand("kill", Host_Kill_f);
    Cmd_AddCommand("pause", Host_Pause_f);
    Cmd_AddCommand("spawn", Host_Spawn_f);
    Cmd_AddCommand("begin", Host_Begin_f);
    Cmd_AddCommand("prespawn", Host_PreSpawn_f);
    Cmd_AddCommand("kick", Host_Kick_f);
    Cmd_AddCommand("ping", Host_Ping_f);
    Cmd_AddCommand("give", Host_Give_f);
    Cmd_AddCommand("startdemos", Host_Startdemos_f);
    Cmd_AddCommand("demos", Host_Demos_f);
    Cmd_AddCommand("stopdemo", Host_Stopdemo_f);
    Cmd_AddCommand("viewmodel", Host_Viewmodel_f);
    Cmd_AddCommand("viewframe", Host_Viewframe_f);
    Cmd_AddCommand("viewnext", Host_Viewnext_f);
    Cmd_AddCommand("viewprev", Host_Viewprev_f);
    Cmd_AddCommand("create", Host_Create_f);
}
