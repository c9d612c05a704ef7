/*
 * Drives the engine from start-up to shutdown. Host_Init brings the subsystems up in dependency
 * order and puts a mark in the hunk; Host_ClearMemory later frees down to that mark between
 * levels. After that each Host_Frame call adds to the clock, and once a frame is due it handles
 * input and queued commands, steps the local server and client in one or more slices, then updates
 * screen and sound. Errors thrown inside a frame are caught in _Host_Frame and turned into a
 * stopped server and a disconnected client or the next demo. The hook functions let server code
 * reach client, screen and key state through the sv_hooks table.
 */
#include "host/host.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "client/chase.h"
#include "client/client.h"
#include "client/view.h"
#include "core/cfgfile.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/debuglog.h"
#include "core/mathlib.h"
#include "core/print.h"
#include "core/seismfs.h"
#include "core/sizebuf.h"
#include "core/strlcat.h"
#include "core/strlcpy.h"
#include "core/wad.h"
#include "core/zone.h"
#include "host/sys_unix.h"
#include "models/model.h"
#include "net/net.h"
#include "platform/gp2x.h"
#include "platform/in_sdl.h"
#include "platform/vid_sdl.h"
#include "progs/pr_edict.h"
#include "render/render.h"
#include "server/server.h"
#include "sound/sound.h"
#include "ui/console.h"
#include "ui/draw.h"
#include "ui/keys.h"
#include "ui/menu.h"
#include "ui/sbar.h"
#include "ui/screen.h"

// Set by the first Host_Shutdown and not reset, so a shutdown that fails halfway is not run again
// from the start.
static int isdown;


// ---- The local server, as far as the host drives it ----------------------------

static bool server_active()
{
    return sv.active;
}

static void stop_local_server()
{
    if (sv.active)
        Host_ShutdownServer(false);
}

// Runs one slice of the local server. The frame time goes into the program's globals first,
// through whichever of the two struct layouts is loaded, so that the game code run below sees the
// length of this slice. Adaptive frames call this several times, each with host_frametime at 0.05.
static void server_step()
{
    if (old_progdefs)
        pr_global_struct_v111->frametime = static_cast<float>(host_frametime);
    else
        pr_global_struct->frametime = static_cast<float>(host_frametime);
    // The datagram is emptied before clients and physics run and the messages go out last, so what
    // this step produces is sent in this step.
    SV_ClearDatagram();
    SV_CheckForNewClients();
    SV_RunClients();
    // In single play the world stands still while the console or a menu has the keys.
    if (!sv.paused && (svs.maxclients > 1 || key_dest == KD_GAME))
        SV_Physics();
    SV_SendClientMessages();
}

// ---- What the server needs of the program top and the local client -------------

static int hook_clientstate() { return cls.state; }

// On a dedicated server the state holds CONN_DEDICATED for the whole run and there is no local
// client to drop.
static void hook_disconnectclient()
{
    if (cls.state != CONN_DEDICATED)
        CL_Disconnect();
}

static void hook_spawnbegins() { scr_centertime_off = 0; }

// A nonzero stage restarts the progress count; stage 0 leaves the count as it stands.
static void hook_loadingstart(int stage, int total)
{
    loading_stage = stage;
    total_loading_size = total;
    if (stage)
        current_loading_size = 0;
}

static void hook_loadingstep(int add)
{
    current_loading_size += add;
    D_ShowLoadingSize();
}

// Leaves the demo loop before disconnecting. With demo_index at -1, a later Host_RecoverEndGame
// disconnects instead of starting the next demo over the new map.
static void hook_mapbegins()
{
    cls.demo_index = -1;
    CL_Disconnect();
}

static void hook_loadingplaque()
{
    key_dest = KD_GAME;
    SCR_BeginLoadingPlaque();
}

// The spawn arguments the client sends with "spawn", then the local connection.
static void hook_maploaded()
{
    loading_stage = 2;
    cls.spawn_args[0] = 0;
    // Starts at 2 to leave out the command name and its first argument: "map demo1 a b" gives "a b
    // " with a trailing space. The arguments are copied before the "connect" below runs as a
    // command of its own.
    for (int i = 2; i < Cmd_Argc(); i++) {
        x_strlcat(cls.spawn_args, Cmd_Argv(i), sizeof(cls.spawn_args));
        x_strlcat(cls.spawn_args, " ", sizeof(cls.spawn_args));
    }
    Cmd_ExecuteString("connect local", src_command);
}

static void hook_printclientlevel()
{
    CON_Printf(0, "Currently on: %s ( %s )\n", cl.levelname, cl.mapname);
}

[[noreturn]] static void hook_quit() { Sys_Quit(); }

static int hook_demoplaying() { return cls.demo_playback; }
static const char* hook_leveltitle() { return cl.levelname; }
static int hook_intermission() { return cl.intermission; }
static void hook_gamekeys() { key_dest = KD_GAME; }

static void hook_connectlocal()
{
    CL_EstablishConnection("local");
    Cmd_ExecuteString("reconnect\n", src_command);
}

static int hook_keysingame() { return key_dest == KD_GAME; }

static void hook_reconnect()
{
    R_ClearParticles();
    // The flag is cleared as the "-attack" is queued, so one setting of it releases the button
    // once.
    if (demohack) {
        demohack = 0;
        Cbuf_AddText("-attack\n");
    }
    SCR_BeginLoadingPlaque();
    // Back to the start of the sign-on: until it reaches 4 again, frame_body gives the sound code
    // zero vectors instead of the view.
    cls.signon = 0;
}

// A playing demo is stopped and its connection closed before the new one is made. demo_index goes
// to -1 so the demo loop does not take over again when this game ends.
static void hook_connect(const char* name)
{
    cls.demo_index = -1;
    key_dest = KD_GAME;
    if (cls.demo_playback) {
        CL_StopPlayback();
        CL_Disconnect();
    }
    CL_EstablishConnection(name);
}

static void hook_startdemos(int count)
{
    // Argument 0 is the command name, so argument i + 1 fills slot i; names beyond CL_MAX_DEMOS
    // are ignored.
    for (int i = 0; i < count && i < CL_MAX_DEMOS; i++)
        x_strlcpy(cls.demo_list[i], Cmd_Argv(i + 1), sizeof(cls.demo_list[i]));
    // The list is filled in either case, but playing starts only with no local server, no demo
    // running and the loop not switched off by -1. Otherwise the loop is switched off, and
    // hook_demos can turn it on later with the stored names.
    if (!sv.active && cls.demo_index != -1 && !cls.demo_playback) {
        cls.demo_index = 0;
        CL_NextDemo();
    } else {
        cls.demo_index = -1;
    }
}

// Turns a switched-off loop on again at index 1; any other index is kept, so the loop goes on from
// where it was.
static void hook_demos()
{
    if (cls.demo_index == -1)
        cls.demo_index = 1;
    CL_Disconnect_f();
    CL_NextDemo();
}

// Does nothing without a demo, which keeps a live connection from being dropped here.
static void hook_stopdemo()
{
    if (!cls.demo_playback)
        return;
    CL_StopPlayback();
    CL_Disconnect();
}

// Gives the address of the slot, not the model, so the caller can replace the entry as well as
// read it. An index outside 0 to CL_MAX_MODELS - 1 gives null.
static model_t** hook_clientmodel(int index)
{
    return index >= 0 && index < CL_MAX_MODELS ? &cl.model_precache[index] : nullptr;
}

static void hook_vieworigin(vec3_t origin, vec3_t forward)
{
    VectorCopy(r_origin, origin);
    VectorCopy(vpn, forward);
}

static void hook_editline(const char* text)
{
    x_strlcpy(key_lines[edit_line], text, MAXCMDLINE);
    // Measured on the stored copy rather than on text, so the cursor stays inside the line when a
    // long text was cut.
    key_linepos = static_cast<int>(std::strlen(key_lines[edit_line]));
}

// Host_Init calls this before SV_Init, so the table is filled by the time server code can use it.
static void Host_InitServerHooks()
{
    sv_hooks.clientstate = hook_clientstate;
    sv_hooks.disconnectclient = hook_disconnectclient;
    sv_hooks.clearmemory = Host_ClearMemory;
    sv_hooks.spawnbegins = hook_spawnbegins;
    sv_hooks.loadingstart = hook_loadingstart;
    sv_hooks.loadingstep = hook_loadingstep;
    sv_hooks.maploaded = hook_maploaded;
    sv_hooks.mapbegins = hook_mapbegins;
    sv_hooks.loadingplaque = hook_loadingplaque;
    sv_hooks.printclientlevel = hook_printclientlevel;
    // "quit" from the game or a menu opens the quit page; from the console it quits.
    sv_hooks.quitmenu = M_QuitAsks;
    sv_hooks.quit = hook_quit;
    sv_hooks.demoplaying = hook_demoplaying;
    sv_hooks.leveltitle = hook_leveltitle;
    sv_hooks.intermission = hook_intermission;
    sv_hooks.gamekeys = hook_gamekeys;
    sv_hooks.connectlocal = hook_connectlocal;
    sv_hooks.keysingame = hook_keysingame;
    sv_hooks.forward = Cmd_ForwardToServer;
    sv_hooks.reconnect = hook_reconnect;
    sv_hooks.connect = hook_connect;
    sv_hooks.startdemos = hook_startdemos;
    sv_hooks.demos = hook_demos;
    sv_hooks.stopdemo = hook_stopdemo;
    sv_hooks.clientmodel = hook_clientmodel;
    sv_hooks.vieworigin = hook_vieworigin;
    sv_hooks.editline = hook_editline;
}

static int active_client_count()
{
    int count = 0;
    for (int i = 0; i < svs.maxclients; i++)
        if (svs.clients[i].active)
            count++;
    return count;
}

// ---- Recoverable errors -----------------------------------------------------------

void Host_RecoverError(const char* message)
{
    // Cleared however the recovery ends (the fatal paths end the program;
    // tests observe them and go on).
    struct Guard {
        Guard() { inerror = 1; }
        ~Guard() { inerror = 0; }
    } guard;
    // The plaque comes down first, so that an error during loading does not leave it covering the
    // message.
    SCR_EndLoadingPlaque();
    CON_Printf(0, "%s: %s\n", "Host_Error", message);
    // Stopped before the dedicated check, so the server is shut down on the fatal path as well.
    stop_local_server();
    if (cls.state == CONN_DEDICATED)
        Sys_Error("%s: %s", "Host_Error", message);
    CL_Disconnect();
    // Unlike Host_RecoverEndGame, an error ends the demo loop, so a failing demo does not lead
    // straight into the next one.
    cls.demo_index = -1;
}

void Host_RecoverEndGame(const char* message)
{
    CON_Printf(2, "%s: %s\n", "Host_EndGame", message);
    stop_local_server();
    if (cls.state == CONN_DEDICATED)
        Sys_Error("%s: %s", "Host_EndGame", message);
    // While the demo loop is on, the end of one game or demo is the cue for the next; -1 means the
    // loop is off.
    if (cls.demo_index != -1)
        CL_NextDemo();
    else
        CL_Disconnect();
}

// A recovery that itself ends the game has already ended the frame.
static void recover(const HostError& e)
{
    // A HostError thrown by the recovery itself is not caught here. It leaves _Host_Frame too and
    // reaches Sys_Main, which ends the program.
    try {
        Host_RecoverError(e.what());
    } catch (const HostEndGame&) {
    }
}

// Starting the next demo can itself fail with a HostError; that one gets the full error recovery,
// which also ends the demo loop.
static void recover(const HostEndGame& e)
{
    try {
        Host_RecoverEndGame(e.what());
    } catch (const HostEndGame&) {
    } catch (const HostError& nested) {
        recover(nested);
    }
}

// ---- Configuration files -----------------------------------------------------------

bool Host_WriteConfigFile(const char* name)
{
    char path[MAX_OSPATH];
    // Eight bytes longer than path, so adding ".tmp" to the longest path that passes the check
    // below still fits.
    char temp[MAX_OSPATH + 8];
    const int n = snprintf(path, sizeof(path), "%s/%s", fs_userdir, name);
    // snprintf returns the length it needed, so a result equal to the buffer size already means
    // the last character was cut.
    if (n < 0 || n >= static_cast<int>(sizeof(path)))
        Sys_Error("%s: %d: string buffer overflow!", "Host_WriteConfigFile", __LINE__);
    snprintf(temp, sizeof(temp), "%s.tmp", path);

    // The old file stays until the new one is complete.
    FILE* f = fopen(temp, "w");
    if (!f)
        return false;
    Key_WriteBindings(f);
    Cvar_WriteVariables(f);
    // The held state of mouse look is not a variable, so it is saved as the command that sets it
    // again when the file is executed.
    if (in_mlook.state & 1)
        fprintf(f, "+mlook\n");
    // Read before fclose, after which f can no longer be used. fclose can fail as well, when the
    // last buffered data is written out.
    bool ok = !ferror(f);
    if (fclose(f) != 0)
        ok = false;
    if (!ok || rename(temp, path) != 0) {
        unlink(temp);
        return false;
    }
    return true;
}

// Lets through ASCII letters, digits and dots, with no leading dot and no "..". "my.cfg" passes;
// ".cfg", "a..b" and "sub/my.cfg" do not. As no slash gets through, the name cannot lead out of
// the user directory.
static bool valid_config_name(const char* name)
{
    if (name[0] == '.' || strstr(name, ".."))
        return false;
    for (const char* p = name; *p; p++) {
        // isalnum is undefined for negative values, hence the unsigned char; the test against 128
        // keeps out letters that a locale might add.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c != '.' && !(c < 128 && isalnum(c)))
            return false;
    }
    return true;
}

void Host_SaveConfig_f()
{
    if (cmd_source != src_command)
        return;
    if (Cmd_Argc() != 2) {
        CON_Printf(0, "saveConfig <savename> : save a config file\n");
        return;
    }
    const char* name = Cmd_Argv(1);
    if (!valid_config_name(name)) {
        CON_Printf(0, "Invalid config name.\n");
        return;
    }
    // Key_Init is not run on a dedicated server, and before start-up ends the settings are not
    // complete, so neither case writes a file.
    if (!host_initialized || isDedicated)
        return;
    if (!Host_WriteConfigFile(name))
        CON_Printf(0, "Couldn't write %s.\n", name);
}

// ---- Memory between levels -----------------------------------------------------

void Host_ClearMemory()
{
    CON_Printf(2, "Clearing memory\n");
    // Caches, models and the program are let go before the hunk is cut back, while the memory they
    // refer to is still there.
    D_FlushCaches();
    Mod_ClearAll();
    // The program, its text tables and the edict area live above the mark.
    PR_ClearProgs();
    // Zero until Host_Init has set the mark, and then nothing is freed.
    if (host_hunklevel)
        Hunk_FreeToLowMark(host_hunklevel);
    cls.signon = 0;
    // Only the per-level state is wiped. The client slots in svs were allocated below the mark and
    // outlive the level, as does the rest of cls.
    memset(&sv, 0, sizeof(sv));
    memset(&cl, 0, sizeof(cl));
}

// ---- The frame --------------------------------------------------------------------

constexpr double HOST_FRAME_TIME = 1.0 / 72.0;  // the rate cap, outside timedemos

// The time still missing from a full 1/72 s. With 0.010 s already collected and 0.002 s pending it
// gives about 0.0019; with 0.020 s collected it is negative, so the frame is due.
double Host_FrameDueIn(double pending)
{
    if (cls.timedemo)
        return 0;
    // as frame_body adds it
    return HOST_FRAME_TIME - (realtime + static_cast<float>(pending) - oldrealtime);
}

static void frame_body(float time)
{
    static double time1, time2, time3;

    X_Random();  // advances the engine's generator once per frame
    // Time is added even when the call returns early below, so short calls collect: one of 10 ms
    // is under 13.9 ms and returns, the next runs a frame of 20 ms.
    realtime += time;
    if (!cls.timedemo && realtime - oldrealtime < HOST_FRAME_TIME)
        return;

    host_frametime = realtime - oldrealtime;
    oldrealtime = realtime;
    // A positive host_framerate sets the step whatever the clock says. Otherwise the measured time
    // is held between 0.001 and 0.05, except that sys_adaptive keeps a long time whole to cut it
    // into slices further down. Without it a 0.2 s stall advances the game by 0.05 s.
    if (host_framerate.value > 0) {
        host_frametime = host_framerate.value;
    } else {
        if (host_frametime > 0.05 && !sys_adaptive.value)
            host_frametime = 0.05;
        if (host_frametime < 0.001)
            host_frametime = 0.001;
    }

    // Keys are gathered before the command buffer runs, so what they queue takes effect in this
    // frame.
    Sys_SendKeyEvents();
    IN_Commands();
    Cbuf_Execute();
    NET_Poll();

    // With a local server the client's command is sent ahead of the server step that reads it.
    // Without one, the slice loop sends it.
    if (server_active())
        CL_SendCmd();

    if (isDedicated) {
        // Each line is one command: two lines typed within one frame must
        // not run together.
        while (const char* line = Sys_ConsoleInput()) {
            Cbuf_AddText(line);
            Cbuf_AddText("\n");
        }
    }

    // Holds the whole frame time while host_frametime is cut to the length of one slice for the
    // simulation.
    double full = host_frametime;
    if (sys_adaptive.value && host_frametime > 0.05)
        host_frametime = 0.05;
    // After a stall of more than a second, one slice is run rather than twenty or more.
    double remaining = full > 1.0 ? 0.05 : full;

    host_frameslices = 0;
    for (;;) {
        if (server_active()) {
            server_step();
            // The step may have stopped the server; the client then sends as it would to a remote
            // one.
            if (!server_active())
                CL_SendCmd();
        } else {
            CL_SendCmd();
        }
        // Tested in each slice, since the step before it may have connected or disconnected the
        // client.
        if (cls.state == CONN_CONNECTED)
            CL_ReadFromServer();
        R_UpdateParticles();
        CL_UpdateEffects();
        host_frameslices++;

        if (!sys_adaptive.value)
            break;
        remaining -= 0.05;
        if (remaining <= 0)
            break;
        if (remaining >= 0.05)
            continue;
        // A rest shorter than a slice is handed to the next frame by moving oldrealtime back. For
        // 0.12 s, two slices run and 0.02 is left: full becomes 0.10, and the next frame starts
        // with 0.02 s already collected.
        full -= remaining;
        oldrealtime -= remaining;
        break;
    }
    // Screen and sound below work with the whole time simulated, not with one slice.
    host_frametime = full;

    if (host_speeds.value)
        time1 = Sys_DoubleTime();
    SCR_UpdateScreen();
    if (host_speeds.value)
        time2 = Sys_DoubleTime();

    // The view vectors are used only when the sign-on is finished; until then the listener sits at
    // the zero vector.
    if (cls.signon == 4) {
        S_Update(r_origin, vpn, vright, vup);
        CL_DecayLights();
    } else {
        S_Update(vec3_origin, vec3_origin, vec3_origin, vec3_origin);
    }
    CDAudio_Update();
    MIDI_Update();

    if (host_speeds.value) {
        // Taken before time3 is renewed, because it runs from the end of the previous measured
        // frame to the start of drawing. With time3 at 1.0000, time1 at 1.0045, time2 at 1.0150
        // and the new time3 at 1.0175 the line shows 16 tot, 4 server, 10 gfx, 2 snd.
        const int pass1 = static_cast<int>((time1 - time3) * 1000);
        time3 = Sys_DoubleTime();
        const int pass2 = static_cast<int>((time2 - time1) * 1000);
        const int pass3 = static_cast<int>((time3 - time2) * 1000);
        CON_Printf(0, "%3i tot %3i server %3i gfx %3i snd\n", pass1 + pass2 + pass3, pass1, pass2, pass3);
    }
    host_framecount++;
}

// An exception abandons the rest of the frame, and the next call starts afresh. SysError is not
// caught, so a fatal error passes on to Sys_Main.
void _Host_Frame(float time)
{
    try {
        frame_body(time);
    } catch (const HostError& e) {
        recover(e);
    } catch (const HostEndGame& e) {
        recover(e);
    }
}

// With serverprofile on, averages the time of 1000 calls, including those the rate cap ended
// early. A total of 2.5 s prints as 2 msec, since the fraction is cut off.
void Host_Frame(float time)
{
    static double timetotal;
    static int timecount;

    if (!serverprofile.value) {
        _Host_Frame(time);
        return;
    }
    const double time1 = Sys_DoubleTime();
    _Host_Frame(time);
    const double time2 = Sys_DoubleTime();
    timetotal += time2 - time1;
    if (++timecount < 1000)
        return;
    const int m = static_cast<int>(timetotal * 1000 * (1.0 / timecount));
    timecount = 0;
    timetotal = 0;
    CON_Printf(0, "serverprofile: %2i clients %2i msec\n", active_client_count(), m);
}

// ---- Start-up ----------------------------------------------------------------------

// Runs the queued start-up commands. There is no frame to return to yet: a
// recoverable error gets its recovery at once, the start-up commands still
// queued are dropped, and start-up goes on.
void Host_RunStartupCommands()
{
    try {
        Cbuf_Execute();
    } catch (const HostError& e) {
        SZ_Clear(&cmd_text);
        CON_Printf(0, "%s: %s\n", "Host_Error", e.what());
        stop_local_server();
        // Host_RecoverError would end a dedicated server here through Sys_Error; at start-up it
        // carries on without a map.
        if (cls.state != CONN_DEDICATED)
            CL_Disconnect();
        cls.demo_index = -1;
    } catch (const HostEndGame& e) {
        SZ_Clear(&cmd_text);
        CON_Printf(2, "%s: %s\n", "Host_EndGame", e.what());
        stop_local_server();
        if (cls.state != CONN_DEDICATED)
            CL_Disconnect();
    }
}

// The player count after "-dedicated" or "-listen": the next argument, or 8
// when none follows or it is at most 1.
static int slot_count_after(int i)
{
    if (i == COM_Argc() - 1)
        return 8;
    // Text that is no number, such as a following "+map", reads as 0 and so gives 8.
    const int n = atoi(COM_Argv(i + 1));
    return n <= 1 ? 8 : n;
}

void Host_Init()
{
    gp2x_init(60, 8, 22050, 16, 0, 0, 1);
    gp2x_video_cursor_show(0);

    CON_Printf(1, "Host_Init\n");
    // Comes before the other subsystems because they take their memory from this block.
    Memory_Init(host_parms->membase, host_parms->memsize);
    Cbuf_Init();
    Cmd_Init();
    COM_Init();
    Host_InitServerHooks();
    SV_Init();
    FS_Init();
    CL_Cmd_Init();
    Host_RemoveGIPFiles(nullptr);
    CFG_OpenConfig("config.cfg");

    Cmd_AddCommand("saveconfig", Host_SaveConfig_f);
    Host_InitCommands();

    Cvar_RegisterVariable(&developer);
    if (COM_CheckParm("-developer")) {
        // The value is locked so that the start-up script cannot undo the switch; Cvar_UnlockAll
        // lifts the lock near the end.
        Cvar_SetValue("developer", 1);
        Cvar_LockVar("developer");
    }
    cvar_t* vars[] = {&sys_nostdout, &host_framerate, &host_speeds, &sys_ticrate, &serverprofile,
                      &fraglimit, &timelimit, &teamplay, &samelevel, &noexit, &skill, &coop,
                      &deathmatch, &randomclass, &pausable, &sys_adaptive, &temp1};
    for (cvar_t* v : vars)
        Cvar_RegisterVariable(v);

    // One player unless a switch asks for more. "-listen 4" gives 4, and "-listen 40" is cut to 16
    // below.
    int count = 1;
    int i = COM_CheckParm("-dedicated");
    if (i) {
        cls.state = CONN_DEDICATED;
        count = slot_count_after(i);
    } else {
        cls.state = CONN_DISCONNECTED;
    }
    i = COM_CheckParm("-listen");
    if (i) {
        if (cls.state == CONN_DEDICATED)
            Sys_Error("Only one of -dedicated or -listen can be specified");
        count = slot_count_after(i);
    }
    if (count < 1)
        count = 8;
    if (count > 16)
        count = 16;
    svs.maxclients = count;
    // The array is sized by the limit, not by the current count: a single-player start uses 1 slot
    // but has 4.
    svs.maxclientslimit = count < 4 ? 4 : count;
    svs.clients = static_cast<client_t*>(Hunk_AllocName(svs.maxclientslimit * sizeof(client_t), "clients"));
    Cvar_SetValue("deathmatch", count > 1 ? 1 : 0);

    PR_Init();
    Mod_Init();
    NET_Init();
    CON_Printf(0, "Exe: 13:28:03 Feb 13 2008\n");
    CON_Printf(0, "%4.1f megabyte heap\n", host_parms->memsize / (1024 * 1024.0));
    R_InitTextures();

    if (cls.state != CONN_DEDICATED) {
        V_Init();
        Chase_Init();
        W_LoadWadFile("gfx.wad");
        Key_Init();
        Con_Init();
        M_Init();
        // The palette is read as 256 colours and the colormap as 64 rows of 256.
        host_basepal = FS_LoadHunkFile("gfx/palette.lmp");
        if (!host_basepal)
            Sys_Error("Couldn't load gfx/palette.lmp");
        // fs_filesize belongs to the latest load, so it is checked before the next file is read.
        if (fs_filesize < 768)
            Sys_Error("Unexpected file size (%lu) for %s\n", static_cast<unsigned long>(fs_filesize), "gfx/palette.lmp");
        host_colormap = FS_LoadHunkFile("gfx/colormap.lmp");
        if (!host_colormap)
            Sys_Error("Couldn't load gfx/colormap.lmp");
        if (fs_filesize < 64 * 256)
            Sys_Error("Unexpected file size (%lu) for %s\n", static_cast<unsigned long>(fs_filesize), "gfx/colormap.lmp");
        VID_Init(host_basepal);
        Draw_Init();
        SCR_Init();
        R_Init();
        Sbar_Init();
        S_Init();
        CDAudio_Init();
        MIDI_Init();
        CL_Init();
        IN_Init();
    }

    CFG_CloseConfig();
    Hunk_AllocName(0, "-HOST_HUNKLEVEL-");
    // What was allocated up to here stays for the whole run; Host_ClearMemory frees what comes
    // after it.
    host_hunklevel = Hunk_LowMark();

    if (cls.state != CONN_DEDICATED) {
        // The client's script runs while the command-line variables are still locked.
        Cbuf_InsertText("exec vardo.rc\n");
        Host_RunStartupCommands();
    }
    Cvar_UnlockAll();

    CON_Printf(0, "\n======== Vardo II Initialized =========\n\n");
    host_initialized = 1;

    // A dedicated server runs its "+" commands after initialisation is complete. If none of them
    // started a server, a default map is queued for the first frame to run.
    if (cls.state == CONN_DEDICATED) {
        Cmd_StuffCmds_f();
        Host_RunStartupCommands();
        if (!server_active())
            Cbuf_AddText("map demo1\n");
    }
}

// ---- Shutdown ----------------------------------------------------------------------

void Host_Shutdown()
{
    if (isdown) {
        printf("recursive shutdown\n");
        fflush(stdout);
        return;
    }
    // Set before any work, so when Sys_FatalExit calls again after an error from below, the call
    // returns at once.
    isdown = 1;
    scr_disabled_for_loading = 1;

    // A start-up that failed partway must not replace the user's saved settings with incomplete
    // ones.
    if (host_initialized && !isDedicated) {
        if (!Host_WriteConfigFile("config.cfg"))
            CON_Printf(0, "Couldn't write %s.\n", "config.cfg");
    }

    NET_Shutdown();
    if (cls.state != CONN_DEDICATED) {
        CDAudio_Shutdown();
        MIDI_Cleanup();
        S_Shutdown();
        IN_Shutdown();
        VID_Shutdown();
    }
    // Closed after the subsystems, so that their shutdown messages can still be logged.
    LOG_Close();
    gp2x_return_to_menu();
}
