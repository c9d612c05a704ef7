// Entity fragments: placing an entity's box in the world's leaves comes with
// the world renderer; until then no brush entity finds its top node.
#include "render/r_local.h"

void R_SplitEntityOnNode2(node_t*) {}
void R_StoreEfrags(efrag_t**) {}
