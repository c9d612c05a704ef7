#include <cstring>

#include "client/client.h"
#include "core/msg_io.h"
#include "core/sys.h"

entity_t EffectEntities[256];
int EntityUsed[256];
int EffectEntityCount;

void CL_InitEffects()
{
    CL_ClearEffects();
}

void CL_ClearEffects()
{
    memset(cl.Effects, 0, sizeof(cl.Effects));
    memset(EntityUsed, 0, sizeof(EntityUsed));
    EffectEntityCount = 0;
}

static void read_coords(effect_t& e, int first, int n)
{
    for (int i = 0; i < n; i++)
        e.setf(first + i, MSG_ReadCoord());
}

static void read_floats(effect_t& e, int first, int n)
{
    for (int i = 0; i < n; i++)
        e.setf(first + i, MSG_ReadFloat());
}

static bool is_moving_sprite(int type)
{
    switch (type) {
    case 4: case 20: case 21: case 22: case 23: case 26: case 27: case 35: case 37:
    case 42: case 46: case 59: case 60: case 62:
        return true;
    default:
        return false;
    }
}

// The record is filled word by word as the server numbers them; the
// entities an effect draws and its per-frame update come with the effects
// themselves, so a started effect stays a record only.
void CL_ParseEffect()
{
    const int slot = MSG_ReadByte();
    if (slot < 0)
        return;  // past the end: the parser reports it
    effect_t& e = cl.Effects[slot];
    e = effect_t{};
    const int type = MSG_ReadByte();
    if (type < 0)
        return;
    if (type == 0 || type > 62)
        Sys_Error("%s: bad type", "CL_ParseEffect");
    e.seti(0, type);
    if (is_moving_sprite(type)) {
        read_coords(e, 2, 3);
        read_floats(e, 5, 3);
        read_floats(e, 10, 1);
        if (cl_protocol > 18)
            read_floats(e, 11, 1);
        return;
    }
    switch (type) {
    case 1:
        read_coords(e, 8, 6);
        read_coords(e, 2, 3);
        read_coords(e, 5, 3);
        e.seti(16, MSG_ReadShort());
        e.seti(17, MSG_ReadShort());
        read_floats(e, 15, 1);
        break;
    case 2:
        read_coords(e, 2, 3);
        for (int i = 5; i < 8; i++)
            e.setf(i, MSG_ReadAngle());
        read_coords(e, 8, 3);
        e.seti(20, MSG_ReadShort());
        e.seti(21, MSG_ReadByte());
        break;
    case 3:
        read_coords(e, 2, 3);
        read_floats(e, 5, 1);
        break;
    case 38:
        read_coords(e, 18, 3);
        break;
    case 39:
        read_coords(e, 18, 3);
        read_floats(e, 21, 3);
        read_floats(e, 71, 1);  // skin number
        break;
    case 40:
    case 41:
        read_coords(e, 5, 3);
        read_floats(e, 11, 3);
        read_floats(e, 2, 3);
        read_floats(e, 8, 3);
        break;
    case 43:
        read_coords(e, 8, 3);
        read_coords(e, 11, 3);
        e.seti(19, MSG_ReadByte());
        read_coords(e, 5, 3);
        e.seti(17, MSG_ReadByte());
        break;
    case 44:
        read_coords(e, 2, 3);
        e.seti(20, MSG_ReadShort());
        read_floats(e, 21, 1);
        break;
    case 55:
        read_coords(e, 75, 3);
        e.seti(78, MSG_ReadByte());  // material
        read_coords(e, 79, 3);
        e.seti(82, MSG_ReadByte());  // chunk count
        break;
    default:
        read_coords(e, 2, 3);
        break;
    }
}

void CL_EndEffect()
{
    const int slot = MSG_ReadByte();
    if (slot < 0)
        return;
    cl.Effects[slot] = effect_t{};
}

// Effects are not advanced yet: a started one keeps its record until its end.
void CL_UpdateEffects() {}
