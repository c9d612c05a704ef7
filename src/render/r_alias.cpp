// Alias models: the box test, the pose (skin, frame, transform), the light
// per vertex and the hand-over of each triangle to the clipper or a drawer.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "client/client.h"
#include "core/errors.h"
#include "core/print.h"
#include "core/sys.h"
#include "models/model.h"
#include "render/r_local.h"
#include "ui/draw.h"

// Draws animated vertex models in two steps that must follow each other for the same entity.
// R_AliasCheckBBox rejects models out of view and leaves its verdict in trivial_accept and in the
// model's MODEL_FAR flag. R_AliasDrawModel reads both, sets up skin, transform, light and frame,
// and sends the vertices down a path with or without clip tests. The steps pass their results
// through the globals below, so their order matters: lighting, for one, needs the axes that the
// transform leaves behind.
affinetridesc_t r_affinetridesc;

model_t* pmodel;
// Start of the model's data. The offsets stored in that data count bytes from here, and both entry
// points fetch the pointer anew through Mod_Extradata.
aliasheader_t* paliashdr;
aliasmodel_t* pmdl;
aliasskindesc_t* pskindesc;
// The packed vertices of the frame chosen by R_AliasSetupFrame, still in the model's byte
// coordinates.
aliasvert_t* r_apverts;
int r_anumverts;
finalvert_t* pfinalverts;
auxvert_t* pauxverts;
// Takes packed vertex bytes straight to view space: row 0 right, row 1 down, row 2 depth. For a
// trivially accepted model R_AliasDrawModel also multiplies the projection scales into it.
float aliastransform[3][4];
// The model's axes in world space, used for the transform and for turning the light direction into
// model space.
float alias_forward[3], alias_right[3], alias_up[3];
// Runs backwards: a larger value is darker, with 64 units to a light level.
int r_ambientlight;
float r_shadelight;
float r_plightvec[3];
// Factor for the inverse depth in R_AliasProjectFinalVert; the unclipped path has its own factor
// in the matrix instead.
float ziscale;
uint8_t* acolormap;
// Together with lastsourcecolormap, the key of what globalcolormap currently holds.
uint8_t lastglobalcolor;
uint8_t* lastsourcecolormap;

static float tmatrix[3][4];
static float viewmatrix[3][4];

// The vertex arrays: static rather than on the stack (the sanitizer builds
// inflate stack frames), with the projected ones aligned for the drawers.
alignas(32) static finalvert_t finalverts[MAX_ALIAS_FINALVERTS];
// View-space positions that run parallel to finalverts. Only the path with clip tests fills them,
// for the near-plane cut.
static auxvert_t auxverts[MAX_ALIAS_FINALVERTS];

// Unit normals picked by a vertex's lightnormalindex. The entries after the listed ones are zero
// vectors, so an index there gives a light cosine of 0 and the plain ambient light.
const float r_avertexnormals[256][3] = {
    {-0.525731f, 0.0f, 0.850651f}, {-0.442863f, 0.238856f, 0.864188f}, {-0.295242f, 0.0f, 0.955423f},
    {-0.309017f, 0.500000f, 0.809017f}, {-0.162460f, 0.262866f, 0.951056f}, {0.0f, 0.0f, 1.000000f},
    {0.0f, 0.850651f, 0.525731f}, {-0.147621f, 0.716567f, 0.681718f}, {0.147621f, 0.716567f, 0.681718f},
    {0.0f, 0.525731f, 0.850651f}, {0.309017f, 0.500000f, 0.809017f}, {0.525731f, 0.0f, 0.850651f},
    {0.295242f, 0.0f, 0.955423f}, {0.442863f, 0.238856f, 0.864188f}, {0.162460f, 0.262866f, 0.951056f},
    {-0.681718f, 0.147621f, 0.716567f}, {-0.809017f, 0.309017f, 0.500000f}, {-0.587785f, 0.425325f, 0.688191f},
    {-0.850651f, 0.525731f, 0.0f}, {-0.864188f, 0.442863f, 0.238856f}, {-0.716567f, 0.681718f, 0.147621f},
    {-0.688191f, 0.587785f, 0.425325f}, {-0.500000f, 0.809017f, 0.309017f}, {-0.238856f, 0.864188f, 0.442863f},
    {-0.425325f, 0.688191f, 0.587785f}, {-0.716567f, 0.681718f, -0.147621f}, {-0.500000f, 0.809017f, -0.309017f},
    {-0.525731f, 0.850651f, 0.0f}, {0.0f, 0.850651f, -0.525731f}, {-0.238856f, 0.864188f, -0.442863f},
    {0.0f, 0.955423f, -0.295242f}, {-0.262866f, 0.951056f, -0.162460f}, {0.0f, 1.000000f, 0.0f},
    {0.0f, 0.955423f, 0.295242f}, {-0.262866f, 0.951056f, 0.162460f}, {0.238856f, 0.864188f, 0.442863f},
    {0.262866f, 0.951056f, 0.162460f}, {0.500000f, 0.809017f, 0.309017f}, {0.238856f, 0.864188f, -0.442863f},
    {0.262866f, 0.951056f, -0.162460f}, {0.500000f, 0.809017f, -0.309017f}, {0.850651f, 0.525731f, 0.0f},
    {0.716567f, 0.681718f, 0.147621f}, {0.716567f, 0.681718f, -0.147621f}, {0.525731f, 0.850651f, 0.0f},
    {0.425325f, 0.688191f, 0.587785f}, {0.864188f, 0.442863f, 0.238856f}, {0.688191f, 0.587785f, 0.425325f},
    {0.809017f, 0.309017f, 0.500000f}, {0.681718f, 0.147621f, 0.716567f}, {0.587785f, 0.425325f, 0.688191f},
    {0.955423f, 0.295242f, 0.0f}, {1.000000f, 0.0f, 0.0f}, {0.951056f, 0.162460f, 0.262866f},
    {0.850651f, -0.525731f, 0.0f}, {0.955423f, -0.295242f, 0.0f}, {0.864188f, -0.442863f, 0.238856f},
    {0.951056f, -0.162460f, 0.262866f}, {0.809017f, -0.309017f, 0.500000f}, {0.681718f, -0.147621f, 0.716567f},
    {0.850651f, 0.0f, 0.525731f}, {0.864188f, 0.442863f, -0.238856f}, {0.809017f, 0.309017f, -0.500000f},
    {0.951056f, 0.162460f, -0.262866f}, {0.525731f, 0.0f, -0.850651f}, {0.681718f, 0.147621f, -0.716567f},
    {0.681718f, -0.147621f, -0.716567f}, {0.850651f, 0.0f, -0.525731f}, {0.809017f, -0.309017f, -0.500000f},
    {0.864188f, -0.442863f, -0.238856f}, {0.951056f, -0.162460f, -0.262866f}, {0.147621f, 0.716567f, -0.681718f},
    {0.309017f, 0.500000f, -0.809017f}, {0.425325f, 0.688191f, -0.587785f}, {0.442863f, 0.238856f, -0.864188f},
    {0.587785f, 0.425325f, -0.688191f}, {0.688191f, 0.587785f, -0.425325f}, {-0.147621f, 0.716567f, -0.681718f},
    {-0.309017f, 0.500000f, -0.809017f}, {0.0f, 0.525731f, -0.850651f}, {-0.525731f, 0.0f, -0.850651f},
    {-0.442863f, 0.238856f, -0.864188f}, {-0.295242f, 0.0f, -0.955423f}, {-0.162460f, 0.262866f, -0.951056f},
    {0.0f, 0.0f, -1.000000f}, {0.295242f, 0.0f, -0.955423f}, {0.162460f, 0.262866f, -0.951056f},
    {-0.442863f, -0.238856f, -0.864188f}, {-0.309017f, -0.500000f, -0.809017f}, {-0.162460f, -0.262866f, -0.951056f},
    {0.0f, -0.850651f, -0.525731f}, {-0.147621f, -0.716567f, -0.681718f}, {0.147621f, -0.716567f, -0.681718f},
    {0.0f, -0.525731f, -0.850651f}, {0.309017f, -0.500000f, -0.809017f}, {0.442863f, -0.238856f, -0.864188f},
    {0.162460f, -0.262866f, -0.951056f}, {0.238856f, -0.864188f, -0.442863f}, {0.500000f, -0.809017f, -0.309017f},
    {0.425325f, -0.688191f, -0.587785f}, {0.716567f, -0.681718f, -0.147621f}, {0.688191f, -0.587785f, -0.425325f},
    {0.587785f, -0.425325f, -0.688191f}, {0.0f, -0.955423f, -0.295242f}, {0.0f, -1.000000f, 0.0f},
    {0.262866f, -0.951056f, -0.162460f}, {0.0f, -0.850651f, 0.525731f}, {0.0f, -0.955423f, 0.295242f},
    {0.238856f, -0.864188f, 0.442863f}, {0.262866f, -0.951056f, 0.162460f}, {0.500000f, -0.809017f, 0.309017f},
    {0.716567f, -0.681718f, 0.147621f}, {0.525731f, -0.850651f, 0.0f}, {-0.238856f, -0.864188f, -0.442863f},
    {-0.500000f, -0.809017f, -0.309017f}, {-0.262866f, -0.951056f, -0.162460f}, {-0.850651f, -0.525731f, 0.0f},
    {-0.716567f, -0.681718f, -0.147621f}, {-0.716567f, -0.681718f, 0.147621f}, {-0.525731f, -0.850651f, 0.0f},
    {-0.500000f, -0.809017f, 0.309017f}, {-0.238856f, -0.864188f, 0.442863f}, {-0.262866f, -0.951056f, 0.162460f},
    {-0.864188f, -0.442863f, 0.238856f}, {-0.809017f, -0.309017f, 0.500000f}, {-0.688191f, -0.587785f, 0.425325f},
    {-0.681718f, -0.147621f, 0.716567f}, {-0.442863f, -0.238856f, 0.864188f}, {-0.587785f, -0.425325f, 0.688191f},
    {-0.309017f, -0.500000f, 0.809017f}, {-0.147621f, -0.716567f, 0.681718f}, {-0.425325f, -0.688191f, 0.587785f},
    {-0.162460f, -0.262866f, 0.951056f}, {0.442863f, -0.238856f, 0.864188f}, {0.162460f, -0.262866f, 0.951056f},
    {0.309017f, -0.500000f, 0.809017f}, {0.147621f, -0.716567f, 0.681718f}, {0.0f, -0.525731f, 0.850651f},
    {0.425325f, -0.688191f, 0.587785f}, {0.587785f, -0.425325f, 0.688191f}, {0.688191f, -0.587785f, 0.425325f},
    {-0.955423f, 0.295242f, 0.0f}, {-0.951056f, 0.162460f, 0.262866f}, {-1.000000f, 0.0f, 0.0f},
    {-0.850651f, 0.0f, 0.525731f}, {-0.955423f, -0.295242f, 0.0f}, {-0.951056f, -0.162460f, 0.262866f},
    {-0.864188f, 0.442863f, -0.238856f}, {-0.951056f, 0.162460f, -0.262866f}, {-0.809017f, 0.309017f, -0.500000f},
    {-0.864188f, -0.442863f, -0.238856f}, {-0.951056f, -0.162460f, -0.262866f}, {-0.809017f, -0.309017f, -0.500000f},
    {-0.681718f, 0.147621f, -0.716567f}, {-0.681718f, -0.147621f, -0.716567f}, {-0.850651f, 0.0f, -0.525731f},
    {-0.688191f, 0.587785f, -0.425325f}, {-0.587785f, 0.425325f, -0.688191f}, {-0.425325f, 0.688191f, -0.587785f},
    {-0.425325f, -0.688191f, -0.587785f}, {-0.587785f, -0.425325f, -0.688191f}, {-0.688191f, -0.587785f, -0.425325f},
};

// Corners of a frame box: bit 2 of the index picks max x, and so on through
// this table rather than a formula, in the order the edges below name.
static constexpr int kCorner[8][3] = {{0, 0, 0}, {0, 1, 0}, {0, 1, 1}, {0, 0, 1},
                                      {1, 1, 0}, {1, 0, 0}, {1, 0, 1}, {1, 1, 1}};
// Each pair joins two corners that differ in a single coordinate, so a change to the order of
// kCorner needs a matching change here.
static constexpr int aedges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                      {6, 7}, {7, 4}, {0, 5}, {1, 4}, {2, 7}, {3, 6}};

static uint8_t* HeaderBase()
{
    return reinterpret_cast<uint8_t*>(paliashdr);
}

// The type is the caller's word alone: nothing checks that the offset really leads to a T.
// paliashdr must already be set for the current model.
template <typename T>
static T* AtOffset(int32_t offset)
{
    return reinterpret_cast<T*>(HeaderBase() + offset);
}

// The first match wins, so the order is a ranking: an unlit translucent model stays AV_T5 even
// when its entity asks for translucency. The clipper calls this as well, so both paths index
// d_polysetdraw alike.
alias_variant_t R_AliasVariant(const entity_t* e)
{
    const int flags = e->model->flags;
    if (flags & MODEL_UNLIT_TRANSLUCENT)
        return AV_T5;
    if (e->drawflags & DRAWFLAG_TRANSLUCENT)
        return AV_T;
    if (flags & MODEL_TRANSLUCENT)
        return AV_T2;
    if (flags & MODEL_HOLEY)
        return AV_T3;
    return AV_PLAIN;
}

// The intervals are running end times, not lengths, and the last one is the length of the whole
// cycle. With ends 1, 2 and 4 at time 7, one full cycle is taken off, which leaves 3; neither 1
// nor 2 lies above it, so member 2 is returned. The count must be at least 1 and the last end not
// zero. syncbase shifts the clock so that entities can run out of step.
int R_AliasGroupMember(const float* intervals, int count, float syncbase)
{
    const float full = intervals[count - 1];
    const float time = static_cast<float>(cl.time + syncbase);
    const float target = time - static_cast<float>(sat_cast<int>(time * (1 / full))) * full;
    for (int i = 0; i < count - 1; i++)
        if (intervals[i] > target)
            return i;
    return count - 1;
}

static void R_AliasTransformVector(const float in[3], float out[3])
{
    for (int i = 0; i < 3; i++)
        out[i] = DotProduct(in, aliastransform[i]) + aliastransform[i][3];
}

// The mask wraps any phase, negative ones included, into the table; this needs SINT_TABLE_SIZE to
// be a power of two.
static int TableSineIndex(double phase)
{
    return static_cast<int>(X_TruncWrap(phase) & (SINT_TABLE_SIZE - 1));
}

// The model-to-view transform of the current entity (without the prescale of
// the unclipped path).
static void R_AliasSetUpTransform()
{
    entity_t* e = currententity;
    const int modelflags = e->model->flags;
    float angles[3];
    // Such a model takes pitch and yaw from the direction to the viewer and keeps only its own
    // roll.
    if (modelflags & MODEL_FACE_VIEWER) {
        float d[3];
        VectorSubtract(r_origin, e->origin, d);
        VectorNormalize(d);
        float yaw, pitch;
        // Straight above or below there is no yaw to derive, so it is fixed at 0 and the pitch is
        // 90 or 270.
        if (d[0] == 0 && d[1] == 0) {
            yaw = 0;
            pitch = d[2] > 0 ? 90 : 270;
        } else {
            // Angles are cut to whole degrees and brought into 0 to 359: a viewer along negative y
            // gives -90, which becomes 270.
            yaw = static_cast<float>(static_cast<int>(std::atan2(d[1], d[0]) * 180 / M_PI));
            if (yaw < 0)
                yaw += 360;
            const double forward = std::sqrt(d[0] * d[0] + d[1] * d[1]);
            pitch = static_cast<float>(static_cast<int>(std::atan2(d[2], forward) * 180 / M_PI));
            if (pitch < 0)
                pitch += 360;
        }
        angles[0] = -pitch;
        angles[1] = yaw;
        angles[2] = e->angles[2];
    } else {
        angles[0] = -e->angles[0];
        angles[1] = e->angles[1];
        angles[2] = e->angles[2];
        // The yaw follows the clock at 108 degrees a second, a turn in about 3.3 seconds. Adding
        // the position lets models in different places turn out of phase.
        if (modelflags & MODEL_SPIN)
            angles[1] = anglemod(static_cast<float>((e->origin[0] + e->origin[1]) * 0.8 + cl.time * 108));
    }
    AngleVectors(angles, alias_forward, alias_right, alias_up);

    // The packed bytes scaled and placed; a scale keeps the box's centre, or
    // its bottom or top with an anchor bit (127.95 is half the byte range).
    const aliasmodel_t* m = pmdl;
    for (auto& row : tmatrix)
        for (float& x : row)
            x = 0;
    const int axes = e->drawflags & (DRAWFLAG_SCALE_XY | DRAWFLAG_SCALE_Z);
    // A scale of 0 counts as unset and 100 as full size. Naming both axis bits also leaves the
    // model unscaled.
    if (e->scale == 0 || e->scale == 100 || axes == (DRAWFLAG_SCALE_XY | DRAWFLAG_SCALE_Z)) {
        for (int i = 0; i < 3; i++) {
            tmatrix[i][i] = m->scale[i];
            tmatrix[i][3] = m->scale_origin[i];
        }
    } else {
        // The scale is a percentage. At 50, f is 0.5 and the shift factor is -0.5 * 127.95 =
        // -63.975, so byte 127.95 lands at 63.975 + 63.975 = 127.95: the middle of the box stays
        // where it was.
        const float f = static_cast<float>(e->scale * 0.01);
        float xyfact, zfact;
        float fs[3] = {f, f, f};
        if (axes == DRAWFLAG_SCALE_XY) {
            fs[2] = 1;
            xyfact = (f - 1) * 127.95f;
            zfact = 1;
        } else if (axes == DRAWFLAG_SCALE_Z) {
            fs[0] = fs[1] = 1;
            xyfact = 1;
            zfact = (f - 1) * 127.95f;
        } else {
            xyfact = zfact = (f - 1) * 127.95f;
        }
        for (int i = 0; i < 3; i++)
            tmatrix[i][i] = m->scale[i] * fs[i];
        tmatrix[0][3] = m->scale_origin[0] - m->scale[0] * xyfact;
        tmatrix[1][3] = m->scale_origin[1] - m->scale[1] * xyfact;
        // Both anchor bits together keep the centre.
        switch (e->drawflags & (DRAWFLAG_ANCHOR_BOTTOM | DRAWFLAG_ANCHOR_TOP)) {
        // With the plain origin, byte 0 keeps its height and the model shrinks or grows from its
        // bottom.
        case DRAWFLAG_ANCHOR_BOTTOM:
            tmatrix[2][3] = m->scale_origin[2];
            break;
        // Twice the centring shift holds the upper end: at half size, byte 255.9 lands at 127.95 +
        // 127.95 = 255.9.
        case DRAWFLAG_ANCHOR_TOP:
            tmatrix[2][3] = m->scale_origin[2] - 2 * zfact * m->scale[2];
            break;
        default:
            tmatrix[2][3] = m->scale_origin[2] - m->scale[2] * zfact;
            break;
        }
    }
    // The bob has to follow the scaling cases, since each of them assigns tmatrix[2][3] and would
    // overwrite it.
    if (modelflags & MODEL_SPIN)
        tmatrix[2][3] += sint_table[TableSineIndex((e->origin[0] + e->origin[1]) + cl.time * 488.9239851783025)] * 5.5f;

    float t2matrix[3][4], rotationmatrix[3][4];
    // The columns are the model's axes in world space. Right is negated because the model's y axis
    // points left. The offset comes from modelorg, which must already be set for this entity.
    for (int i = 0; i < 3; i++) {
        t2matrix[i][0] = alias_forward[i];
        t2matrix[i][1] = -alias_right[i];
        t2matrix[i][2] = alias_up[i];
        t2matrix[i][3] = -modelorg[i];
    }
    R_ConcatTransforms(t2matrix, tmatrix, rotationmatrix);
    // The view's up vector is negated so that y grows downwards as on the screen, and the forward
    // vector in row 2 makes the third result the depth.
    for (int i = 0; i < 3; i++) {
        viewmatrix[0][i] = vright[i];
        viewmatrix[1][i] = -vup[i];
        viewmatrix[2][i] = vpn[i];
    }
    viewmatrix[0][3] = viewmatrix[1][3] = viewmatrix[2][3] = 0;
    // Applied to a vertex, the product unpacks and scales first, then rotates and places, then
    // turns into the view.
    R_ConcatTransforms(viewmatrix, rotationmatrix, aliastransform);
}

// An entity may ask for a frame its model lacks; frame 0 then stands in, with a developer message.
// fmt_func is printed as the caller's name, and null chooses the message with the model's name
// instead.
static int CheckedFrame(const char* fmt_func)
{
    int frame = currententity->frame;
    if (frame >= pmdl->numframes || frame < 0) {
        if (fmt_func)
            CON_Printf(CON_DEVELOPER, "%s: no such frame %d\n", fmt_func, frame);
        else
            CON_Printf(CON_DEVELOPER, "No such frame %d %s\n", frame, pmodel->name);
        frame = 0;
    }
    return frame;
}

// Returns 0 when no part of the frame's box can be seen and 1 otherwise. trivial_accept becomes 0
// for a model that needs clip tests, 1 for one wholly inside the view, and 3 for one that is also
// far enough away for the other triangle drawer.
int R_AliasCheckBBox()
{
    entity_t* e = currententity;
    e->trivial_accept = 0;
    pmodel = e->model;
    paliashdr = static_cast<aliasheader_t*>(Mod_Extradata(pmodel));
    pmdl = AtOffset<aliasmodel_t>(paliashdr->model);
    R_AliasSetUpTransform();

    const aliasframedesc_t* desc = &paliashdr->frames[CheckedFrame(nullptr)];
    const uint8_t* lo = desc->bboxmin.v;
    const uint8_t* hi = desc->bboxmax.v;

    // The corners in view space, then the points where the box's edges cross
    // the near plane.
    float pts[8 + 12][3];
    bool clipped[8];
    int numpts = 0, numclipped = 0;
    // The smallest whole depth among the corners in front of the near plane; corners beyond 9999
    // do not raise it.
    int minz = 9999;
    for (int c = 0; c < 8; c++) {
        float in[3];
        for (int k = 0; k < 3; k++)
            in[k] = static_cast<float>(kCorner[c][k] ? hi[k] : lo[k]);
        R_AliasTransformVector(in, pts[c]);
        clipped[c] = pts[c][2] < ALIAS_Z_CLIP_PLANE;
        if (clipped[c])
            numclipped++;
        else if (pts[c][2] < minz)
            minz = sat_cast<int>(pts[c][2]);
    }
    numpts = 8;
    // The flag sits on the model, which several entities may share, so it describes the entity
    // checked last. R_AliasSetupSkin reads it, so the draw has to come before the check of another
    // entity with that model.
    if (numclipped == 0 && minz >= r_aliasmip.integer)
        pmodel->flags |= MODEL_FAR;
    else
        pmodel->flags &= ~MODEL_FAR;
    if (numclipped == 8)
        return 0;

    // Corners behind the near plane are left out of the screen test, as dividing by their depth
    // would give no useful position; the crossing points added below take their place.
    bool clippedpt[8 + 12];
    for (int c = 0; c < 8; c++)
        clippedpt[c] = clipped[c];
    if (numclipped) {
        for (const auto& edge : aedges) {
            const float* p0 = pts[edge[0]];
            const float* p1 = pts[edge[1]];
            // Ends on the same side have no crossing. Passing this test also means that the two
            // depths differ, so the division below is sound.
            if (clipped[edge[0]] == clipped[edge[1]])
                continue;
            // The share of the way from p0 to p1: for depths 2 and 10 and a plane at 4 it is 2 *
            // 1/8 = 0.25.
            const float frac = (ALIAS_Z_CLIP_PLANE - p0[2]) * (1 / (p1[2] - p0[2]));
            pts[numpts][0] = p0[0] + (p1[0] - p0[0]) * frac;
            pts[numpts][1] = p0[1] + (p1[1] - p0[1]) * frac;
            pts[numpts][2] = ALIAS_Z_CLIP_PLANE;
            clippedpt[numpts] = false;
            numpts++;
        }
    }

    // Each point sets a bit for every screen side it lies beyond. Flags of 1 and 3 give anyclip 3
    // and allclip 1: all points are past the left side, so the box is out of view. At least one
    // point is tested, because a box wholly behind the plane has already returned.
    int anyclip = 0, allclip = 0xF;
    for (int i = 0; i < numpts; i++) {
        if (clippedpt[i])
            continue;
        const float zi = 1 / pts[i][2];
        const float px = pts[i][0] * xscale * zi + xcenter;
        const float py = pts[i][1] * yscale * zi + ycenter;
        int flags = 0;
        if (px < r_refdef.fvrectx)
            flags |= 1;
        if (py < r_refdef.fvrecty)
            flags |= 2;
        if (px > r_refdef.fvrectright)
            flags |= 4;
        if (py > r_refdef.fvrectbottom)
            flags |= 8;
        anyclip |= flags;
        allclip &= flags;
    }
    if (allclip)
        return 0;
    // A box cut by the near plane never qualifies, even if its visible part fits the screen,
    // because the unclipped path divides by depth without a test.
    if (!anyclip && !numclipped) {
        e->trivial_accept = 1;
        // The distance asked for grows with the model's size.
        if (static_cast<float>(minz) > pmdl->size * r_resfudge + r_aliastransition)
            e->trivial_accept = 3;
    }
    return 1;
}

// The depth must not be zero. Both callers see to that: R_AliasPreparePoints skips vertices behind
// the near plane, and the near cut passes a point exactly on it. Skin coordinates, light and flags
// are left alone.
void R_AliasProjectFinalVert(finalvert_t* fv, const auxvert_t* av)
{
    const float zi = 1 / av->fv[2];
    fv->v[5] = sat_cast<int>(zi * ziscale);
    fv->v[0] = sat_cast<int>(av->fv[0] * aliasxscale * zi + aliasxcenter);
    fv->v[1] = sat_cast<int>(av->fv[1] * aliasyscale * zi + aliasycenter);
}

static void R_AliasSetupSkin()
{
    entity_t* e = currententity;
    // Numbers above 99 name a picture file instead of a model skin. Skin 0 is set up first for
    // them, so there is something to fall back on.
    int n = e->skinnum > 99 ? 0 : e->skinnum;
    if (n >= pmdl->numskins || n < 0) {
        CON_Printf(CON_DEVELOPER, "%s: no such skin # %d\n", "R_AliasSetupSkin", n);
        n = 0;
    }
    // A distant model uses the skin after the chosen one, provided there is one: with two skins, 0
    // becomes 1.
    if ((pmodel->flags & MODEL_FAR_SKIN) && (pmodel->flags & MODEL_FAR) && n + 1 < pmdl->numskins)
        n++;
    pskindesc = AtOffset<aliasskindesc_t>(paliashdr->skindesc) + n;
    // Any non-zero type is a group: the loader builds one for each.
    if (pskindesc->type != ALIAS_SKIN_SINGLE) {
        auto* group = AtOffset<aliasskingroup_t>(pskindesc->skin);
        const int i = R_AliasGroupMember(AtOffset<float>(group->intervals), group->numskins, e->syncbase);
        // From here on pskindesc is the group's current member, so the skin offset below is read
        // in the same way for single and grouped skins.
        pskindesc = &group->skindescs[i];
    }

    r_affinetridesc.pskin = AtOffset<uint8_t>(pskindesc->skin);
    r_affinetridesc.skinwidth = pmdl->skinwidth;
    r_affinetridesc.skinheight = pmdl->skinheight;
    if (e->skinnum > 99) {
        // The triangles' skin coordinates are the model's, so a picture
        // smaller than the model's skin would be read past its end: the
        // model's own skin serves then.
        char name[32];
        std::snprintf(name, sizeof(name), "gfx/skin%d.lmp", e->skinnum);
        pic_t* pic = Draw_CachePic(name);
        if (pic->width >= pmdl->skinwidth && pic->height >= pmdl->skinheight) {
            r_affinetridesc.pskin = pic->data();
            r_affinetridesc.skinwidth = pic->width;
            r_affinetridesc.skinheight = pic->height;
        }
    }
    r_affinetridesc.pskindesc = pskindesc;
    // Half the skin width in 16.16 fixed point, the shift for seam vertices of back-facing
    // triangles. A width of 296 gives 148 << 16 = 9699328. It has to follow the picture choice,
    // which may change the width.
    r_affinetridesc.seamfixupX16 = (r_affinetridesc.skinwidth >> 1) << 16;
}

// Chooses one light source: a spinning model pulses with the clock, then comes the entity's own
// fixed level, then a light style, and failing those the light passed in. The first two drop the
// direction. Must run after R_AliasSetUpTransform, whose axes it uses.
static void R_AliasSetupLighting(const lighting_t* plighting)
{
    entity_t* e = currententity;
    int ambient = plighting->ambientlight;
    int shade = plighting->shadelight;
    bool nodirection = false;
    const int mode = e->drawflags & DRAWFLAG_LIGHT_MASK;
    if (pmodel->flags & MODEL_SPIN) {
        ambient = shade = static_cast<int>(
            sint_table[TableSineIndex((e->origin[0] + e->origin[1]) + cl.time * 619.3037145591832)] * 34 + 94);
        nodirection = true;
    } else if (mode == DRAWFLAG_ABSLIGHT) {
        ambient = shade = e->abslight;
        nodirection = true;
    } else if (mode) {
        // The low bits pick a style counted from 24, so mode 1 reads style 25. Unlike the two
        // cases above, the light direction is kept.
        ambient = shade = d_lightstylevalue[24 + mode] / 2;
    }

    // The level is turned round for the drawers: 200 becomes 55 * 64 = 3520 and the minimum of 5
    // becomes 16000. A level of 255 or more would give 0 or less, so the result is raised to 5.
    r_ambientlight = ambient < 5 ? 5 : ambient;
    r_ambientlight = (255 - r_ambientlight) * 64;
    if (r_ambientlight < 5)
        r_ambientlight = 5;
    r_shadelight = static_cast<float>(shade < 0 ? 0 : shade) * 64;

    // A zero vector makes each cosine in VertexLight 0, which leaves the ambient value unshaded.
    if (nodirection || !plighting->plightvec) {
        r_plightvec[0] = r_plightvec[1] = r_plightvec[2] = 0;
        return;
    }
    const float* lv = plighting->plightvec;
    // Turning the one light vector into model space lets the normals be used as stored, without
    // rotating each of them. The signs match the axes in the transform, right negated.
    r_plightvec[0] = DotProduct(lv, alias_forward);
    r_plightvec[1] = -DotProduct(lv, alias_right);
    r_plightvec[2] = DotProduct(lv, alias_up);
}

// Type 0 is a single pose; other types lead to a group whose member is picked by time, just as for
// grouped skins.
static void R_AliasSetupFrame()
{
    const int frame = CheckedFrame("R_AliasSetupFrame");
    const aliasframedesc_t* desc = &paliashdr->frames[frame];
    if (desc->type == 0) {
        r_apverts = AtOffset<aliasvert_t>(desc->frame);
        return;
    }
    auto* group = AtOffset<aliasgroup_t>(desc->frame);
    const int i = R_AliasGroupMember(AtOffset<float>(group->intervals), group->numframes, currententity->syncbase);
    r_apverts = AtOffset<aliasvert_t>(group->frames[i].frame);
}

// A negative cosine marks a side turned towards the light, and lowering the value brightens it.
// With ambient 3520 and shade 6400, a cosine of -0.5 gives 3520 - 3200 = 320, and -1 would give
// -2880, held at 0. Sides turned away keep the ambient value.
static int VertexLight(const aliasvert_t* pv)
{
    const float* n = r_avertexnormals[pv->lightnormalindex];
    const float lightcos = DotProduct(n, r_plightvec);
    int temp = r_ambientlight;
    if (lightcos < 0) {
        temp += sat_cast<int>(lightcos * r_shadelight);
        if (temp < 0)
            temp = 0;
    }
    return temp;
}

// Triangles index positions and skin coordinates separately, so one vertex can need different
// coordinates in different triangles. They are therefore written just before each triangle is
// drawn. The seam bit is replaced and the clip bits stay.
static void SetSkinVert(finalvert_t* fv, const stvert_t* st)
{
    fv->v[2] = st->s;
    fv->v[3] = st->t;
    fv->flags = (fv->flags & ~FV_ONSEAM) | (st->onseam ? FV_ONSEAM : 0);
}

// Vertices that need clip tests: projected where in front of the near plane,
// with their clip bits; triangles then go to the drawer or the clipper.
static void R_AliasPreparePoints(polyset_draw_fn draw)
{
    const aliasvert_t* pv = r_apverts;
    for (int i = 0; i < r_anumverts; i++, pv++) {
        finalvert_t* fv = &pfinalverts[i];
        auxvert_t* av = &pauxverts[i];
        const float in[3] = {static_cast<float>(pv->v[0]), static_cast<float>(pv->v[1]), static_cast<float>(pv->v[2])};
        R_AliasTransformVector(in, av->fv);
        fv->flags = 0;
        fv->v[4] = VertexLight(pv);
        if (av->fv[2] < ALIAS_Z_CLIP_PLANE) {
            // Never read for a vertex behind the near plane; set so nothing is undefined.
            fv->v[0] = fv->v[1] = fv->v[5] = 0;
            // No side bits are set, as there is no screen position to test; R_AliasClip works them
            // out for the points cut on the near plane.
            fv->flags = FV_CLIP_NEAR;
            continue;
        }
        R_AliasProjectFinalVert(fv, av);
        if (fv->v[0] < r_refdef.aliasvrect.x)
            fv->flags |= FV_CLIP_LEFT;
        if (fv->v[1] < r_refdef.aliasvrect.y)
            fv->flags |= FV_CLIP_TOP;
        if (fv->v[0] > r_refdef.aliasvrectright)
            fv->flags |= FV_CLIP_RIGHT;
        if (fv->v[1] > r_refdef.aliasvrectbottom)
            fv->flags |= FV_CLIP_BOTTOM;
    }

    const stvert_t* stverts = AtOffset<stvert_t>(paliashdr->stverts);
    triangle_t* tri = AtOffset<triangle_t>(paliashdr->triangles);
    // Each call of the drawer gets a single triangle, because skin coordinates in shared vertices
    // are rewritten between triangles.
    r_affinetridesc.numtriangles = 1;
    for (int i = 0; i < pmdl->numtris; i++, tri++) {
        finalvert_t* f[3];
        for (int k = 0; k < 3; k++)
            f[k] = &pfinalverts[tri->vertindex[k]];
        // Three corners beyond the same side cannot show anything. Corners beyond different sides
        // share no bit and go on to the clipper, since the middle may cross the view.
        if (f[0]->flags & f[1]->flags & f[2]->flags & FV_CLIP_MASK)
            continue;
        const bool clipped = (f[0]->flags | f[1]->flags | f[2]->flags) & FV_CLIP_MASK;
        // the drawer would pass over a back side anyway
        if (!clipped && !r_affinetridesc.drawtype && !D_PolysetFacesFront(f[0], f[1], f[2]))
            continue;
        // Needed before the clipper as well, which copies these vertices and interpolates their
        // skin coordinates.
        for (int k = 0; k < 3; k++)
            SetSkinVert(f[k], &stverts[tri->stindex[k]]);
        if (!clipped) {
            // Set for each triangle, because a clipped one before it leaves these pointing at the
            // clipper's own data.
            r_affinetridesc.pfinalverts = pfinalverts;
            r_affinetridesc.ptriangles = tri;
            draw();
        } else {
            R_AliasClipTriangle(tri);
        }
    }
}

// A model wholly inside the view: one division per vertex through the
// prescaled rows, no clip tests.
static void R_AliasPrepareUnclippedPoints(polyset_draw_fn draw, polyset_finalverts_fn finalverts)
{
    const aliasvert_t* pv = r_apverts;
    for (int i = 0; i < r_anumverts; i++, pv++) {
        finalvert_t* fv = &pfinalverts[i];
        const float in[3] = {static_cast<float>(pv->v[0]), static_cast<float>(pv->v[1]), static_cast<float>(pv->v[2])};
        const float z = DotProduct(in, aliastransform[2]) + aliastransform[2][3];
        const float zi = 1 / z;
        // The third row was scaled by 2^-31, so this already is 2^31 divided by the real depth:
        // depth 64 gives 33554432. The same factor in the first two rows cancels out in the
        // products below.
        fv->v[5] = sat_cast<int>(zi);
        fv->v[0] = sat_cast<int>((DotProduct(in, aliastransform[0]) + aliastransform[0][3]) * zi + aliasxcenter);
        fv->v[1] = sat_cast<int>((DotProduct(in, aliastransform[1]) + aliastransform[1][3]) * zi + aliasycenter);
        fv->v[4] = VertexLight(pv);
        fv->flags = 0;
    }

    const stvert_t* stverts = AtOffset<stvert_t>(paliashdr->stverts);
    triangle_t* tri = AtOffset<triangle_t>(paliashdr->triangles);
    r_affinetridesc.pfinalverts = pfinalverts;
    r_affinetridesc.numtriangles = 1;
    if (!r_affinetridesc.drawtype) {
        // The edge-and-span drawer passes over back sides: the front ones of a
        // batch are listed first, without a branch per triangle (neighbouring
        // triangles face either way with no pattern a predictor could learn).
        constexpr int BATCH = 256;
        int front[BATCH];
        for (int first = 0; first < pmdl->numtris; first += BATCH) {
            const int n = std::min(BATCH, pmdl->numtris - first);
            int fronts = 0;
            for (int i = 0; i < n; i++) {
                const triangle_t* t = tri + first + i;
                // The index is written in any case, and the count moves on only for a front side,
                // so the next triangle overwrites a back one. With 0 facing back and 1 and 2
                // facing front, the list ends as 1, 2. This relies on the test returning 0 or 1.
                front[fronts] = first + i;
                fronts += D_PolysetFacesFront(&pfinalverts[t->vertindex[0]], &pfinalverts[t->vertindex[1]],
                                              &pfinalverts[t->vertindex[2]]);
            }
            // Skin coordinates are set in this second loop, one triangle at a time; the facing
            // test above runs before them and must not depend on them.
            for (int j = 0; j < fronts; j++) {
                triangle_t* t = tri + front[j];
                for (int k = 0; k < 3; k++)
                    SetSkinVert(&pfinalverts[t->vertindex[k]], &stverts[t->stindex[k]]);
                r_affinetridesc.ptriangles = t;
                draw();
            }
        }
        return;
    }
    // The other drawer gets all triangles, back sides included. Its finalverts step runs on the
    // three corners after their skin coordinates are in place and before the draw.
    for (int i = 0; i < pmdl->numtris; i++, tri++) {
        finalvert_t* f[3];
        for (int k = 0; k < 3; k++) {
            f[k] = &pfinalverts[tri->vertindex[k]];
            SetSkinVert(f[k], &stverts[tri->stindex[k]]);
        }
        r_affinetridesc.ptriangles = tri;
        finalverts(f[0], f[1], f[2]);
        draw();
    }
}

// The 64 x 256 colormap tinted through one row of the tint table, rebuilt
// only when the shade or the source changes.
static void R_AliasShadeColormap(entity_t* e)
{
    // Without a shade, a source or a tint table, globalcolormap keeps what it last held.
    if (!e->colorshade || !e->sourcecolormap || !transTable)
        return;
    // The source is compared by address, so new contents at the same address do not cause a
    // rebuild.
    if (e->colorshade == lastglobalcolor && e->sourcecolormap == lastsourcecolormap)
        return;
    lastglobalcolor = e->colorshade;
    lastsourcecolormap = e->sourcecolormap;
    // Each shade has a row of 256 entries: shade 3 starts at byte 768.
    const uint8_t* row = transTable + e->colorshade * 256;
    for (int i = 0; i < 64 * 256; i++)
        globalcolormap[i] = row[e->sourcecolormap[i]];
}

// Draws currententity. R_AliasCheckBBox must have run for it in its present pose, as
// trivial_accept decides whether the vertices are clip-tested at all.
void R_AliasDrawModel(lighting_t* plighting)
{
    entity_t* e = currententity;
    r_amodels_drawn++;
    pauxverts = auxverts;
    pfinalverts = finalverts;
    pmodel = e->model;
    paliashdr = static_cast<aliasheader_t*>(Mod_Extradata(pmodel));
    pmdl = AtOffset<aliasmodel_t>(paliashdr->model);

    R_AliasSetupSkin();
    R_AliasSetUpTransform();
    // Multiplying the projection scales into the matrix once saves those products for each vertex.
    // The rows must stay unscaled for the other path, which compares real depths with the near
    // plane.
    if (e->trivial_accept) {
        constexpr float k2_31 = 1.0f / 2147483648.0f;
        for (int j = 0; j < 4; j++) {
            aliastransform[0][j] *= aliasxscale * k2_31;
            aliastransform[1][j] *= aliasyscale * k2_31;
            aliastransform[2][j] *= k2_31;
        }
    }
    R_AliasSetupLighting(plighting);
    R_AliasSetupFrame();
    r_anumverts = pmdl->numverts;

    if (!e->colormap)
        Sys_Error("%s: !currententity->colormap", "R_AliasDrawModel");

    // Only a verdict of 3 allows this drawer, so a model that needs clipping always has drawtype
    // 0.
    r_affinetridesc.drawtype = (e->trivial_accept == 3) && r_recursiveaffinetriangles;
    if (r_affinetridesc.drawtype)
        D_PolysetUpdateTables();

    R_AliasShadeColormap(e);
    acolormap = e->colormap;
    // The view entity gets three times the usual inverse depth, as if it stood at a third of its
    // distance. This acts only in R_AliasProjectFinalVert, so only on the path with clip tests.
    ziscale = e == &cl.viewent ? 1.5f * 4294967296.0f : 2147483648.0f;

    // One variant picks both functions, so the vertex step and the drawer belong together.
    const alias_variant_t variant = R_AliasVariant(e);
    if (e->trivial_accept)
        R_AliasPrepareUnclippedPoints(d_polysetdraw[variant], d_polysetfinalverts[variant]);
    else
        R_AliasPreparePoints(d_polysetdraw[variant]);
}
