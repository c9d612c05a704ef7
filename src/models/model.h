// The model registry and the in-memory records of maps, alias models and
// sprites that the server, the client and the renderer read.
#pragma once

#include <cstdint>

#include "core/mathlib.h"
#include "core/zone.h"

using byte = unsigned char;

constexpr int MAX_MOD_KNOWN = 2048;
constexpr int MAX_MAP_HULLS = 8;
constexpr int MAX_MAP_LEAFS = 8192;     // one visibility row fits 1024 bytes
constexpr int MAX_TREE_DEPTH = 4096;    // deeper node chains would exhaust the stack of a recursive walk
constexpr int MAX_TEXTURE_SIZE = 4096;  // keeps texture pixel counts and texel coordinates in 32 bits
constexpr int MAX_SKIN_HEIGHT = 480;
constexpr int MAXALIASVERTS = 2000;
constexpr int NUMVERTEXNORMALS = 162;
constexpr int BSPVERSION = 29;
constexpr int ALIAS_VERSION = 6;
constexpr int ALIAS_NEWVERSION = 50;
constexpr int SPRITE_VERSION = 1;

enum modtype_t : int { mod_brush = 0, mod_sprite = 1, mod_alias = 2 };

// Load states.
enum : int { MS_LOADED = 0, MS_UNLOADED = 1, MS_UNREFERENCED = 2 };

enum : int {
    CONTENTS_EMPTY = -1,
    CONTENTS_SOLID = -2,
    CONTENTS_WATER = -3,
    CONTENTS_SLIME = -4,
    CONTENTS_LAVA = -5,
    CONTENTS_SKY = -6,
};

// Surface flags.
enum : int {
    SURF_PLANEBACK = 0x2,
    SURF_DRAWSKY = 0x4,
    SURF_DRAWTURB = 0x10,
    SURF_DRAWTILED = 0x20,
    SURF_TRANSLUCENT = 0x80,
    SURF_DRAWBLACK = 0x200,
};

constexpr int TEX_SPECIAL = 1;  // texinfo flag: extents of its faces are not checked

struct efrag_t;
struct surfcache_t;

// ---- map records -----------------------------------------------------------

// plane_t is the maths library's record.

struct vertex_t {
    float position[3];
};

struct mod_edge_t {
    uint16_t vertices[2];
    uint32_t cacheoffset;  // renderer's
};

// The header of a texture; its four mip levels follow in the same block,
// each found by its offset from the start of the record.
struct texture_t {
    char name[16];  // may fill all 16 bytes without a NUL
    uint32_t width, height;
    int32_t animtotal, animmin, animmax;  // animation steps, 2 per frame
    texture_t* animnext;
    texture_t* animalternate;
    uint32_t offsets[4];
};

struct texinfo_t {
    float vecs[2][4];
    float mipadjust;
    texture_t* texture;
    int32_t flags;
};

struct surface_t {
    int32_t visframe, lightframe, lightbits;  // renderer's
    plane_t* plane;
    int32_t flags;
    int32_t firstedge;
    int32_t numedges;
    surfcache_t* cache[4];  // renderer's, one per mip level
    int16_t texturemins[2];
    int16_t extents[2];
    texinfo_t* texinfo;
    byte styles[4];
    byte* samples;  // into lightdata, NULL when the face has none
};

struct node_t {
    // shared with leaf_t
    int32_t contents;  // always 0 for a node
    int32_t visframe;
    int16_t minmaxs[6];
    node_t* parent;
    // node only
    plane_t* plane;
    node_t* children[2];  // a node_t or a leaf_t, told apart by contents
    uint16_t firstsurface;
    uint16_t numsurfaces;
};

struct leaf_t {
    int32_t contents;  // below 0
    int32_t visframe;
    int16_t minmaxs[6];
    node_t* parent;
    byte* visrow;  // compressed visibility row inside visdata, or NULL
    efrag_t* efrags;
    surface_t** firstmarksurface;
    int32_t nummarksurfaces;
    int32_t key;
    byte ambientlevels[4];
};

struct clipnode_t {
    int32_t planenum;
    int16_t children[2];  // 0 or more: clip node; below 0: contents
};

struct hull_t {
    clipnode_t* clipnodes;
    plane_t* planes;
    int32_t firstclipnode;
    int32_t lastclipnode;
    float clipmins[3];
    float clipmaxs[3];
};

struct submodel_t {
    float mins[3], maxs[3], origin[3];
    int32_t headnodes[MAX_MAP_HULLS];
    int32_t visleafs;
    int32_t firstface, numfaces;
};

// ---- alias model records: one cache block, references are byte offsets ----

struct aliasvert_t {
    byte v[3];
    byte lightnormalindex;
};

struct aliasframedesc_t {
    int32_t type;  // 0 single frame, else group
    aliasvert_t bboxmin, bboxmax;
    int32_t frame;  // offset of the aliasvert_t array, or of the aliasgroup_t
    char name[16];
};

struct aliasgroupframedesc_t {
    aliasvert_t bboxmin, bboxmax;
    int32_t frame;
};

struct aliasgroup_t {
    int32_t numframes;
    int32_t intervals;  // offset of numframes floats
    aliasgroupframedesc_t frames[1];
};

enum : int { ALIAS_SKIN_SINGLE = 0, ALIAS_SKIN_GROUP = 1 };

struct aliasskindesc_t {
    int32_t type;  // ALIAS_SKIN_SINGLE or ALIAS_SKIN_GROUP
    int32_t unused;
    int32_t skin;  // offset of the pixels, or of the aliasskingroup_t
};

struct aliasskingroup_t {
    int32_t numskins;
    int32_t intervals;  // offset of numskins floats
    aliasskindesc_t skindescs[1];
};

struct aliasmodel_t {
    int32_t ident, version;
    float scale[3];
    float scale_origin[3];
    float boundingradius;
    float eyeposition[3];
    int32_t numskins;
    int32_t skinwidth, skinheight;
    int32_t numverts;
    int32_t numtris;
    int32_t numframes;
    int32_t synctype;
    int32_t flags;
    float size;
    int32_t num_st_verts;
};

struct stvert_t {
    int32_t onseam;
    int32_t s, t;  // 16.16 fixed point
};

struct triangle_t {
    int32_t facesfront;
    uint16_t vertindex[3];
    uint16_t stindex[3];
};

struct aliasheader_t {
    int32_t model;  // offset of the aliasmodel_t
    int32_t stverts;
    int32_t skindesc;
    int32_t triangles;
    aliasframedesc_t frames[1];  // numframes of them
};

// ---- sprite records: hunk blocks with plain pointers -----------------------

struct spriteframe_t {
    int16_t width, height;
    float up, down, left, right;
    byte pixels[4];  // width * height * r_pixbytes bytes
};

struct spritegroup_t {
    int16_t numframes;
    float* intervals;
    spriteframe_t* frames[1];
};

struct spriteframedesc_t {
    int32_t type;  // 0 single frame, else group
    void* frame;   // spriteframe_t* or spritegroup_t*
};

struct sprite_t {
    int16_t type;
    int16_t maxwidth, maxheight;
    int16_t numframes;
    float beamlength;
    spriteframedesc_t frames[1];
};

// ---- the registry ------------------------------------------------------------

struct model_t {
    char name[64];
    int32_t loadstate;
    int32_t type;
    int32_t numframes;
    int32_t synctype;
    int32_t flags;
    float mins[3], maxs[3];
    float radius;

    int32_t firstmodelsurface, nummodelsurfaces;

    int32_t numsubmodels;
    submodel_t* submodels;
    int32_t numplanes;
    plane_t* planes;
    int32_t numleafs;  // visible leaves of this (sub)model: the width of a visibility row
    leaf_t* leafs;
    int32_t numvertexes;
    vertex_t* vertexes;
    int32_t numedges;
    mod_edge_t* edges;
    int32_t numnodes;
    node_t* nodes;
    int32_t numtexinfo;
    texinfo_t* texinfo;
    int32_t numsurfaces;
    surface_t* surfaces;
    int32_t numsurfedges;
    int32_t* surfedges;
    int32_t numclipnodes;
    clipnode_t* clipnodes;
    int32_t nummarksurfaces;
    surface_t** marksurfaces;

    hull_t hulls[MAX_MAP_HULLS];

    int32_t numtextures;
    texture_t** textures;

    byte* visdata;
    byte* lightdata;
    char* entities;

    cacheuser_t cache;  // alias: the cache block; sprite: the sprite_t

    int32_t visdatasize;  // bytes of visdata, so no row is read past its end
};

extern model_t mod_known[MAX_MOD_KNOWN];
extern int mod_numknown;

extern model_t* loadmodel;
extern char loadname[64];
extern byte* mod_base;
extern byte mod_novis[MAX_MAP_LEAFS / 8];
extern byte decompressed[MAX_MAP_LEAFS / 8];
extern int entity_file_size;

void Mod_Init();
void Mod_ClearAll();
model_t* Mod_FindName(const char* name);
void Mod_TouchModel(const char* name);
model_t* Mod_ForName(const char* name, int crash);
model_t* Mod_LoadModel(model_t* mod, int crash);
void* Mod_Extradata(model_t* mod);
leaf_t* Mod_PointInLeaf(const float* p, model_t* model);
byte* Mod_LeafPVS(leaf_t* leaf, model_t* model);
void Mod_Print();
