// The edge and surface pools and the span scan: the view is walked line by
// line with the active edges sorted by u and the active surfaces stacked by
// key, and wherever the nearest surface changes the one on top gets a span.
#include <algorithm>
#include <cstring>

#include "core/print.h"
#include "models/model.h"
#include "platform/vid_sdl.h"
#include "render/r_local.h"
#include "sound/sound.h"

// Turns the frame's edges and surfaces into horizontal spans and hands them to D_DrawSurfaces.
// R_BeginEdgeFrame resets the pools and picks the draw order before newedges and removeedges are
// filled; R_ScanEdges then runs per pass, 0 for opaque and 1 for translucent surfaces. A line
// inserts its new edges, generates spans, drops the edges that end there and steps the rest. Pass
// 0 rewrites the u and the links of the edges, so pass 1 needs them put back first.
edge_t* r_edges;
edge_t* edge_p;
edge_t* edge_max;
surf_t* surfaces;
surf_t* surface_p;
surf_t* surf_max;
int TransCount;

edge_t edge_head, edge_tail, edge_aftertail, edge_sentinel;
int current_iv;
float fv;
int edge_head_u_shift20, edge_tail_u_shift20;
int FoundTrans;
int TransList[2048];
void (*pdrawfunc)();
void (*pdrawTfunc)();

constexpr int MAXSPANS = 3000;
// Static rather than on the scan's stack: the last batch's span lists stay
// readable after the scan returns.
static span_t basespans[MAXSPANS];
span_t* span_p;
static span_t* max_span_p;

namespace {

constexpr int SURF_BACKGROUND = 0x40;

// Merges a list sorted by u into the active list. The search resumes at the last insertion point,
// so unsorted input would break the order. There is no end test: edge_tail's u has to be at least
// that of the new edges.
void R_InsertNewEdges(edge_t* edgestoadd, edge_t* edgelist)
{
    while (edgestoadd) {
        edge_t* next_edge = edgestoadd->next;
        while (edgelist->u < edgestoadd->u)
            edgelist = edgelist->next;
        edgestoadd->next = edgelist;
        edgestoadd->prev = edgelist->prev;
        edgelist->prev->next = edgestoadd;
        edgelist->prev = edgestoadd;
        edgestoadd = next_edge;
    }
}

void R_RemoveEdges(edge_t* pedge)
{
    for (; pedge; pedge = pedge->nextremove) {
        if (!pedge->next || !pedge->prev) {
            CON_Printf(CON_NORMAL, "Bad!!!!");
            return;
        }
        pedge->next->prev = pedge->prev;
        pedge->prev->next = pedge->next;
    }
}

// Moves the active edges on to the next line's u and re-sorts them by insertion. The loop has no
// count or null test: edge_aftertail, with u -1 and no step, compares below edge_tail and ends it.
void R_StepActiveU(edge_t* pedge)
{
    for (;;) {
        pedge->u += pedge->u_step;
        if (pedge->u < pedge->prev->u) {
            if (pedge == &edge_aftertail)
                return;
            // Out of order: move it back to its place.
            edge_t* pnext_edge = pedge->next;
            pedge->next->prev = pedge->prev;
            pedge->prev->next = pedge->next;
            edge_t* pwedge = pedge->prev->prev;
            while (pwedge->u > pedge->u)
                pwedge = pwedge->prev;
            pedge->next = pwedge->next;
            pedge->prev = pwedge;
            pedge->next->prev = pedge;
            pwedge->next = pedge;
            pedge = pnext_edge;
            if (pedge == &edge_tail)
                return;
        } else {
            pedge = pedge->next;
        }
    }
}

void R_AddSpan(surf_t* surf, int u, int count)
{
    // The span goes to the front of the list, so a surface's spans run from last to first. Room is
    // not tested here; R_ScanEdges keeps a line's worth free.
    span_t* span = span_p++;
    span->u = u;
    span->v = current_iv;
    span->count = count;
    span->pnext = surf->spans;
    surf->spans = span;
}

// 1/z of a surface where the edge crosses this line.
double R_ZiAt(const surf_t* surf, double fu)
{
    return static_cast<double>(surf->d_ziorigin + fv * surf->d_zistepv) + fu * surf->d_zistepu;
}

// Whether brush-entity surface `s` is in front of `other` at the edge.
bool R_InFront(const surf_t* s, const surf_t* other, const edge_t* edge)
{
    // Takes off the 0xFFFFF fraction before scaling from 12.20: u = (5 << 20) + 0xFFFFF gives
    // exactly 5.0.
    const double fu = static_cast<double>(edge->u - 0xFFFFF) * (1.0 / 1048576.0);
    const double newzi = R_ZiAt(s, fu);
    const double testzi = R_ZiAt(other, fu);
    // Nearly equal depths are settled by slope. With newzi 1.0, a testzi of 0.998 is behind, 1.002
    // is in front, and at 1.0005 `s` wins only if its 1/z grows at least as fast to the right.
    if (newzi * 0.999 >= testzi)
        return true;
    return newzi * 1.001 >= testzi && s->d_zistepu >= other->d_zistepu;
}

// `only_translucent`: spans go only to translucent surfaces (the second pass).
void R_TrailingEdge(surf_t* surf, edge_t* edge, bool only_translucent)
{
    // Drops to -1 when the trailing edge is met before the leading one; the leading edge then
    // brings it back to 0, and that pair leaves the surface off the stack.
    if (--surf->spanstate != 0)
        return;
    if (surf == surfaces[1].next) {
        const int iu = edge->u >> 20;
        if (iu > surf->last_u && (!only_translucent || (surf->flags & SURF_TRANSLUCENT)))
            R_AddSpan(surf, surf->last_u, iu - surf->last_u);
        // The uncovered surface starts here even when no span was emitted, so its own span cannot
        // reach back under the one that ended.
        surf->next->last_u = iu;
    }
    surf->prev->next = surf->next;
    surf->next->prev = surf->prev;
}

void R_LeadingEdge(surf_t* surf, edge_t* edge, bool only_translucent)
{
    if (++surf->spanstate != 1)
        return;
    surf_t* surf2 = surfaces[1].next;
    bool newtop = false;
    if (surf->key < surf2->key) {
        newtop = true;
    } else if (surf->insubmodel && surf->key == surf2->key && R_InFront(surf, surf2, edge)) {
        newtop = true;
    } else {
        // Finds the first surface the new one is in front of; at equal keys a surface outside a
        // submodel goes behind. `continue` jumps to the loop condition and so on to the next
        // entry. With 3, 7 and the background stacked, key 5 passes 3 and stops at 7.
        do {
            surf2 = surf2->next;
            if (surf->key > surf2->key)
                continue;
            if (surf->key == surf2->key) {
                if (!surf->insubmodel || !R_InFront(surf, surf2, edge))
                    continue;
            }
            break;
        } while (true);
    }
    if (newtop) {
        const int iu = edge->u >> 20;
        if (iu > surf2->last_u && (!only_translucent || (surf2->flags & SURF_TRANSLUCENT)))
            R_AddSpan(surf2, surf2->last_u, iu - surf2->last_u);
        surf->last_u = iu;
    }
    surf->next = surf2;
    surf->prev = surf2->prev;
    surf2->prev->next = surf;
    surf2->prev = surf;
}

void R_CleanupSpan(bool only_translucent)
{
    surf_t* surf = surfaces[1].next;
    const int iu = edge_tail_u_shift20;
    if (iu > surf->last_u) {
        const bool translucent = surf->flags & SURF_TRANSLUCENT;
        if (only_translucent ? translucent : !translucent)
            R_AddSpan(surf, surf->last_u, iu - surf->last_u);
    }
    do {
        // Surfaces still stacked at the right border would otherwise carry their counts into the
        // next line.
        surf->spanstate = 0;
        surf = surf->next;
    } while (surf != &surfaces[1]);
}

void R_StartLine()
{
    surf_t& bg = surfaces[1];
    // A ring with the background alone: its next is the top of the stack and its prev the entry
    // just above it, so linking needs no null tests.
    bg.next = bg.prev = &bg;
    bg.last_u = edge_head_u_shift20;
}

void R_GenerateSpansOf(bool translucent_pass)
{
    FoundTrans = 0;
    R_StartLine();
    for (edge_t* edge = edge_head.next; edge != &edge_tail; edge = edge->next) {
        if (edge->surfs[0]) {
            surf_t* surf = &surfaces[edge->surfs[0]];
            // The opaque pass keeps translucent surfaces off the stack, so what lies behind them
            // still gets spans; the translucent pass stacks both kinds, so opaque surfaces in
            // front hide them.
            if (!translucent_pass && (surf->flags & SURF_TRANSLUCENT))
                FoundTrans = 1;
            else
                R_TrailingEdge(surf, edge, translucent_pass);
        }
        if (edge->surfs[1]) {
            surf_t* surf = &surfaces[edge->surfs[1]];
            if (!translucent_pass && (surf->flags & SURF_TRANSLUCENT))
                FoundTrans = 1;
            else
                R_LeadingEdge(surf, edge, translucent_pass);
        }
    }
    R_CleanupSpan(translucent_pass);
}

} // namespace

void R_GenerateSpans() { R_GenerateSpansOf(false); }
void R_GenerateTSpans() { R_GenerateSpansOf(true); }

// The back-to-front debug order: farthest on top, no depth comparison.
void R_GenerateSpansBackward()
{
    FoundTrans = 0;
    R_StartLine();
    for (edge_t* edge = edge_head.next; edge != &edge_tail; edge = edge->next) {
        if (edge->surfs[0]) {
            surf_t* surf = &surfaces[edge->surfs[0]];
            if (surf->flags & SURF_TRANSLUCENT)
                FoundTrans = 1;
            else
                R_TrailingEdge(surf, edge, false);
        }
        if (edge->surfs[1]) {
            surf_t* surf = &surfaces[edge->surfs[1]];
            if (++surf->spanstate != 1)
                continue;
            surf_t* surf2 = surfaces[1].next;
            if (surf->key > surf2->key || (surf->insubmodel && surf->key == surf2->key)) {
                const int iu = edge->u >> 20;
                if (iu > surf2->last_u)
                    R_AddSpan(surf2, surf2->last_u, iu - surf2->last_u);
                surf->last_u = iu;
            } else {
                do {
                    surf2 = surf2->next;
                } while (surf->key < surf2->key || (!surf->insubmodel && surf->key == surf2->key));
            }
            surf->next = surf2;
            surf->prev = surf2->prev;
            surf2->prev->next = surf;
            surf2->prev = surf;
        }
    }
    R_CleanupSpan(false);
}

void R_BeginEdgeFrame()
{
    edge_p = r_edges;
    edge_max = r_edges + r_numallocatededges;
    // [0] means no surface, [1] is the background under everything.
    std::memset(&surfaces[1], 0, sizeof(surf_t));
    surfaces[1].flags = SURF_BACKGROUND;
    surface_p = &surfaces[2];
    if (r_draworder.integer == 0) {
        pdrawfunc = R_GenerateSpans;
        // Smaller keys are nearer here, so the background gets the largest; in the other order
        // larger keys go on top, so it gets 0 and the counter starts at 1.
        surfaces[1].key = 0x7FFFFFFF;
        r_currentkey = 0;
    } else {
        pdrawfunc = R_GenerateSpansBackward;
        surfaces[1].key = 0;
        r_currentkey = 1;
    }
    pdrawTfunc = R_GenerateTSpans;
    TransCount = 0;
    for (int v = r_refdef.vrect.y; v < r_refdef.vrectbottom && v < MAXHEIGHT; v++) {
        newedges[v] = nullptr;
        removeedges[v] = nullptr;
    }
}


// One scan line: its new edges enter, then its spans are generated (pass 0
// also counts the line's translucent surfaces for pass 1).
static void R_ScanLine(int pass)
{
    fv = static_cast<float>(current_iv);
    // The background is opened by hand: the walk skips edge_head, and R_CleanupSpan zeroes the
    // count after each line.
    surfaces[1].spanstate = 1;
    if (newedges[current_iv])
        R_InsertNewEdges(newedges[current_iv], edge_head.next);
    if (pass == 0) {
        (*pdrawfunc)();
        TransCount += FoundTrans;
        TransList[current_iv] = FoundTrans;
    } else if (TransList[current_iv]) {
        (*pdrawTfunc)();
    }
}

void R_ScanEdges(int pass)
{
    if (pass == 1 && r_draworder.integer)
        return;
    const vrect_t& vr = r_refdef.vrect;

    edge_head.u = vr.x << 20;
    edge_head_u_shift20 = edge_head.u >> 20;
    edge_head.u_step = 0;
    edge_head.prev = nullptr;
    edge_head.next = &edge_tail;
    edge_head.surfs[0] = 0;
    edge_head.surfs[1] = 1;

    // The full fraction keeps edges anywhere in the right border's pixel column before the tail,
    // while the shift still gives vrectright: (320 << 20) + 0xFFFFF comes back as 320.
    edge_tail.u = (r_refdef.vrectright << 20) + 0xFFFFF;
    edge_tail_u_shift20 = edge_tail.u >> 20;
    edge_tail.u_step = 0;
    edge_tail.prev = &edge_head;
    edge_tail.next = &edge_aftertail;
    edge_tail.surfs[0] = 1;
    edge_tail.surfs[1] = 0;

    edge_aftertail.u = -1;
    edge_aftertail.u_step = 0;
    edge_aftertail.next = &edge_sentinel;
    edge_aftertail.prev = &edge_tail;

    edge_sentinel.u = static_cast<int32_t>(0xD0000000u);  // 2000 << 24 in 32 bits
    edge_sentinel.prev = &edge_aftertail;

    span_p = basespans;
    // A line yields at most one span per pixel, so one test a line is enough while vr.width
    // records stay free: at width 320 the batch is drawn once 2680 spans are used.
    max_span_p = basespans + MAXSPANS - vr.width;
    if (pass == 0)
        TransCount = 0;

    const int bottom = std::min(r_refdef.vrectbottom, MAXHEIGHT);
    for (current_iv = vr.y; current_iv < bottom - 1; current_iv++) {
        R_ScanLine(pass);

        if (span_p >= max_span_p) {
            VID_UnlockBuffer();
            S_ExtraUpdate();
            VID_LockBuffer();
            D_DrawSurfaces(pass);
            // The drawn lists point into the pool about to be reused; left in place they would be
            // drawn again with overwritten records.
            for (surf_t* s = &surfaces[1]; s < surface_p; s++)
                s->spans = nullptr;
            span_p = basespans;
        }

        if (removeedges[current_iv])
            R_RemoveEdges(removeedges[current_iv]);
        if (edge_head.next != &edge_tail)
            R_StepActiveU(edge_head.next);
    }

    // The last line: no removal or stepping.
    R_ScanLine(pass);
    D_DrawSurfaces(pass);
}
