// Entity fragments: static entities linked once into every world leaf their
// box touches, so the world walk lists them with the leaves it sees; and the
// top node of a brush entity's box among the visible nodes.
#include "client/client.h"
#include "core/print.h"
#include "core/sys.h"
#include "models/model.h"
#include "render/r_local.h"

// Threads an entity into the world's leaves by pooled records that sit on two lists at once: the
// entity's own, through entnext, and the leaf's, through leafnext. R_AddEfrags sets the box,
// r_addent and lastlink that the recursion reads, R_StoreEfrags turns a leaf's list into visible
// entities, and R_RemoveEfrags returns the records to cl.free_efrags. R_SplitEntityOnNode2 makes
// no fragments and relies on r_emins and r_emaxs being set beforehand.
entity_t* r_addent;
static efrag_t** lastlink;

// 1 front, 2 back, 3 both; axial planes without the general test.
static int BoxSide(const plane_t* plane)
{
    if (plane->type < 3) {
        const float d = plane->dist;
        // A box that only touches the plane counts as one side: with dist 64, 64..96 is front,
        // 32..64 is back and 32..96 is both.
        if (d <= r_emins[plane->type])
            return 1;
        if (d >= r_emaxs[plane->type])
            return 2;
        return 3;
    }
    return BoxOnPlaneSide(r_emins, r_emaxs, plane);
}

void R_SplitEntityOnNode(node_t* node)
{
    if (node->contents == CONTENTS_SOLID)
        return;
    if (node->contents < 0) {
        if (!r_pefragtopnode)
            r_pefragtopnode = node;
        leaf_t* leaf = reinterpret_cast<leaf_t*>(node);
        efrag_t* ef = cl.free_efrags;
        if (!ef) {
            CON_Printf(CON_NORMAL, "Too many efrags!\n");
            return;
        }
        cl.free_efrags = ef->entnext;
        ef->entity = r_addent;
        *lastlink = ef;
        lastlink = &ef->entnext;
        ef->entnext = nullptr;
        ef->leaf = leaf;
        ef->leafnext = leaf->efrags;
        leaf->efrags = ef;
        return;
    }
    const int sides = BoxSide(node->plane);
    // Set once, on the way down, so it is the highest node that splits the box; an unsplit box
    // gets its leaf, or null if that is solid.
    if (sides == 3 && !r_pefragtopnode)
        r_pefragtopnode = node;
    if (sides & 1)
        R_SplitEntityOnNode(node->children[0]);
    if (sides & 2)
        R_SplitEntityOnNode(node->children[1]);
}

void R_AddEfrags(entity_t* ent)
{
    if (!ent->model || ent == &r_worldentity)
        return;
    r_addent = ent;
    // The first new fragment overwrites ent->efrag, so an entity that still has fragments must go
    // through R_RemoveEfrags first.
    lastlink = &ent->efrag;
    r_pefragtopnode = nullptr;
    for (int i = 0; i < 3; i++) {
        r_emins[i] = ent->origin[i] + ent->model->mins[i];
        r_emaxs[i] = ent->origin[i] + ent->model->maxs[i];
    }
    R_SplitEntityOnNode(cl.worldmodel->nodes);
    ent->topnode = r_pefragtopnode;
}

void R_RemoveEfrags(entity_t* ent)
{
    efrag_t* ef = ent->efrag;
    while (ef) {
        // a fragment missing from its leaf's list ends the walk at the list's end
        for (efrag_t** link = &ef->leaf->efrags; *link; link = &(*link)->leafnext) {
            if (*link == ef) {
                *link = ef->leafnext;
                break;
            }
        }
        efrag_t* next = ef->entnext;
        ef->entnext = cl.free_efrags;
        cl.free_efrags = ef;
        ef = next;
    }
    ent->efrag = nullptr;
}

void R_StoreEfrags(efrag_t** ppefrag)
{
    for (efrag_t* ef = *ppefrag; ef; ef = ef->leafnext) {
        entity_t* pent = ef->entity;
        const int type = pent->model->type;
        if (type != mod_brush && type != mod_sprite && type != mod_alias)
            Sys_Error("%s: Bad entity type %d", "R_StoreEfrags", type);
        // The frame stamp lists an entity once though several leaves hold it; when the list is
        // full it is left out unstamped.
        if (pent->visframe != r_framecount && cl_numvisedicts < CL_MAX_VISEDICTS) {
            cl_visedicts[cl_numvisedicts++] = pent;
            pent->visframe = r_framecount;
        }
    }
}

void R_SplitEntityOnNode2(node_t* node)
{
    for (;;) {
        // An unmarked node or a solid leaf ends the descent with r_pefragtopnode untouched, so the
        // caller has to clear it beforehand.
        if (node->visframe != r_visframecount)
            return;
        if (node->contents < 0) {
            if (node->contents != CONTENTS_SOLID)
                r_pefragtopnode = node;
            return;
        }
        const int sides = BoxSide(node->plane);
        if (sides == 3) {
            r_pefragtopnode = node;
            return;
        }
        node = node->children[sides & 1 ? 0 : 1];
    }
}
