// The host console commands that start a level and end the program.
#include "core/cmd.h"
#include "core/print.h"
#include "core/strlcpy.h"
#include "server/server.h"

void Host_Map_f()
{
    if (Cmd_Argc() < 2) {
        CON_Printf(CON_NORMAL, "map <levelname>: start a new server\n");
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
    if (cmd_source == src_client)
        return;

    if (sv_hooks.mapbegins)
        sv_hooks.mapbegins();
    Host_ShutdownServer(0);
    if (sv_hooks.loadingplaque)
        sv_hooks.loadingplaque();

    svs.serverflags = 0;
    char name[64];
    x_strlcpy(name, Cmd_Argv(1), sizeof(name));
    SV_SpawnServer(name, nullptr);

    if (sv.active && sv_hooks.clientstate && sv_hooks.clientstate() != CONN_DEDICATED && sv_hooks.maploaded)
        sv_hooks.maploaded();
}

void Host_Quit_f()
{
    if (sv_hooks.quitmenu && sv_hooks.quitmenu())
        return;
    if (sv_hooks.disconnectclient)
        sv_hooks.disconnectclient();
    Host_ShutdownServer(0);
    if (sv_hooks.quit)
        sv_hooks.quit();
}

void Host_InitCommands()
{
    Cmd_AddCommand("quit", Host_Quit_f);
    Cmd_AddCommand("map", Host_Map_f);
    Host_InitSaveCommands();
}
