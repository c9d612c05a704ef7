#include <cstring>

#include "client/client.h"

entity_t EffectEntities[256];
int EntityUsed[256];
int EffectEntityCount;

void CL_ClearEffects()
{
    memset(cl.Effects, 0, sizeof(cl.Effects));
    memset(EntityUsed, 0, sizeof(EntityUsed));
    EffectEntityCount = 0;
}

// No effect can start before the parser exists, so there is nothing to advance.
void CL_UpdateEffects() {}
