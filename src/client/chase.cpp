#include "client/chase.h"

cvar_t chase_back = {"chase_back", const_cast<char*>("100"), 0, 0, 0, nullptr};
cvar_t chase_up = {"chase_up", const_cast<char*>("16"), 0, 0, 0, nullptr};
cvar_t chase_right = {"chase_right", const_cast<char*>("0"), 0, 0, 0, nullptr};
cvar_t chase_active = {"chase_active", const_cast<char*>("0"), 0, 0, 0, nullptr};

void Chase_Init()
{
    Cvar_RegisterVariable(&chase_back);
    Cvar_RegisterVariable(&chase_up);
    Cvar_RegisterVariable(&chase_right);
    Cvar_RegisterVariable(&chase_active);
}
