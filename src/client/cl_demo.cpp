// Demos: recording what the server sends into a ".dem" file, playing such a
// file back in its place, and timing a playback. A file is a text header (the
// forced CD track and a newline) and blocks of: int32 length, three float32
// view angles, the message bytes. The last block is the one byte
// svc_disconnect that "stop" writes.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "client/client.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/host_state.h"
#include "core/print.h"
#include "core/seismfs.h"
#include "core/sys.h"
#include "core/mathlib.h"
#include "core/strlcpy.h"
#include "core/x_endian.h"
#include "net/net.h"
#include "ui/keys.h"
#include "ui/menu.h"

namespace {

constexpr uint32_t kMaxDemoBlock = 20000;

// The file being played; cls.demo_file is its stream while it is open.
fsfile_t demo_in;

void put_le32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void write_block(const uint8_t* data, int length)
{
    uint8_t head[16];
    put_le32(head, static_cast<uint32_t>(length));
    for (int i = 0; i < 3; i++)
        put_le32(head + 4 + 4 * i, std::bit_cast<uint32_t>(cl.viewangles[i]));
    fwrite(head, 1, sizeof(head), cls.demo_file);
    if (length > 0)
        fwrite(data, 1, static_cast<size_t>(length), cls.demo_file);
    fflush(cls.demo_file);
}

// A name may not start with '.', hold "..", or hold anything but letters,
// digits, and dots that follow a letter or digit.
bool valid_record_name(const char* name)
{
    if (name[0] == '.' || strstr(name, ".."))
        return false;
    for (const char* p = name; *p; p++) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (std::isalnum(c))
            continue;
        if (c == '.' && p > name && std::isalnum(static_cast<unsigned char>(p[-1])))
            continue;
        return false;
    }
    return true;
}

// The header: a decimal number, then exactly one "\n" (one "\r" before it is
// passed over too). Any further white space is already the first block.
int read_header()
{
    char text[16];
    int n = 0;
    char c = 0;
    bool more = false;
    while ((more = demo_in.Read(&c, 1) == 1)) {
        const bool sign = (c == '-' || c == '+') && n == 0;
        if ((!std::isdigit(static_cast<unsigned char>(c)) && !sign) || n == static_cast<int>(sizeof(text)) - 1)
            break;
        text[n++] = c;
    }
    text[n] = 0;
    if (more && c == '\r')
        more = demo_in.Read(&c, 1) == 1;
    if (more && c != '\n')
        fseek(demo_in.handle, -1, SEEK_CUR);  // not ours: the block's first byte
    return atoi(text);
}

// Returns 1 with the next block in net_message, 0 when the playback ended.
int read_block()
{
    uint8_t head[16];
    if (demo_in.Read(head, sizeof(head)) != sizeof(head)) {
        CL_StopPlayback();
        return 0;
    }
    const uint32_t length = static_cast<uint32_t>(LE_Long(head));
    VectorCopy(cl.mviewangles[0], cl.mviewangles[1]);
    for (int i = 0; i < 3; i++)
        cl.mviewangles[0][i] = LE_Float(head + 4 + 4 * i);
    if (length > kMaxDemoBlock)
        Sys_Error("Demo message > MAX_MSGLEN");
    if (length > static_cast<uint32_t>(net_message.maxsize)) {
        CON_Printf(0, "Demo block of %u bytes does not fit the message buffer\n", length);
        CL_StopPlayback();
        return 0;
    }
    SZ_Clear(&net_message);
    net_message.cursize = static_cast<int>(length);
    if (demo_in.Read(net_message.data, length) != length) {
        SZ_Clear(&net_message);
        CL_StopPlayback();
        return 0;
    }
    return 1;
}

int get_demo_message()
{
    if (cls.signon == 4) {
        if (stufftext_frame == host_framecount)
            return 0;
        if (cls.timedemo) {
            if (host_framecount == cls.timedemo_lastframe)
                return 0;
            cls.timedemo_lastframe = host_framecount;
            if (host_framecount == cls.timedemo_startframe + 1)
                cls.timedemo_starttime = static_cast<float>(realtime);
        } else if (cl.time <= cl.mtime[0]) {
            return 0;
        }
    }
    return read_block();
}

void start_playback(const char* arg)
{
    key_dest = KD_GAME;
    CL_Disconnect();

    char name[256];
    x_strlcpy(name, arg, sizeof(name));
    intro_playing = strcasecmp(name, "t9") == 0;
    COM_DefaultExtension(name, ".dem", sizeof(name));
    CON_Printf(0, "Playing demo from %s.\n", name);
    // Names can come from stuffed text and the demo list: nothing outside the search path.
    if (name[0] == '/' || strstr(name, "..") || FS_OpenFile(name, demo_in) < 0) {
        CON_Printf(0, "ERROR: couldn't open %s\n", name);
        cls.demo_index = -1;
        intro_playing = 0;
        return;
    }
    cls.demo_file = demo_in.handle;
    cls.state = CONN_CONNECTED;
    cls.demo_playback = 1;
    cls.forced_track = read_header();
    cls.timedemo_lastframe = -1;
}

}  // namespace

int CL_GetMessage()
{
    if (cls.demo_playback)
        return get_demo_message();
    for (;;) {
        const int r = NET_GetMessage(cls.connection);
        if (r != 1 && r != 2)
            return r;
        if (net_message.cursize == 1 && net_message.data[0] == svc_nop) {
            CON_Printf(0, "<-- server to client keepalive\n");
            continue;
        }
        if (cls.demo_recording)
            write_block(net_message.data, net_message.cursize);
        return r;
    }
}

void CL_StopPlayback()
{
    if (!cls.demo_playback)
        return;
    if (intro_playing)
        M_ToggleMenu_f();
    intro_playing = 0;
    demo_in.Close();
    cls.demo_file = nullptr;
    cls.state = CONN_DISCONNECTED;
    cls.demo_playback = 0;
    if (cls.timedemo) {
        cls.timedemo = 0;
        const int frames = host_framecount - cls.timedemo_startframe - 1;
        float seconds = static_cast<float>(realtime - cls.timedemo_starttime);
        if (!seconds)
            seconds = 1;
        CON_Printf(0, "%i frames %5.1f seconds %5.1f fps\n", frames, seconds, frames / seconds);
    }
}

void CL_Stop_f()
{
    if (!cls.demo_recording) {
        CON_Printf(0, "Not recording a demo.\n");
        return;
    }
    intro_playing = 0;
    // Its own byte: this runs inside the parse of an intermission, and the rest
    // of net_message is still to be read.
    const uint8_t disconnect = svc_disconnect;
    write_block(&disconnect, 1);
    fclose(cls.demo_file);
    cls.demo_file = nullptr;
    cls.demo_recording = 0;
    CON_Printf(0, "Completed demo\n");
}

void CL_Record_f()
{
    if (cls.demo_recording)
        CL_Stop_f();
    const int c = Cmd_Argc();
    if (c < 2 || c > 4) {
        CON_Printf(0, "record <demoname> [<map> [cd track]]\n");
        return;
    }
    if (!valid_record_name(Cmd_Argv(1))) {
        CON_Printf(0, "Invalid demo name.\n");
        return;
    }
    if (c == 2 && cls.state == CONN_CONNECTED) {
        CON_Printf(0, "Can not record - already connected to server\n"
                      "Client demo recording must be started before connecting\n");
        return;
    }
    int track = -1;
    if (c == 4) {
        track = atoi(Cmd_Argv(3));
        CON_Printf(0, "Forcing CD track to %i\n", track);
    }
    char name[MAX_OSPATH];
    if (snprintf(name, sizeof(name), "%s/%s", fs_userdir, Cmd_Argv(1)) >= 256) {
        CON_Printf(0, "Invalid demo name.\n");
        return;
    }
    if (c > 2) {
        char map[1024];
        snprintf(map, sizeof(map), "map %s", Cmd_Argv(2));
        Cmd_ExecuteString(map, src_command);
    }
    COM_DefaultExtension(name, ".dem", sizeof(name));
    CON_Printf(0, "recording to %s.\n", name);
    cls.demo_file = fopen(name, "wb");
    if (!cls.demo_file) {
        CON_Printf(0, "ERROR: couldn't create %s\n", name);
        return;
    }
    cls.forced_track = track;
    fprintf(cls.demo_file, "%i\n", track);
    cls.demo_recording = 1;
}

void CL_PlayDemo_f()
{
    if (Cmd_Argc() != 2) {
        CON_Printf(0, "playdemo <demoname> : plays a demo\n");
        return;
    }
    start_playback(Cmd_Argv(1));
}

void CL_TimeDemo_f()
{
    if (Cmd_Argc() != 2) {
        CON_Printf(0, "timedemo <demoname> : gets demo speeds\n");
        return;
    }
    start_playback(Cmd_Argv(1));
    cls.timedemo_startframe = host_framecount;
    cls.timedemo = 1;
}

void CL_InitDemos()
{
    Cmd_AddCommand("record", CL_Record_f);
    Cmd_AddCommand("stop", CL_Stop_f);
    Cmd_AddCommand("playdemo", CL_PlayDemo_f);
    Cmd_AddCommand("timedemo", CL_TimeDemo_f);
}
