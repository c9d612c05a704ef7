// Least forms of the host commands and the level's end, until the server
// proper brings them. The host enters its stand-in "quit" while no "quit"
// is defined here.
#include "server/server.h"

void Host_InitCommands() {}

void Host_ShutdownServer(bool)
{
    sv.active = 0;
}

void Host_RemoveGIPFiles(const char*) {}
