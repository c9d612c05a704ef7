// The area tree over the level, entity links and touches, and the hull traces
// that answer every collision question of the server.
#pragma once

#include <cstdint>

#include "core/link_ops.h"
#include "core/mathlib.h"
#include "models/model.h"
#include "progs/pr_edict.h"

// ---- area tree ---------------------------------------------------------------

constexpr int AREA_DEPTH = 4;
constexpr int AREA_NODES = 32;

struct areanode_t {
    int32_t axis;  // 0 x, 1 y, -1 leaf node
    float dist;
    areanode_t* children[2];  // [0] at or above dist, [1] at or below
    link_t trigger_edicts;
    link_t solid_edicts;
};

extern areanode_t sv_areanodes[AREA_NODES];
extern int sv_numareanodes;

// The next-link holder of one trigger-list walk. Walks nest when a touch
// function links an entity with touches; each walk keeps its own holder on a
// chain through `outer`, and an unlink advances every holder that names the
// unlinked entity, so no walk follows a link that has left its list.
struct link_walk_t {
    link_t* next;
    link_walk_t* outer;
};
// The innermost walk in progress, NULL when none.
extern link_walk_t* sv_link_next;

void SV_ClearWorld();
areanode_t* SV_CreateAreaNode(int depth, const vec3_t mins, const vec3_t maxs);
void SV_UnlinkEdict(edict_t* ent);
void SV_LinkEdict(edict_t* ent, int touch_triggers);
void SV_FindTouchedLeafs(edict_t* ent, node_t* node);
void SV_TouchLinks(edict_t* ent, areanode_t* node);

#define EDICT_FROM_AREA(l) STRUCT_FROM_LINK(l, edict_t, area)

// ---- traces --------------------------------------------------------------------

enum : int {
    MOVE_NORMAL = 0,
    MOVE_NOMONSTERS = 1,
    MOVE_MISSILE = 2,
    MOVE_WATER = 3,
    MOVE_PHASE = 4,
};

constexpr double DIST_EPSILON = 0.03125;  // 1/32: a hit stops this far in front of the plane

struct trace_t {
    int32_t allsolid;    // never left solid
    int32_t startsolid;  // started in a solid leaf
    int32_t inopen, inwater;
    float fraction;  // 1 = nothing hit
    vec3_t endpos;
    plane_t plane;  // normal and dist of the surface hit
    edict_t* ent;   // NULL when nothing was hit
};

struct moveclip_t {
    vec3_t boxmins, boxmaxs;  // bounds of the whole move
    const float* mins;
    const float* maxs;
    vec3_t mins2, maxs2;  // the box used against monsters
    const float* start;
    const float* end;
    trace_t trace;
    int32_t type;
    edict_t* passedict;
};

extern int move_type;  // type of the trace in progress

extern hull_t box_hull;
extern clipnode_t box_clipnodes[6];
extern plane_t box_planes[6];

void SV_InitBoxHull();
hull_t* SV_HullForBox(const vec3_t mins, const vec3_t maxs);
// The hull to trace a box of mins..maxs through against ent, and the offset
// that turns world coordinates into the hull's.
hull_t* SV_HullForEntity(edict_t* ent, const vec3_t mins, const vec3_t maxs, vec3_t offset, edict_t* chooser);

int SV_HullPointContents(hull_t* hull, int num, const vec3_t p);
int SV_PointContents(const vec3_t p);
int SV_RecursiveHullCheck(hull_t* hull, int num, float p1f, float p2f, const vec3_t p1, const vec3_t p2,
                          trace_t* trace);
trace_t SV_ClipMoveToEntity(edict_t* ent, const vec3_t start, const vec3_t mins, const vec3_t maxs,
                            const vec3_t end, edict_t* chooser);
void SV_ClipToLinks(areanode_t* node, moveclip_t* clip);
// Traces run since start-up (every SV_Move), for the benchmarks.
extern long sv_move_count;
trace_t SV_Move(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end, int type,
                edict_t* passedict);
edict_t* SV_TestEntityPosition(edict_t* ent);
