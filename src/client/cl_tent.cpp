#include "client/client.h"
#include "core/msg_io.h"
#include "core/sys.h"
#include "sound/sound.h"

sfx_t* cl_sfx_tink1;
sfx_t* cl_sfx_ric1;
sfx_t* cl_sfx_ric2;
sfx_t* cl_sfx_ric3;
sfx_t* cl_sfx_r_exp3;

void CL_InitTEnts()
{
    cl_sfx_tink1 = S_PrecacheSound("weapons/tink1.wav");
    cl_sfx_ric1 = S_PrecacheSound("weapons/ric1.wav");
    cl_sfx_ric2 = S_PrecacheSound("weapons/ric2.wav");
    cl_sfx_ric3 = S_PrecacheSound("weapons/ric3.wav");
    cl_sfx_r_exp3 = S_PrecacheSound("weapons/r_exp3.wav");
}

// No stream is kept until beams are drawn.
void CL_ClearTEnts() {}
void CL_UpdateTEnts() {}

static void read_coords(int n)
{
    for (int i = 0; i < n; i++)
        MSG_ReadCoord();
}

// Every type's payload is read whole, so the items after it parse in step;
// the particles, lights, sounds and beams come with the effects themselves.
void CL_ParseTEnt()
{
    const int type = MSG_ReadByte();
    switch (type) {
    case -1:  // past the end: the parser reports it
        return;
    case 0: case 1: case 2: case 3: case 7: case 8: case 10: case 11:
        read_coords(3);
        return;
    case 5: case 6: case 9:
        MSG_ReadShort();
        read_coords(6);
        return;
    case 24: case 25: case 26: case 27: case 28: case 29: case 30: case 31: case 32:
        MSG_ReadShort();  // owner entity
        MSG_ReadByte();   // flags
        MSG_ReadByte();   // duration in 0.05 s
        if (type == 29)
            MSG_ReadByte();  // skin
        read_coords(6);
        return;
    default:
        Sys_Error("%s: bad type", "CL_ParseTEnt");
    }
}
