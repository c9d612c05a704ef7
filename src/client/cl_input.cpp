#include "client/client.h"

button_t in_mlook;
button_t in_strafe;

// The button commands and the move message come with the input side; until
// then a connected client sends no move, only its reliable commands.
void CL_InitInput() {}

void CL_BaseMove(usercmd_t* cmd)
{
    *cmd = usercmd_t{};
}

void CL_SendMove(usercmd_t*) {}
