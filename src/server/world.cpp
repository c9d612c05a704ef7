/*
 * Answers where a box or point can go in the level. SV_LinkEdict files an entity under one node of
 * a small area tree, in a trigger or a solid list, and can then run the touch functions of
 * triggers it meets. SV_Move traces against the world first, then walks the solid lists and keeps
 * the nearest hit. An obstacle's hull is grown to suit the mover's box, so that the trace itself
 * is that of a point. SV_ClearWorld must build the tree before anything can be linked, and an
 * entity whose box or solid type changes has to be linked again.
 */
#include "server/world.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/common.h"
#include "core/print.h"
#include "core/sys.h"
#include "progs/pr_exec.h"
#include "progs/pr_strng.h"
#include "server/server.h"

areanode_t sv_areanodes[AREA_NODES];
int sv_numareanodes;
link_walk_t* sv_link_next;

// Set by SV_Move and read by SV_ClipMoveToEntity, so a direct call of the latter runs under the
// type of the last move.
int move_type;
long sv_move_count;

// The solid and movetype fields are floats; compare them as floats.
constexpr float kSolidNone = SOLID_NONE, kSolidTrigger = SOLID_TRIGGER, kSolidBsp = SOLID_BSP;
constexpr float kMovetypePush = MOVETYPE_PUSH;

clipnode_t box_clipnodes[6];
plane_t box_planes[6];
hull_t box_hull;

// ============================================================================
// Box hull
// ============================================================================

// Six axial planes, each with empty space in front and the next plane (or,
// after the last, solid) behind; only the distances change per trace.
void SV_InitBoxHull()
{
    box_hull.clipnodes = box_clipnodes;
    box_hull.planes = box_planes;
    box_hull.firstclipnode = 0;
    box_hull.lastclipnode = 5;
    for (int i = 0; i < 6; i++) {
        box_clipnodes[i].planenum = i;
        // Plane pairs share a positive normal, so the empty side alternates: child 0 beyond a maxs
        // plane (even i), child 1 below a mins plane (odd i). The other child leads on to the next
        // plane, and a point that passes all six is in solid.
        int side = i & 1;
        box_clipnodes[i].children[side] = CONTENTS_EMPTY;
        box_clipnodes[i].children[side ^ 1] = static_cast<int16_t>(i != 5 ? i + 1 : CONTENTS_SOLID);
        box_planes[i] = {};
        box_planes[i].type = static_cast<uint8_t>(i >> 1);
        box_planes[i].normal[i >> 1] = 1;
    }
}

// The result is the one shared box hull. The next call overwrites its distances, so finish a trace
// before asking for another box.
hull_t* SV_HullForBox(const vec3_t mins, const vec3_t maxs)
{
    if (!box_hull.clipnodes)
        SV_InitBoxHull();
    box_planes[0].dist = maxs[0];
    box_planes[1].dist = mins[0];
    box_planes[2].dist = maxs[1];
    box_planes[3].dist = mins[1];
    box_planes[4].dist = maxs[2];
    box_planes[5].dist = mins[2];
    return &box_hull;
}

// ============================================================================
// Area tree
// ============================================================================

areanode_t* SV_CreateAreaNode(int depth, const vec3_t mins, const vec3_t maxs)
{
    // Depths 0 to 4 take 1 + 2 + 4 + 8 + 16 = 31 nodes, which fits the 32 of AREA_NODES. Raising
    // AREA_DEPTH by one would need 63.
    areanode_t* anode = &sv_areanodes[sv_numareanodes++];
    ClearLink(&anode->trigger_edicts);
    ClearLink(&anode->solid_edicts);

    if (depth == AREA_DEPTH) {
        anode->axis = -1;
        anode->children[0] = anode->children[1] = nullptr;
        return anode;
    }

    vec3_t size;
    VectorSubtract(maxs, mins, size);
    // Splits the longer horizontal side in the middle, y when both are equal; height is never
    // split. A level of x -1024..1024 and y -512..512 gets axis 0 and dist 0.
    anode->axis = size[0] > size[1] ? 0 : 1;
    anode->dist = 0.5f * (maxs[anode->axis] + mins[anode->axis]);

    vec3_t mins1, maxs1, mins2, maxs2;
    VectorCopy(mins, mins1);
    VectorCopy(mins, mins2);
    VectorCopy(maxs, maxs1);
    VectorCopy(maxs, maxs2);
    maxs1[anode->axis] = mins2[anode->axis] = anode->dist;

    anode->children[0] = SV_CreateAreaNode(depth + 1, mins2, maxs);
    anode->children[1] = SV_CreateAreaNode(depth + 1, mins, maxs1);
    return anode;
}

void SV_ClearWorld()
{
    SV_InitBoxHull();
    std::memset(sv_areanodes, 0, sizeof(sv_areanodes));
    // The node counter restarts along with the cleared array. Zero also tells SV_LinkEdict and
    // SV_Move that there is no tree to use.
    sv_numareanodes = 0;
    SV_CreateAreaNode(0, sv.worldmodel->mins, sv.worldmodel->maxs);
}

void SV_UnlinkEdict(edict_t* ent)
{
    // A null prev marks an entity that is in no list, so unlinking twice does nothing the second
    // time.
    if (!ent->area.prev)
        return;
    link_t* next = ent->area.next;
    RemoveLink(&ent->area);
    for (link_walk_t* w = sv_link_next; w; w = w->outer)
        if (w->next == &ent->area)
            w->next = next;
    ent->area.prev = ent->area.next = nullptr;
}

static bool BoxesMeet(const float* mins1, const float* maxs1, const float* mins2, const float* maxs2)
{
    // Strict comparisons make boxes that share just a face count as meeting: one that ends at 10
    // meets one that starts at 10.
    return !(mins1[0] > maxs2[0] || mins1[1] > maxs2[1] || mins1[2] > maxs2[2] || maxs1[0] < mins2[0] ||
             maxs1[1] < mins2[1] || maxs1[2] < mins2[2]);
}

namespace {
// Keeps the walk chain right when a touch function ends in an error.
struct WalkScope {
    // The member is initialised before the constructor body runs, so outer gets the former
    // innermost walk and not this one. The chain holds the address of this stack object, which is
    // why copying is ruled out.
    link_walk_t walk{nullptr, sv_link_next};
    WalkScope() { sv_link_next = &walk; }
    ~WalkScope() { sv_link_next = walk.outer; }
    WalkScope(const WalkScope&) = delete;
    WalkScope& operator=(const WalkScope&) = delete;
};
}  // namespace

void SV_TouchLinks(edict_t* ent, areanode_t* node)
{
    {
        // The inner block ends the scope before the recursion below, so a walk has one holder on
        // the chain at a time and not one for each tree level.
        WalkScope scope;
        link_t* head = &node->trigger_edicts;
        for (link_t* l = head->next; l != head; l = scope.walk.next) {
            if (!l) {
                CON_Printf(CON_NORMAL, "%s: encountered NULL link!\n", "SV_TouchLinks");
                break;
            }
            // Must be stored before the touch function runs: if that function unlinks the next
            // entity, SV_UnlinkEdict moves this holder on to the one after it.
            scope.walk.next = l->next;
            edict_t* touch = EDICT_FROM_AREA(l);
            if (touch == ent)
                continue;
            // The solid type is tested again because it may have changed since the entity was put
            // in the trigger list.
            if (!touch->v.touch || touch->v.solid != kSolidTrigger)
                continue;
            if (!BoxesMeet(ent->v.abs_mins, ent->v.abs_maxs, touch->v.abs_mins, touch->v.abs_maxs))
                continue;

            int32_t& self = PR_GlobalInt(GlobalVar::this_ent);
            int32_t& other = PR_GlobalInt(GlobalVar::other_ent);
            // Touch functions nest, and this may itself run inside a script that called for the
            // link. The old values are put back so that the outer script goes on with its own
            // pair.
            int32_t old_self = self;
            int32_t old_other = other;
            self = EDICT_TO_PROG(touch);
            other = EDICT_TO_PROG(ent);
            PR_GlobalFloat(GlobalVar::time) = static_cast<float>(sv.time);
            PR_ExecuteProgram(touch->v.touch);
            PR_GlobalInt(GlobalVar::this_ent) = old_self;
            PR_GlobalInt(GlobalVar::other_ent) = old_other;
        }
    }

    if (node->axis == -1)
        return;
    // Both sides are visited when the box straddles dist. Strict tests miss nothing, since
    // SV_LinkEdict sends an entity to child 0 only if it lies wholly above dist and to child 1
    // only if wholly below. The box is read after the touches, so a touch that relinked ent steers
    // the rest of the walk.
    if (ent->v.abs_maxs[node->axis] > node->dist)
        SV_TouchLinks(ent, node->children[0]);
    if (ent->v.abs_mins[node->axis] < node->dist)
        SV_TouchLinks(ent, node->children[1]);
}

void SV_FindTouchedLeafs(edict_t* ent, node_t* node)
{
    if (node->contents == CONTENTS_SOLID)
        return;
    if (node->contents < 0) {
        // When the list is full, further leafs are dropped without notice, so num_leafs at the
        // maximum may mean an incomplete list.
        if (ent->num_leafs == MAX_ENT_LEAFS)
            return;
        leaf_t* leaf = reinterpret_cast<leaf_t*>(node);
        // Numbers are one lower than the index into the leafs array: leafs[1] is stored as 0.
        ent->leafnums[ent->num_leafs++] = static_cast<int16_t>(leaf - sv.worldmodel->leafs - 1);
        return;
    }

    const plane_t* split = node->plane;
    // Bit 1 stands for the front child, bit 2 for the back one. For an axial plane at 100, a box
    // of 100..120 gives 1, 80..100 gives 2 and 90..110 gives 3.
    int sides;
    if (split->type < 3) {
        if (split->dist <= ent->v.abs_mins[split->type])
            sides = 1;
        else if (split->dist < ent->v.abs_maxs[split->type])
            sides = 3;
        else
            sides = 2;
    } else {
        sides = BoxOnPlaneSide(ent->v.abs_mins, ent->v.abs_maxs, split);
    }
    if (sides & 1)
        SV_FindTouchedLeafs(ent, node->children[0]);
    if (sides & 2)
        SV_FindTouchedLeafs(ent, node->children[1]);
}

void SV_LinkEdict(edict_t* ent, int touch_triggers)
{
    // The old link goes first, before the early returns, so a freed entity or one turned non-solid
    // does not stay in a list.
    if (ent->area.prev)
        SV_UnlinkEdict(ent);
    // The world is never put in the tree; SV_Move traces against it on its own.
    if (ent == sv.edicts || ent->free)
        return;

    // absolute box: a turned brush model gets the cube that holds it at any angle
    if (ent->v.solid == kSolidBsp && (ent->v.angles[0] || ent->v.angles[1] || ent->v.angles[2])) {
        float m = 0;
        for (int i = 0; i < 3; i++) {
            m = std::max(m, std::fabs(ent->v.mins[i]));
            m = std::max(m, std::fabs(ent->v.maxs[i]));
        }
        for (int i = 0; i < 3; i++) {
            ent->v.abs_mins[i] = ent->v.origin[i] - m;
            ent->v.abs_maxs[i] = ent->v.origin[i] + m;
        }
    } else {
        VectorAdd(ent->v.origin, ent->v.mins, ent->v.abs_mins);
        VectorAdd(ent->v.origin, ent->v.maxs, ent->v.abs_maxs);
    }

    // items are picked up from a little further away; everything else is
    // grown by one so that entities resting against each other still meet
    if (X_TruncWrap(ent->v.flags) & FLAG_ITEM) {
        // Only the horizontal sides grow: x 0..32 becomes -15..47, while the height stays exact.
        ent->v.abs_mins[0] -= 15;
        ent->v.abs_mins[1] -= 15;
        ent->v.abs_maxs[0] += 15;
        ent->v.abs_maxs[1] += 15;
    } else {
        for (int i = 0; i < 3; i++) {
            ent->v.abs_mins[i] -= 1;
            ent->v.abs_maxs[i] += 1;
        }
    }

    // Leafs are gathered before the non-solid return, so an entity that has a model but no
    // collision still gets its leaf list.
    ent->num_leafs = 0;
    if (ent->v.modelindex && sv.worldmodel && sv.worldmodel->nodes)
        SV_FindTouchedLeafs(ent, sv.worldmodel->nodes);

    if (ent->v.solid == kSolidNone)
        return;
    if (!sv_numareanodes)  // no level: nothing to link into
        return;

    // Goes down while the box lies wholly on one side and stops at the first node whose line it
    // crosses or touches. With dist 0, a box of 1..33 goes on to child 0, but -1..31 stays here.
    areanode_t* node = sv_areanodes;
    while (node->axis != -1) {
        if (ent->v.abs_mins[node->axis] > node->dist)
            node = node->children[0];
        else if (ent->v.abs_maxs[node->axis] < node->dist)
            node = node->children[1];
        else
            break;
    }

    // The lists must match the solid type: SV_ClipToLinks treats a trigger found in a solid list
    // as a fatal error. Relink after changing the field.
    if (ent->v.solid == kSolidTrigger)
        InsertLinkBefore(&ent->area, &node->trigger_edicts);
    else
        InsertLinkBefore(&ent->area, &node->solid_edicts);

    // Comes last because touch functions can move, relink or free ent; nothing here relies on it
    // afterwards.
    if (touch_triggers)
        SV_TouchLinks(ent, sv_areanodes);
}

// ============================================================================
// Point contents
// ============================================================================

static inline float PlaneDiff(const vec3_t p, const plane_t* plane)
{
    // Types 0 to 2 are planes along x, y and z with a normal of 1, so one coordinate replaces the
    // dot product.
    if (plane->type < 3)
        return p[plane->type] - plane->dist;
    return DotProduct(plane->normal, p) - plane->dist;
}

int SV_HullPointContents(hull_t* hull, int num, const vec3_t p)
{
    const clipnode_t* const clipnodes = hull->clipnodes;
    const plane_t* const planes = hull->planes;
    const int first = hull->firstclipnode, last = hull->lastclipnode;
    // Node numbers are zero or more; a negative child is the contents of a leaf and ends the
    // descent. A point exactly on a plane goes to the front child, so in the box hull a point on
    // maxs is outside and one on mins can still be inside.
    while (num >= 0) {
        if (num < first || num > last)
            Sys_Error("%s: bad node number", "SV_HullPointContents");
        const clipnode_t* node = clipnodes + num;
        float d = PlaneDiff(p, planes + node->planenum);
        num = d < 0 ? node->children[1] : node->children[0];
    }
    return num;
}

static inline bool IsWaterContents(int c)
{
    // SV_HullPointContents returns raw contents, so -9 to -14 have to be accepted here as well;
    // SV_PointContents folds them into water for its callers.
    return c == CONTENTS_WATER || (c <= -9 && c >= -14);
}

int SV_PointContents(const vec3_t p)
{
    int c = SV_HullPointContents(&sv.worldmodel->hulls[0], 0, p);
    if (c <= -9 && c >= -14)
        c = CONTENTS_WATER;
    return c;
}

// ============================================================================
// Hull traces
// ============================================================================

int SV_RecursiveHullCheck(hull_t* hull, int num, float p1f, float p2f, const vec3_t p1, const vec3_t p2,
                          trace_t* trace)
{
    // Down the nodes the whole segment lies on one side of, without recursing.
    const clipnode_t* node;
    const plane_t* plane;
    float t1, t2;
    for (;;) {
        // A leaf returns 1, "carry on", even when solid; 0 means the trace is settled. The caller
        // sets allsolid to 1 beforehand, and the first leaf that isn't solid clears it.
        if (num < 0) {
            if (num != CONTENTS_SOLID) {
                trace->allsolid = 0;
                if (num == CONTENTS_EMPTY)
                    trace->inopen = 1;
                else
                    trace->inwater = 1;
            } else {
                trace->startsolid = 1;
            }
            return 1;
        }
        if (num < hull->firstclipnode || num > hull->lastclipnode)
            Sys_Error("%s: bad node number", "SV_RecursiveHullCheck");

        node = hull->clipnodes + num;
        plane = hull->planes + node->planenum;
        t1 = PlaneDiff(p1, plane);
        t2 = PlaneDiff(p2, plane);
        if (t1 >= 0 && t2 >= 0)
            num = node->children[0];
        else if (t1 < 0 && t2 < 0)
            num = node->children[1];
        else
            break;
    }

    // stop short of the plane so the end point stays on the near side
    float diff = t1 - t2;
    // The signs of t1 and t2 differ here, so diff is not zero. With t1 = 10 and t2 = -10, frac is
    // 9.96875 / 20, which leaves mid 0.03125 in front of the plane. A start closer than that gives
    // a negative value, raised to 0 below.
    float frac;
    if (t1 < 0)
        frac = static_cast<float>((t1 + DIST_EPSILON) / diff);
    else
        frac = static_cast<float>((t1 - DIST_EPSILON) / diff);
    if (!(frac >= 0))
        frac = 0;  // NaN too: the back-off below must reach 0
    if (frac > 1)
        frac = 1;

    // frac is relative to this piece of the segment, midf to the whole trace: a piece from 0.5 to
    // 1 with frac 0.5 gives 0.75.
    float midf = p1f + (p2f - p1f) * frac;
    vec3_t mid;
    for (int i = 0; i < 3; i++)
        mid[i] = p1[i] + frac * (p2[i] - p1[i]);

    int side = t1 < 0;

    // The near half goes first so that the earliest hit wins; once it has settled the trace, the
    // far half is not looked at.
    if (!SV_RecursiveHullCheck(hull, node->children[side], p1f, midf, p1, mid, trace))
        return 0;

    // The far side is entered only if it isn't solid at mid. Otherwise this plane is the surface
    // hit, and the code below records it.
    if (SV_HullPointContents(hull, node->children[side ^ 1], mid) != CONTENTS_SOLID)
        return SV_RecursiveHullCheck(hull, node->children[side ^ 1], midf, p2f, mid, p2, trace);

    if (trace->allsolid)
        return 0;  // never got out of the solid area

    // The normal has to face the side the trace came from, so crossing from back to front flips
    // both normal and dist.
    if (!side) {
        VectorCopy(plane->normal, trace->plane.normal);
        trace->plane.dist = plane->dist;
    } else {
        for (int i = 0; i < 3; i++)
            trace->plane.normal[i] = -plane->normal[i];
        trace->plane.dist = -plane->dist;
    }

    // the epsilon can leave the point inside another solid: back off
    while (SV_HullPointContents(hull, hull->firstclipnode, mid) == CONTENTS_SOLID) {
        // Steps back by a tenth of this piece and tests from the top of the hull again. From 0.35
        // it tries 0.25, 0.15 and 0.05; if that is still solid, the next step is below 0 and the
        // point for 0.05 is kept.
        frac = static_cast<float>(frac - 0.1);
        if (frac < 0) {
            trace->fraction = midf;
            VectorCopy(mid, trace->endpos);
            CON_Printf(CON_DEVELOPER, "backup past 0\n");
            return 0;
        }
        midf = p1f + (p2f - p1f) * frac;
        for (int i = 0; i < 3; i++)
            mid[i] = p1[i] + frac * (p2[i] - p1[i]);
    }

    trace->fraction = midf;
    VectorCopy(mid, trace->endpos);
    return 0;
}

// The hull the chooser names, -1 when it names none: a non-zero `hull` is
// hull (int)(hull - 1), so 0.5 names the point hull too.
static int ChooserHull(edict_t* chooser)
{
    if (!chooser || chooser->v.hull == 0 || std::isnan(chooser->v.hull))
        return -1;
    // A field of 1 gives hull 0 and 6 gives hull 5. Results outside 0 to 5 make SV_HullForEntity
    // choose by size.
    return COM_FloatToInt(chooser->v.hull - 1.0f);
}

static bool IsMonster(const edict_t* e)
{
    return e && (X_TruncWrap(e->v.flags) & FLAG_MONSTER);
}

// The chooser is the passed entity when SV_Move traces the world, but the touched entity itself in
// SV_ClipToLinks. It may be null, in which case size decides.
hull_t* SV_HullForEntity(edict_t* ent, const vec3_t mins, const vec3_t maxs, vec3_t offset, edict_t* chooser)
{
    if (ent->v.solid != kSolidBsp) {
        vec3_t hullmins, hullmaxs;
        // Growing the obstacle by the mover's box lets the mover be traced as a point: an obstacle
        // of -16..16 against a mover of -16..16 becomes -32..32.
        VectorSubtract(ent->v.mins, maxs, hullmins);
        VectorSubtract(ent->v.maxs, mins, hullmaxs);
        VectorCopy(ent->v.origin, offset);
        return SV_HullForBox(hullmins, hullmaxs);
    }

    if (ent->v.movetype != kMovetypePush)
        Sys_Error("SOLID_BSP without MOVETYPE_PUSH");
    int index = COM_FloatToInt(ent->v.modelindex);
    model_t* model = index >= 0 && index < MAX_SV_MODELS ? sv.models[index] : nullptr;
    if (!model || model->type != mod_brush)
        Sys_Error("SOLID_BSP with a non bsp model");

    vec3_t size;
    VectorSubtract(maxs, mins, size);
    hull_t* hull;
    // An explicit hull wins over size. Otherwise the order of the tests matters, and only width in
    // x and height count: 32 wide and 56 high falls through to hull 1, 32 by 28 takes hull 3, and
    // 64 wide takes hull 5 at any height.
    int explicit_hull = ChooserHull(chooser);
    if (explicit_hull >= 0 && explicit_hull <= 5)
        hull = &model->hulls[explicit_hull];
    else if (size[0] < 3)
        hull = &model->hulls[0];
    else if (size[0] <= 8 && (X_TruncWrap(sv.edicts->v.spawnflags) & 1))
        hull = &model->hulls[4];
    else if (size[0] > 32)
        hull = &model->hulls[5];
    else if (size[2] <= 28)
        hull = &model->hulls[3];
    else
        hull = &model->hulls[1];

    // monsters are placed on the hull by their origin horizontally
    VectorSubtract(hull->clipmins, mins, offset);
    if (IsMonster(chooser))
        offset[0] = offset[1] = 0;
    VectorAdd(offset, ent->v.origin, offset);
    return hull;
}

static void RotateInto(const vec3_t forward, const vec3_t right, const vec3_t up, vec3_t v)
{
    vec3_t temp;
    // v is both input and output, so the products need a copy. The second one is negated because
    // the y axis points left while the vector points right.
    VectorCopy(v, temp);
    v[0] = DotProduct(temp, forward);
    v[1] = -DotProduct(temp, right);
    v[2] = DotProduct(temp, up);
}

trace_t SV_ClipMoveToEntity(edict_t* ent, const vec3_t start, const vec3_t mins, const vec3_t maxs,
                            const vec3_t end, edict_t* chooser)
{
    trace_t trace{};
    // Starts as a move that hit nothing and never left solid; the hull check corrects these as it
    // finds leafs and surfaces.
    trace.fraction = 1;
    trace.allsolid = 1;
    VectorCopy(end, trace.endpos);

    vec3_t offset;
    hull_t* hull = SV_HullForEntity(ent, mins, maxs, offset, chooser);

    vec3_t start_l, end_l;
    VectorSubtract(start, offset, start_l);
    VectorSubtract(end, offset, end_l);

    // Turns of up to one degree on every axis are traced as if unturned, which saves the
    // rotations.
    bool rotated = ent->v.solid == kSolidBsp &&
                   (std::fabs(ent->v.angles[0]) > 1 || std::fabs(ent->v.angles[1]) > 1 ||
                    std::fabs(ent->v.angles[2]) > 1);
    if (rotated) {
        vec3_t forward, right, up;
        AngleVectors(ent->v.angles, forward, right, up);
        RotateInto(forward, right, up, start_l);
        RotateInto(forward, right, up, end_l);
    }

    SV_RecursiveHullCheck(hull, hull->firstclipnode, 0, 1, start_l, end_l, &trace);

    if (move_type == MOVE_WATER) {
        int c = SV_HullPointContents(&sv.worldmodel->hulls[0], sv.worldmodel->hulls[0].firstclipnode,
                                     trace.endpos);
        if (!IsWaterContents(c)) {
            // Ending outside water fails the whole move. The fraction of 0 also sends start_l
            // through the conversion below, which brings it back to world coordinates.
            trace.fraction = 0;
            VectorCopy(start_l, trace.endpos);
        }
    }

    if (rotated && trace.fraction != 1) {
        vec3_t a, forward, right, up;
        VectorScale(ent->v.angles, -1, a);
        AngleVectors(a, forward, right, up);
        RotateInto(forward, right, up, trace.endpos);
        RotateInto(forward, right, up, trace.plane.normal);
    }

    // With a fraction of 1, endpos is still the world end point copied in at the top, so adding
    // the offset would shift it.
    if (trace.fraction != 1)
        VectorAdd(trace.endpos, offset, trace.endpos);
    if (trace.fraction < 1 || trace.startsolid)
        trace.ent = ent;
    return trace;
}

// ============================================================================
// Moves through the area tree
// ============================================================================

void SV_ClipToLinks(areanode_t* node, moveclip_t* clip)
{
    // What every link of the walk is tested against, read once: nothing the
    // walk calls changes the move's box or its passing entity.
    edict_t* const pass = clip->passedict;
    const bool bsp_only = clip->type == MOVE_NOMONSTERS || clip->type == MOVE_PHASE;
    const bool pass_has_size = pass && pass->v.size[0];
    const float bmin0 = clip->boxmins[0], bmin1 = clip->boxmins[1], bmin2 = clip->boxmins[2];
    const float bmax0 = clip->boxmaxs[0], bmax1 = clip->boxmaxs[1], bmax2 = clip->boxmaxs[2];

    link_t* head = &node->solid_edicts;
    link_t* next;
    for (link_t* l = head->next; l != head; l = next) {
        // A plain local is enough here, unlike in SV_TouchLinks, because no script runs during
        // this walk.
        next = l->next;
        edict_t* touch = EDICT_FROM_AREA(l);
        const float solid = touch->v.solid;
        if (solid == kSolidNone || touch == pass)
            continue;
        if (solid == kSolidTrigger)
            Sys_Error("Trigger in clipping list (%s)", PR_GetString(touch->v.classname));
        if (bsp_only && solid != kSolidBsp)
            continue;
        const float* tmin = touch->v.abs_mins;
        const float* tmax = touch->v.abs_maxs;
        if (bmin0 > tmax[0] || bmin1 > tmax[1] || bmin2 > tmax[2] || bmax0 < tmin[0] || bmax1 < tmin[1] ||
            bmax2 < tmin[2])
            continue;
        if (pass_has_size && !touch->v.size[0])
            continue;  // points never interact
        // A move that is in solid all the way can't get any worse, so the remaining links are
        // skipped.
        if (clip->trace.allsolid)
            return;
        if (pass) {
            if (touch->v.owner == EDICT_TO_PROG(pass))
                continue;  // don't clip against own missiles
            if (pass->v.owner == EDICT_TO_PROG(touch))
                continue;  // don't clip against owner
        }

        trace_t trace;
        // Monsters are met with the mins2/maxs2 box, which SV_Move makes larger or smaller than
        // the real one for some move types.
        if (IsMonster(touch))
            trace = SV_ClipMoveToEntity(touch, clip->start, clip->mins2, clip->maxs2, clip->end, touch);
        else
            trace = SV_ClipMoveToEntity(touch, clip->start, clip->mins, clip->maxs, clip->end, touch);

        // On equal fractions the earlier hit stays. startsolid is carried over below, so a later
        // result can't hide that the move began inside something.
        if (trace.allsolid || trace.startsolid || trace.fraction < clip->trace.fraction) {
            trace.ent = touch;
            if (clip->trace.startsolid) {
                clip->trace = trace;
                clip->trace.startsolid = 1;
            } else {
                clip->trace = trace;
            }
        }
    }

    if (node->axis == -1)
        return;
    if (clip->boxmaxs[node->axis] > node->dist)
        SV_ClipToLinks(node->children[0], clip);
    if (clip->boxmins[node->axis] < node->dist)
        SV_ClipToLinks(node->children[1], clip);
}

trace_t SV_Move(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end, int type,
                edict_t* passedict)
{
    moveclip_t clip;
    std::memset(&clip, 0, sizeof(clip));
    // Must be set before the first trace, since SV_ClipMoveToEntity reads the global and not a
    // parameter.
    move_type = type;
    sv_move_count++;

    clip.trace = SV_ClipMoveToEntity(sv.edicts, start, mins, maxs, end, passedict);

    // These point at the caller's vectors, which is fine because clip does not outlive the call.
    clip.start = start;
    clip.end = end;
    clip.mins = mins;
    clip.maxs = maxs;
    clip.type = type;
    clip.passedict = passedict;

    if (type == MOVE_MISSILE || type == MOVE_PHASE) {
        for (int i = 0; i < 3; i++) {
            clip.mins2[i] = -15;
            clip.maxs2[i] = 15;
        }
    } else {
        VectorCopy(mins, clip.mins2);
        VectorCopy(maxs, clip.maxs2);
    }

    for (int i = 0; i < 3; i++) {
        // Bounds the whole sweep with one unit to spare: 0 to 100 with a box of -16..16 gives
        // -17..117, the same in either direction. It uses mins2/maxs2, so the box for monsters is
        // covered.
        if (end[i] > start[i]) {
            clip.boxmins[i] = start[i] + clip.mins2[i] - 1;
            clip.boxmaxs[i] = end[i] + clip.maxs2[i] + 1;
        } else {
            clip.boxmins[i] = end[i] + clip.mins2[i] - 1;
            clip.boxmaxs[i] = start[i] + clip.maxs2[i] + 1;
        }
    }

    if (sv_numareanodes)
        SV_ClipToLinks(sv_areanodes, &clip);
    return clip.trace;
}

edict_t* SV_TestEntityPosition(edict_t* ent)
{
    // Start and end are equal, so no plane splits the segment and each hull is followed to a
    // single leaf. The world entity returned merely means "stuck"; it doesn't tell what ent is
    // stuck in.
    trace_t trace = SV_Move(ent->v.origin, ent->v.mins, ent->v.maxs, ent->v.origin, MOVE_NORMAL, ent);
    if (trace.startsolid)
        return sv.edicts;
    return nullptr;
}
