// The map builder's output checked against its input through the kit's own
// reader: invariants of the written file, not the builder's code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>

#include "kit/map_builder.h"
#include "kit/map_reader.h"

namespace {

using namespace kit;

// ---- the description, independently of the builder ---------------------

struct HalfSpace {
    // The normal points out of the solid and has length 1, so n . p - d is a signed distance in
    // map units: negative inside, positive outside. The 0.1 margin of nearest_plane depends on
    // that length.
    double n[3];
    double d; // inside: n . p <= d
};

double dotp(const double* n, const Point& p) { return n[0] * p[0] + n[1] * p[1] + n[2] * p[2]; }

// The low sides are written with negated normals so that all six read n . p <= d: a box from -8 to
// 8 on x gives -x <= 8 and x <= 8. When a low bound exceeds its high bound, no point satisfies
// both, and the box is simply empty.
std::vector<HalfSpace> box_halves(const double* lo, const double* hi)
{
    return {{{-1, 0, 0}, -lo[0]}, {{1, 0, 0}, hi[0]}, {{0, -1, 0}, -lo[1]},
            {{0, 1, 0}, hi[1]},   {{0, 0, -1}, -lo[2]}, {{0, 0, 1}, hi[2]}};
}

// Divides the normal and the distance by the same length, which leaves the plane where it is but
// makes distances to it true ones. The brush must have a cut with a non-zero normal; callers test
// b.cut first.
HalfSpace cut_half(const Brush& b)
{
    const Brush::Cut& c = *b.cut;
    double len = std::sqrt(c.normal.x * c.normal.x + c.normal.y * c.normal.y + c.normal.z * c.normal.z);
    return {{c.normal.x / len, c.normal.y / len, c.normal.z / len}, c.dist / len};
}

// The brush as half-spaces, grown by a hull box: the box's axial planes
// moved out (a sloped brush: the bounds of what the cut leaves), the cut
// plane moved out by the box's support distance.
std::vector<HalfSpace> brush_halves(const Brush& b, const HullBox& hb)
{
    double lo[3] = {b.mins.x, b.mins.y, b.mins.z}, hi[3] = {b.maxs.x, b.maxs.y, b.maxs.z};
    if (b.cut) {
        // Corners kept by the cut and the box edges' crossings of the cut.
        HalfSpace c = cut_half(b);
        std::vector<Point> pts;
        Point corner[8];
        // Bits 0, 1 and 2 of the corner number choose the high side on x, y and z, so corner 5 is
        // (hi, lo, hi). Two corners whose numbers differ in one bit share a box edge.
        for (int i = 0; i < 8; i++)
            corner[i] = {i & 1 ? hi[0] : lo[0], i & 2 ? hi[1] : lo[1], i & 4 ? hi[2] : lo[2]};
        for (int i = 0; i < 8; i++) {
            if (dotp(c.n, corner[i]) <= c.d + 1e-6)
                pts.push_back(corner[i]);
            for (int bit = 1; bit < 8; bit <<= 1) {
                // Setting a bit that is already set gives j == i and is skipped, so the twelve box
                // edges are visited once, from the end with the bit clear.
                int j = i | bit;
                if (j == i)
                    continue;
                double di = dotp(c.n, corner[i]) - c.d, dj = dotp(c.n, corner[j]) - c.d;
                if ((di < 0) != (dj < 0)) {
                    // The signed distances have opposite signs here, so the divisor is not zero
                    // and t lies between 0 and 1. With di = -2 and dj = 6, t = -2 / -8 = 0.25: the
                    // crossing is a quarter of the way from corner i to corner j.
                    double t = di / (di - dj);
                    Point p;
                    for (int k = 0; k < 3; k++)
                        p[k] = corner[i][k] + t * (corner[j][k] - corner[i][k]);
                    pts.push_back(p);
                }
            }
        }
        for (int k = 0; k < 3; k++) {
            // Starting from inverted bounds means that a cut which keeps no corner and crosses no
            // edge leaves lo above hi, a box that contains nothing.
            lo[k] = 1e30;
            hi[k] = -1e30;
            for (const Point& p : pts) {
                lo[k] = std::min(lo[k], p[k]);
                hi[k] = std::max(hi[k], p[k]);
            }
        }
    }
    for (int k = 0; k < 3; k++) {
        // The hull contents are asked for at the origin of the moving box, so the brush grows by
        // the box mirrored: the low side by its maxs, the high side by its mins. With a box from
        // -16 to 16, a brush from 0 to 32 becomes -16 to 48.
        lo[k] -= hb.maxs[k];
        hi[k] -= hb.mins[k];
    }
    std::vector<HalfSpace> h = box_halves(lo, hi);
    if (b.cut) {
        // The plane moves out by the furthest reach of the box against the normal, choosing mins
        // or maxs on each axis by the sign of the normal. For n = (0.6, 0, 0.8) and mins of -16 on
        // x and -24 on z, d grows by 9.6 + 19.2 = 28.8.
        HalfSpace c = cut_half(b);
        for (int k = 0; k < 3; k++)
            c.d += c.n[k] > 0 ? -c.n[k] * hb.mins[k] : -c.n[k] * hb.maxs[k];
        h.push_back(c);
    }
    return h;
}

// A point exactly on a plane counts as inside. Callers drop points close to a plane beforehand, so
// this choice does not decide a result.
bool inside(const std::vector<HalfSpace>& hs, const Point& p)
{
    for (const HalfSpace& h : hs)
        if (dotp(h.n, p) > h.d)
            return false;
    return true;
}

// Measures to the planes as if they were endless, not to the faces of the solid. A point far from
// the brush but level with its top is therefore also reported as near; that costs some samples but
// cannot give a wrong expectation.
double nearest_plane(const std::vector<HalfSpace>& hs, const Point& p)
{
    double m = 1e30;
    for (const HalfSpace& h : hs)
        m = std::min(m, std::fabs(dotp(h.n, p) - h.d));
    return m;
}

// Says which contents win where brushes overlap: -2 first, then -6, -5, -4 and -3. A value outside
// the table, such as the -9 in contents_map, ranks 1, which is above -1 only.
int rank(int c)
{
    static const std::map<int, int> order = {{-2, 6}, {-6, 5}, {-5, 4}, {-4, 3}, {-3, 2}, {-1, 0}};
    auto it = order.find(c);
    return it == order.end() ? 1 : it->second;
}

// Model 0 is the world, and model m is the brush entity at index m - 1. The result refers into d,
// so d must outlive it.
const std::vector<Brush>& model_brushes(const MapDesc& d, int model)
{
    return model == 0 ? d.brushes : d.brush_entities[model - 1].brushes;
}

// The region where the origin may stand with the whole box still in the world. Bounds shrink here,
// so mins goes with the low side, the reverse of brush_halves: a world from -256 and a box with
// mins -16 give -240. A box larger than the world leaves an empty region.
std::vector<HalfSpace> world_inside(const MapDesc& d, const HullBox& hb)
{
    double lo[3] = {d.world_mins.x - hb.mins[0], d.world_mins.y - hb.mins[1], d.world_mins.z - hb.mins[2]};
    double hi[3] = {d.world_maxs.x - hb.maxs[0], d.world_maxs.y - hb.maxs[1], d.world_maxs.z - hb.maxs[2]};
    return box_halves(lo, hi);
}

// Expected contents at p, or nullopt when p is too near a plane to say.
std::optional<int> expected_contents(const MapDesc& d, int model, const Point& p)
{
    const HullBox& none = kHullBoxes[0];
    int c = CONTENTS_EMPTY;
    if (model == 0) {
        std::vector<HalfSpace> w = world_inside(d, none);
        if (nearest_plane(w, p) < 0.1)
            return std::nullopt;
        // Outside the world box everything is solid, whatever brushes are described. Submodels
        // have no such shell and count as empty outside their brushes.
        if (!inside(w, p))
            return CONTENTS_SOLID;
    }
    for (const Brush& b : model_brushes(d, model)) {
        // Passes the address of x as an array of three doubles, which relies on x, y and z lying
        // next to each other in the point.
        std::vector<HalfSpace> hs = box_halves(&b.mins.x, &b.maxs.x);
        if (b.cut)
            hs.push_back(cut_half(b));
        if (nearest_plane(hs, p) < 0.1)
            return std::nullopt;
        // The strict comparison makes the result independent of brush order when ranks differ. In
        // contents_map the point (-125, -125, 20) lies in both the water and the plain box, and is
        // solid although the water comes first.
        if (inside(hs, p) && rank(b.contents) > rank(c))
            c = b.contents;
    }
    return c;
}

// Only solid and sky brushes block movement, so liquids are passed over. The loop goes on after a
// hit, because the planes of a later brush may still lie too near the point to judge it, and then
// the answer is nullopt rather than true.
std::optional<bool> expected_hull_solid(const MapDesc& d, int model, int hull, const Point& p)
{
    const HullBox& hb = kHullBoxes[hull];
    bool solid = false;
    if (model == 0) {
        std::vector<HalfSpace> w = world_inside(d, hb);
        if (nearest_plane(w, p) < 0.1)
            return std::nullopt;
        solid = !inside(w, p);
    }
    for (const Brush& b : model_brushes(d, model)) {
        if (b.contents != CONTENTS_SOLID && b.contents != CONTENTS_SKY)
            continue;
        std::vector<HalfSpace> hs = brush_halves(b, hb);
        if (nearest_plane(hs, p) < 0.1)
            return std::nullopt;
        solid = solid || inside(hs, p);
    }
    return solid;
}

// A box around a model's brushes (the world: its box), a little larger.
void model_bounds(const MapDesc& d, int model, double margin, Point& lo, Point& hi)
{
    if (model == 0) {
        // The margin puts part of the samples outside the model as well, so that the empty or
        // solid space around it is tested too.
        lo = {d.world_mins.x - margin, d.world_mins.y - margin, d.world_mins.z - margin};
        hi = {d.world_maxs.x + margin, d.world_maxs.y + margin, d.world_maxs.z + margin};
        return;
    }
    lo = {1e30, 1e30, 1e30};
    hi = {-1e30, -1e30, -1e30};
    for (const Brush& b : model_brushes(d, model))
        for (int k = 0; k < 3; k++) {
            lo[k] = std::min(lo[k], b.mins[k] - margin);
            hi[k] = std::max(hi[k], b.maxs[k] + margin);
        }
}

std::vector<Point> samples(const Point& lo, const Point& hi, int n, unsigned seed)
{
    // A fixed seed gives the same points on each run of a build, so a failure can be repeated. The
    // bounds must be in order, lo not above hi, as the distribution requires.
    std::mt19937 rng(seed);
    std::vector<Point> out;
    for (int i = 0; i < n; i++) {
        Point p;
        for (int k = 0; k < 3; k++)
            p[k] = std::uniform_real_distribution<double>(lo[k], hi[k])(rng);
        out.push_back(p);
    }
    return out;
}

// A map with every kind of contents, overlaps, general cut planes and a
// submodel with a sloped brush.
MapDesc contents_map()
{
    MapDesc d;
    d.world_mins = {-256, -256, 0};
    d.world_maxs = {256, 256, 256};
    // The second box covers a corner of the water so that precedence by rank is tested, and -9
    // stands for contents without a rank of their own. The cuts have normals along no axis, which
    // brings planes of arbitrary direction into the tree and the clip hulls.
    d.brushes = {
        box({-200, -200, 0}, {-100, -100, 40}, "*water1", CONTENTS_WATER),
        box({-150, -150, 0}, {-60, -60, 64}),  // solid over part of the water
        box({100, -200, 0}, {200, -100, 24}, "*slime1", CONTENTS_SLIME),
        box({100, 100, 0}, {200, 200, 24}, "*lava1", CONTENTS_LAVA),
        box({-64, -64, 224}, {64, 64, 256}, "sky1", CONTENTS_SKY),
        box({-200, 100, 0}, {-100, 200, 48}, "*current", -9),
        sloped({0, -40, 0}, {96, 40, 96}, {1, 1, 2}, {48, 0, 48}, "rock1"), // a general cut
        sloped({-40, 120, 0}, {40, 220, 200}, {-1, 1, 0}, {0, 170, 0}, "wall2"),
    };
    BrushEntity e;
    e.keys = {{"classname", "func_door"}};
    e.brushes = {box({150, 0, 0}, {166, 64, 96}, "door1"),
                 sloped({150, -80, 0}, {230, -16, 64}, {0, -1, 1}, {0, -80, 0}, "ramp1")};
    d.brush_entities = {e};
    d.vis = VisMode::Flood;
    return d;
}

// The map is given as a function so that each test can make its own description; points is the
// number of samples drawn per model, halved for the clip hulls.
struct Case {
    const char* name;
    MapDesc (*make)();
    int points;
};

const Case kCases[] = {
    {"room", map_room, 1500},
    {"tworooms", map_tworooms, 1500},
    {"features", map_features, 2500},
    {"contents", contents_map, 2500},
};

const BspFile& built(const Case& c)
{
    // Maps are built once and shared by the tests of the process. References into a std::map stay
    // valid when other entries are added, so the result can be kept; a test that wants to alter a
    // map must copy it.
    static std::map<std::string, BspFile> cache;
    auto it = cache.find(c.name);
    if (it == cache.end())
        it = cache.emplace(c.name, build_map(c.make())).first;
    return it->second;
}

// ---- tests ---------------------------------------------------------------

TEST(MapBuilder, LeafOfEveryPointHasTheBrushesContents)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        MapDesc d = c.make();
        // Goes through the written bytes and back instead of using the built structure, so an
        // error in writing a record shows up here as a wrong leaf.
        BspFile b = parse_bsp(serialize(built(c)));
        for (size_t m = 0; m < b.models.size(); m++) {
            Point lo, hi;
            model_bounds(d, static_cast<int>(m), 24, lo, hi);
            int checked = 0;
            for (const Point& p : samples(lo, hi, c.points, 7 + static_cast<unsigned>(m))) {
                std::optional<int> want = expected_contents(d, static_cast<int>(m), p);
                if (!want)
                    continue;
                int leaf = point_leaf(b, b.models[m].headnode[0], p);
                ASSERT_EQ(b.leafs[leaf].contents, *want) << "model " << m << " at " << p[0] << " " << p[1] << " " << p[2];
                // All solid space shares leaf 0. The world's open leaves are numbered from 1 to
                // visleafs, and leaves of submodels come after them, outside the range that
                // visibility rows cover.
                if (*want == CONTENTS_SOLID) {
                    EXPECT_EQ(leaf, 0);
                } else if (m == 0) {
                    EXPECT_TRUE(leaf >= 1 && leaf <= b.models[0].visleafs);
                } else {
                    EXPECT_GT(leaf, b.models[0].visleafs);
                }
                checked++;
            }
            // Samples near a plane are skipped, so more than half must have been judged; otherwise
            // the test could pass with hardly anything compared.
            EXPECT_GT(checked, c.points / 2);
        }
    }
}

TEST(MapBuilder, ClipHullsAreSolidExactlyInTheGrownBrushes)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        MapDesc d = c.make();
        const BspFile& b = built(c);
        for (size_t m = 0; m < b.models.size(); m++)
            for (int h = 1; h <= 5; h++) {
                Point lo, hi;
                model_bounds(d, static_cast<int>(m), 64, lo, hi);
                int solid = 0, open = 0;
                // The seed differs for each model and hull, for example 100 + 10 + 2 = 112 for
                // model 1, hull 2, so they do not all see the same random sequence.
                for (const Point& p : samples(lo, hi, c.points / 2, 100 + 10 * static_cast<unsigned>(m) + h)) {
                    std::optional<bool> want = expected_hull_solid(d, static_cast<int>(m), h, p);
                    if (!want)
                        continue;
                    int got = hull_contents(b, b.models[m].headnode[h], p);
                    ASSERT_EQ(got, *want ? CONTENTS_SOLID : CONTENTS_EMPTY)
                        << "model " << m << " hull " << h << " at " << p[0] << " " << p[1] << " " << p[2];
                    (*want ? solid : open)++;
                }
                EXPECT_GT(solid, 0);
                // Open points are required only of the world's hulls 1 to 4. Around a submodel the
                // samples reach just 64 units past its brushes, and a hull that grows them by as
                // much may leave no open point there.
                if (m == 0 && h != 5) {
                    EXPECT_GT(open, 0);
                }
            }
        EXPECT_EQ(b.models[0].headnode[6], 0);
        EXPECT_EQ(b.models[0].headnode[7], 0);
    }
}

// Brush faces of a model as (plane, bounds) pairs the written faces must lie in.
struct FaceHome {
    // The normal points to the side the face is seen from, so one brush side can have two homes
    // with opposite normals. The bounds are those of the whole brush box, before a cut.
    HalfSpace plane;
    Point lo, hi;
};

std::vector<FaceHome> face_homes(const MapDesc& d, int model)
{
    std::vector<FaceHome> homes;
    auto add_box = [&](const double* lo, const double* hi) {
        for (const HalfSpace& h : box_halves(lo, hi))
            homes.push_back({h, {lo[0], lo[1], lo[2]}, {hi[0], hi[1], hi[2]}});
    };
    if (model == 0) {
        // The outer walls, seen from inside the world box.
        double lo[3] = {d.world_mins.x, d.world_mins.y, d.world_mins.z};
        double hi[3] = {d.world_maxs.x, d.world_maxs.y, d.world_maxs.z};
        for (HalfSpace h : box_halves(lo, hi)) {
            // Turning the half-space round keeps the plane but makes it face the room: x <= 256
            // becomes normal (-1, 0, 0) with distance -256.
            for (double& v : h.n)
                v = -v;
            h.d = -h.d;
            homes.push_back({h, {lo[0], lo[1], lo[2]}, {hi[0], hi[1], hi[2]}});
        }
    }
    for (const Brush& b : model_brushes(d, model)) {
        // Remembers where this brush's entries begin, so that only they are doubled for a liquid,
        // not those of the walls or earlier brushes.
        size_t first = homes.size();
        add_box(&b.mins.x, &b.maxs.x);
        if (b.cut)
            homes.push_back({cut_half(b), {b.mins.x, b.mins.y, b.mins.z}, {b.maxs.x, b.maxs.y, b.maxs.z}});
        // A liquid's faces are also seen from inside.
        if (b.contents != CONTENTS_SOLID && b.contents != CONTENTS_SKY)
            for (size_t i = first, end = homes.size(); i < end; i++) {
                // Taken by value because push_back may move the vector's storage. The end of the
                // loop was fixed before it started; otherwise it would go on to turn round the
                // entries it adds.
                FaceHome h = homes[i];
                for (double& v : h.plane.n)
                    v = -v;
                h.plane.d = -h.plane.d;
                homes.push_back(h);
            }
    }
    return homes;
}

TEST(MapBuilder, FacesLieOnTheirPlanesInsideTheirBrushesAndLookIntoTheirLeaf)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        MapDesc d = c.make();
        const BspFile& b = built(c);
        // Together the checks on owner show that the models' face ranges split the face list: a
        // second claim on a face fails at once, and no -1 may remain at the end.
        std::vector<int> owner(b.faces.size(), -1);
        for (size_t m = 0; m < b.models.size(); m++)
            for (int f = b.models[m].firstface; f < b.models[m].firstface + b.models[m].numfaces; f++) {
                ASSERT_EQ(owner[f], -1);
                owner[f] = static_cast<int>(m);
            }
        ASSERT_EQ(std::count(owner.begin(), owner.end(), -1), 0);
        // Faces listed by the leaves they are seen from.
        std::vector<std::vector<int>> seen_from(b.faces.size());
        for (size_t l = 0; l < b.leafs.size(); l++)
            for (int k = 0; k < b.leafs[l].nummarksurfaces; k++)
                seen_from[b.marksurfaces.at(b.leafs[l].firstmarksurface + k)].push_back(static_cast<int>(l));
        for (size_t f = 0; f < b.faces.size(); f++) {
            const DFace& face = b.faces[f];
            const DPlane& pl = b.planes.at(face.planenum);
            // A face with side set looks against the normal of its plane, so n is the direction
            // the face really looks in, while pl.dist still belongs to the stored normal.
            double sign = face.side ? -1 : 1;
            double n[3] = {pl.normal[0] * sign, pl.normal[1] * sign, pl.normal[2] * sign};
            std::vector<Point> pts = face_points(b, static_cast<int>(f));
            ASSERT_GE(pts.size(), 3u);
            // On the plane, and wound clockwise seen from the front.
            double newell[3] = {0, 0, 0};
            Point centre{0, 0, 0};
            for (size_t i = 0; i < pts.size(); i++) {
                const Point& a = pts[i];
                const Point& q = pts[(i + 1) % pts.size()];
                // Multiplying by sign again undoes the flip for the comparison: with plane normal
                // (1, 0, 0), distance 64 and side 1, n . a is -64, and times -1 gives 64.
                EXPECT_NEAR(dotp(n, a) * sign, pl.dist, 0.02);
                // Sums the cross products of neighbouring vertices. The result is perpendicular to
                // the polygon, its length is twice the area, and its direction tells the winding.
                newell[0] += a[1] * q[2] - a[2] * q[1];
                newell[1] += a[2] * q[0] - a[0] * q[2];
                newell[2] += a[0] * q[1] - a[1] * q[0];
                for (int k = 0; k < 3; k++)
                    centre[k] += a[k] / pts.size();
            }
            // Clockwise winding makes the summed vector point against n. A square with side 32
            // gives -2048; a face without area gives about 0 and fails as well.
            EXPECT_LT(dotp(n, {newell[0], newell[1], newell[2]}), -0.01) << "face " << f;
            // On a face of one of its model's brushes, inside that brush's box.
            bool home = false;
            for (const FaceHome& h : face_homes(d, owner[f])) {
                if (std::fabs(h.plane.n[0] - n[0]) + std::fabs(h.plane.n[1] - n[1]) + std::fabs(h.plane.n[2] - n[2]) > 1e-4)
                    continue;
                // All vertices must fit the same home, both its plane and its box. Accepting
                // vertices from different homes would let through a face that spans two brushes.
                bool in = true;
                for (const Point& a : pts) {
                    if (std::fabs(dotp(h.plane.n, a) - h.plane.d) > 0.02)
                        in = false;
                    for (int k = 0; k < 3; k++)
                        if (a[k] < h.lo[k] - 0.02 || a[k] > h.hi[k] + 0.02)
                            in = false;
                }
                home = home || in;
            }
            EXPECT_TRUE(home) << "face " << f;
            // Seen from exactly the leaf in front of it.
            Point front{centre[0] + n[0] * 0.05, centre[1] + n[1] * 0.05, centre[2] + n[2] * 0.05};
            // The face is convex, so the mean of its vertices lies within it, and a step of 0.05
            // along n lands in the leaf it looks into. That leaf must be the only one that lists
            // the face.
            int leaf = point_leaf(b, b.models[owner[f]].headnode[0], front);
            ASSERT_EQ(seen_from[f].size(), 1u) << "face " << f;
            EXPECT_EQ(seen_from[f][0], leaf) << "face " << f;
            EXPECT_NE(b.leafs[leaf].contents, CONTENTS_SOLID);
            // Leaves bounded by liquid or sky hear it.
            const std::string& tex = b.textures.at(b.texinfo.at(face.texinfo).miptex)->name;
            // A leading '*' marks a liquid texture, and any of them, slime and lava included, must
            // raise ambient channel 0. Sky is checked on channel 1, where the level is exact.
            if (tex[0] == '*') {
                EXPECT_GE(b.leafs[leaf].ambient_level[0], 128);
            }
            if (tex.rfind("sky", 0) == 0) {
                EXPECT_EQ(b.leafs[leaf].ambient_level[1], 128);
            }
        }
        // Each node lists faces on its own plane.
        for (const DNode& node : b.nodes)
            for (int f = node.firstface; f < node.firstface + node.numfaces; f++)
                EXPECT_EQ(b.faces.at(f).planenum, node.planenum);
    }
}

TEST(MapBuilder, EdgesAreSharedWithConsistentWinding)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const BspFile& b = built(c);
        std::vector<int> forward(b.edges.size()), backward(b.edges.size());
        for (const DFace& f : b.faces) {
            for (int k = 0; k < f.numedges; k++) {
                int32_t e = b.surfedges.at(f.firstedge + k);
                // The sign of a surfedge gives the direction in which its edge is walked. Zero
                // cannot carry a sign, so edge 0 must stay unused, and the counting below starts
                // at 1.
                ASSERT_NE(e, 0) << "edge 0 has no direction";
                ASSERT_LT(static_cast<size_t>(std::abs(e)), b.edges.size());
                (e > 0 ? forward : backward)[std::abs(e)]++;
                // Each edge ends where the next one starts.
                int32_t n = b.surfedges.at(f.firstedge + (k + 1) % f.numedges);
                // A positive entry runs from v[0] to v[1], a negative one back: -7 starts at
                // edges[7].v[1] and ends at edges[7].v[0]. The modulo above joins the last edge to
                // the first, so the loop has to close.
                uint16_t end = e > 0 ? b.edges[e].v[1] : b.edges[-e].v[0];
                uint16_t start = n > 0 ? b.edges[n].v[0] : b.edges[-n].v[1];
                EXPECT_EQ(end, start);
            }
        }
        int shared = 0;
        for (size_t e = 1; e < b.edges.size(); e++) {
            // An edge is walked forward by one face and backward by at most one other. Two faces
            // with the same winding cross their common edge in opposite directions, so a second
            // forward use would mean that their windings disagree.
            EXPECT_EQ(forward[e], 1) << "edge " << e;
            EXPECT_LE(backward[e], 1) << "edge " << e;
            EXPECT_NE(b.edges[e].v[0], b.edges[e].v[1]);
            shared += backward[e];
        }
        EXPECT_GT(shared, static_cast<int>(b.edges.size()) / 3);
    }
}

// Neighbouring faces meet vertex to vertex: no vertex of a model's faces lies
// inside another face's edge, or the renderer's scan could open a crack there.
TEST(MapBuilder, NoVertexLiesInsideAnEdge)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const BspFile& b = built(c);
        for (const DModel& m : b.models) {
            // Vertices are gathered per model because submodels are separate from the world: a
            // door's corner may well touch the middle of a wall's edge.
            std::set<int> verts;
            for (int f = m.firstface; f < m.firstface + m.numfaces; f++)
                for (int k = 0; k < b.faces[f].numedges; k++) {
                    int32_t e = b.surfedges[b.faces[f].firstedge + k];
                    // Taking only the start vertex is enough, since the edges of a face form a
                    // closed loop and the end of one is the start of the next.
                    verts.insert(b.edges[std::abs(e)].v[e > 0 ? 0 : 1]);
                }
            for (int f = m.firstface; f < m.firstface + m.numfaces; f++)
                for (int k = 0; k < b.faces[f].numedges; k++) {
                    const DEdge& e = b.edges[std::abs(b.surfedges[b.faces[f].firstedge + k])];
                    const float* p = b.vertexes[e.v[0]].point;
                    const float* q = b.vertexes[e.v[1]].point;
                    double d[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
                    double len2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
                    for (int v : verts) {
                        const float* x = b.vertexes[v].point;
                        double w[3] = {x[0] - p[0], x[1] - p[1], x[2] - p[2]};
                        // The position of the vertex projected on the edge, from 0 at p to 1 at q.
                        // For an edge from (0, 0, 0) to (64, 0, 0) and a vertex at (32, 0, 5), t
                        // is 0.5 and off becomes 25.
                        double t = (w[0] * d[0] + w[1] * d[1] + w[2] * d[2]) / len2;
                        // Skips the edge's own ends and whatever lies beyond them; these also
                        // include other vertices that coincide with an end.
                        if (t <= 1e-4 || t >= 1 - 1e-4)
                            continue;
                        double off = 0;
                        for (int i = 0; i < 3; i++)
                            off += (w[i] - t * d[i]) * (w[i] - t * d[i]);
                        // off is a squared distance, so the limit of 1e-4 stands for 0.01 units.
                        EXPECT_GT(off, 1e-4) << "face " << f << " vertex " << v;
                    }
                }
        }
    }
}

TEST(MapBuilder, SurfaceExtentsTexturesAndLightmapsFitTheLoader)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const BspFile& b = built(c);
        for (size_t f = 0; f < b.faces.size(); f++) {
            const DFace& face = b.faces[f];
            const DTexinfo& ti = b.texinfo.at(face.texinfo);
            ASSERT_LT(static_cast<size_t>(ti.miptex), b.textures.size());
            const std::string& name = b.textures[ti.miptex]->name;
            bool special = name.rfind("sky", 0) == 0 || name[0] == '*';
            EXPECT_EQ(ti.flags, special ? TEX_SPECIAL : 0);
            int size[2];
            for (int a = 0; a < 2; a++) {
                double lo = 999999, hi = -99999;
                for (int16_t k = 0; k < face.numedges; k++) {
                    int32_t e = b.surfedges[face.firstedge + k];
                    const float* v = b.vertexes[b.edges[std::abs(e)].v[e >= 0 ? 0 : 1]].point;
                    // The texture coordinate of the vertex: its position projected on the texture
                    // axis, plus the shift in the fourth element.
                    double s = v[0] * ti.vecs[a][0] + v[1] * ti.vecs[a][1] + v[2] * ti.vecs[a][2] + ti.vecs[a][3];
                    lo = std::min(lo, s);
                    hi = std::max(hi, s);
                }
                // Bounds are widened to multiples of 16 before the difference is taken.
                // Coordinates from 10 to 250 give floor 0 and ceiling 16, an extent of 256,
                // although the face itself spans only 240.
                int extent = static_cast<int>(std::ceil(hi / 16) - std::floor(lo / 16)) * 16;
                EXPECT_LE(extent, 256) << "face " << f;
                // Light samples stand on both ends of the 16-texel steps, hence the extra one: an
                // extent of 256 needs 17.
                size[a] = extent / 16 + 1;
            }
            if (special) {
                EXPECT_EQ(face.lightofs, -1);
            } else {
                ASSERT_GE(face.lightofs, 0);
                // One byte per sample for a single style: a face of 17 by 17 samples needs 289
                // bytes from its offset on. The value 255 in the second slot ends the list of
                // styles.
                EXPECT_LE(static_cast<size_t>(face.lightofs) + size[0] * size[1], b.lightdata.size());
                EXPECT_EQ(face.styles[0], 0);
                EXPECT_EQ(face.styles[1], 255);
            }
        }
        for (const auto& t : b.textures) {
            ASSERT_TRUE(t);
            EXPECT_EQ(t->width % 16, 0u);
            EXPECT_EQ(t->height % 16, 0u);
            // Four sizes are stored, each a quarter of the one before: 1 + 1/4 + 1/16 + 1/64 =
            // 85/64. A 64 by 64 texture has 4096 * 85 / 64 = 5440 bytes.
            EXPECT_EQ(t->pixels.size(), t->width * t->height * 85 / 64);
            // The pixels follow a header of 40 bytes: a name of 16, two sizes and four offsets of
            // 4 each. The last level starts after the first three, so for 64 by 64 it is at 40 +
            // 5376 = 5416.
            EXPECT_EQ(t->offsets[0], 40u);
            EXPECT_EQ(t->offsets[3], 40 + t->width * t->height * 21 / 16);
            if (t->name.rfind("sky", 0) == 0) {
                EXPECT_EQ(t->width, 256u);
                EXPECT_EQ(t->height, 128u);
            }
        }
    }
}

std::vector<uint8_t> row_of(const std::vector<bool>& bits)
{
    // The row is rounded up to whole bytes, and the spare bits stay 0, so rows can be compared
    // byte by byte. Bits fill from the lowest: {1, 0, 1} gives the byte 5, and index 8 is bit 0 of
    // the second byte.
    std::vector<uint8_t> row((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); i++)
        if (bits[i])
            row[i >> 3] |= static_cast<uint8_t>(1 << (i & 7));
    return row;
}

TEST(MapBuilder, VisibilityRowsDecompressToWhatTheModeAsked)
{
    MapStats st;
    // All visible, and absent.
    MapDesc d = map_features();
    d.vis = VisMode::All;
    BspFile all = build_map(d, &st);
    // The same count serves the later builds too, because only the visibility mode changes and not
    // the geometry. Leaf l is described by row l - 1, since the solid leaf 0 has no bit.
    int n = st.world_leafs;
    ASSERT_GT(n, 8);
    for (int l = 1; l <= n; l++)
        EXPECT_EQ(leaf_vis_row(all, l), row_of(std::vector<bool>(n, true)));
    d.vis = VisMode::None;
    BspFile none = build_map(d);
    EXPECT_TRUE(none.visdata.empty());
    for (int l = 0; l <= n; l++)
        EXPECT_EQ(none.leafs[l].visofs, -1);
    // An explicit matrix, with zero runs.
    d.vis = VisMode::Explicit;
    d.vis_matrix.assign(n, std::vector<uint8_t>(n, 0));
    // Leaves see themselves, the first three also see the last two, and the rest follows from (i +
    // j) % 7. The middle rule works one way only, so a builder that swapped rows and columns would
    // be noticed.
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++)
            d.vis_matrix[i][j] = i == j || (i < 3 && j > n - 3) || (i + j) % 7 == 0;
    BspFile ex = build_map(d);
    for (int i = 0; i < n; i++) {
        std::vector<bool> want(n);
        for (int j = 0; j < n; j++)
            want[j] = d.vis_matrix[i][j];
        EXPECT_EQ(leaf_vis_row(ex, i + 1), row_of(want)) << "leaf " << i + 1;
    }
    // A matrix with one row too few no longer matches the number of leaves, and the build must
    // refuse it.
    d.vis_matrix.resize(n - 1);
    EXPECT_THROW(build_map(d), std::invalid_argument);
    // The two rooms' rule on leaf bounds.
    MapDesc t = map_tworooms();
    BspFile two = build_map(t, &st);
    bool zero_run = false;
    for (int i = 0; i < st.world_leafs; i++) {
        std::vector<bool> want(st.world_leafs);
        for (int j = 0; j < st.world_leafs; j++)
            want[j] = t.vis_rule(st.leaf_bounds[i], st.leaf_bounds[j]);
        EXPECT_EQ(leaf_vis_row(two, i + 1), row_of(want));
    }
    // A zero byte is written only as the mark of a run, with its length behind it. The search
    // stops before the last byte because a mark there would have no length.
    for (size_t i = 0; i + 1 < two.visdata.size(); i++)
        zero_run = zero_run || two.visdata[i] == 0;
    EXPECT_TRUE(zero_run);
}

TEST(MapBuilder, FloodedVisibilityStopsAtClosedWalls)
{
    // Two halves of the world box closed off from each other, one with a pillar.
    MapDesc d;
    d.world_mins = {-256, -128, 0};
    d.world_maxs = {256, 128, 128};
    d.brushes = {box({-16, -128, 0}, {16, 128, 128}), box({-160, -16, 0}, {-128, 16, 128})};
    d.vis = VisMode::Flood;
    MapStats st;
    BspFile b = build_map(d, &st);
    // More than two leaves means that the pillar has split its half, so leaves that must see each
    // other exist besides those that must not.
    ASSERT_GT(st.world_leafs, 2);
    for (int i = 0; i < st.world_leafs; i++) {
        // Flooding follows openings, not lines of sight. The wall fills the box from -16 to 16, so
        // leaves see each other exactly when both end at x <= -16 or neither does; the spaces on
        // either side of the pillar still see each other.
        std::vector<bool> want(st.world_leafs);
        for (int j = 0; j < st.world_leafs; j++)
            want[j] = (st.leaf_bounds[i].maxs.x <= -16) == (st.leaf_bounds[j].maxs.x <= -16);
        EXPECT_EQ(leaf_vis_row(b, i + 1), row_of(want)) << "leaf " << i + 1;
    }
}

TEST(MapBuilder, SubmodelsHaveTheirOwnTreesAndEntityText)
{
    MapDesc d = map_tworooms();
    BspFile b = build_map(d);
    ASSERT_EQ(b.models.size(), 3u);
    std::string text(b.entities.begin(), b.entities.end());
    EXPECT_EQ(text.back(), '\0');
    EXPECT_EQ(text.rfind("{\n\"classname\" \"worldspawn\"\n", 0), 0u);
    EXPECT_NE(text.find("\"classname\" \"func_door\"\n\"angle\" \"90\"\n\"speed\" \"100\"\n\"model\" \"*1\"\n}"), std::string::npos);
    EXPECT_NE(text.find("\"model\" \"*2\""), std::string::npos);
    EXPECT_NE(text.find("\"classname\" \"info_player_start\"\n\"origin\" \"-400 0 24\""), std::string::npos);
    int faces = 0;
    for (size_t m = 0; m < b.models.size(); m++) {
        const DModel& mod = b.models[m];
        // The face ranges follow one another without gaps in model order; the sum at the end must
        // reach the whole list.
        EXPECT_EQ(mod.firstface, faces);
        faces += mod.numfaces;
        EXPECT_GT(mod.numfaces, 0);
        // Clip hull roots are not shared between models, so moving one model's hull cannot involve
        // another's tree.
        for (int h = 1; h <= 5; h++)
            for (size_t o = 0; o < m; o++)
                EXPECT_NE(mod.headnode[h], b.models[o].headnode[h]);
        if (m > 0) {
            EXPECT_EQ(mod.visleafs, 0);
            EXPECT_GT(mod.headnode[0], b.models[m - 1].headnode[0]);
        }
    }
    EXPECT_EQ(faces, static_cast<int>(b.faces.size()));
    // The door's bounds.
    EXPECT_EQ(b.models[1].mins[0], -8);
    EXPECT_EQ(b.models[1].maxs[2], 128);
    d.entities_nul = false;
    EXPECT_NE(build_map(d).entities.back(), 0);
    // One marked to follow the point entities is written last, with the
    // model number of its place among the brush entities.
    d.brush_entities.push_back({{{"classname", "trigger_changelevel"}}, {box({448, 128, 0}, {496, 176, 128})}, true});
    // Added after the trigger, so it is model *4, yet its text comes before the point entities,
    // while the trigger keeps *3 and is written at the end. A model number therefore cannot be
    // derived from the order of the text.
    d.brush_entities.push_back({{{"classname", "func_wall"}}, {box({200, 128, 0}, {232, 160, 64})}});
    text = entity_text(d);
    EXPECT_TRUE(text.ends_with("\"origin\" \"320 96 128\"\n}\n{\n\"classname\" \"trigger_changelevel\"\n\"model\" \"*3\"\n}\n"))
        << text;
    EXPECT_LT(text.find("\"func_wall\"\n\"model\" \"*4\""), text.find("info_player_start"));
    EXPECT_EQ(build_map(d).models.size(), 5u);
}

TEST(MapBuilder, SameInputGivesTheSameBytes)
{
    // Compares a fresh build with the cached one, so anything that varies between two builds in
    // one process, such as an order taken from addresses, would change the bytes.
    for (const Case& c : kCases)
        EXPECT_EQ(serialize(build_map(c.make())), serialize(built(c))) << c.name;
}

TEST(MapBuilder, SubdivisionSizeSetsTheLargestExtent)
{
    // A room 512 wide: with cuts every 256 texels the floor's extents are 256
    // exactly; with 272 some reach 272.
    for (int size : {256, 272}) {
        MapDesc d = map_room();
        d.subdivide = size;
        BspFile b = build_map(d);
        int widest = 0;
        for (const DFace& f : b.faces) {
            const DTexinfo& ti = b.texinfo[f.texinfo];
            double lo = 1e9, hi = -1e9;
            for (int k = 0; k < f.numedges; k++) {
                int32_t e = b.surfedges[f.firstedge + k];
                const float* v = b.vertexes[b.edges[std::abs(e)].v[e >= 0 ? 0 : 1]].point;
                double s = v[0] * ti.vecs[0][0] + v[1] * ti.vecs[0][1] + v[2] * ti.vecs[0][2] + ti.vecs[0][3];
                lo = std::min(lo, s);
                hi = std::max(hi, s);
            }
            // Only the first texture axis is measured. Coordinates from 0 to 272 give (17 - 0) *
            // 16 = 272, and the equality below demands both that the size is never exceeded and
            // that some face reaches it.
            widest = std::max(widest, static_cast<int>(std::ceil(hi / 16) - std::floor(lo / 16)) * 16);
        }
        EXPECT_EQ(widest, size);
    }
}

TEST(MapBuilder, BadDescriptionsAreRefused)
{
    MapDesc d = map_room();
    // No width on x. The brushes that follow have contents that mean no brush at all, a side far
    // outside the room, and a texture name of 17 characters where the record holds 16 bytes.
    d.brushes = {box({0, 0, 0}, {0, 10, 10})};
    EXPECT_THROW(build_map(d), std::invalid_argument);
    d.brushes = {box({0, 0, 0}, {10, 10, 10}, "x", CONTENTS_EMPTY)};
    EXPECT_THROW(build_map(d), std::invalid_argument);
    d.brushes = {box({0, 0, 0}, {1000, 10, 10})};
    EXPECT_THROW(build_map(d), std::invalid_argument);
    d.brushes = {box({0, 0, 0}, {10, 10, 10}, "a_name_of_17chars")};
    EXPECT_THROW(build_map(d), std::invalid_argument);
    // Starts again from a good room so that only the new mistake can cause the refusal; the brush
    // with the long name would otherwise still be there.
    d = map_room();
    // 24 is not a multiple of 16, which texture sizes must be.
    d.textures = {{"wall1", 24, 64}};
    EXPECT_THROW(build_map(d), std::invalid_argument);
    d.textures = {{"wall1", 64, 64, 256, 0}};  // past the palette
    EXPECT_THROW(build_map(d), std::invalid_argument);
    d = map_room();
    // A brush entity without brushes, which would give a model with no faces or bounds.
    d.brush_entities = {BrushEntity{{{"classname", "func_wall"}}, {}}};
    EXPECT_THROW(build_map(d), std::invalid_argument);
    d = map_room();
    // Explicit visibility without a matrix: there is no row for any leaf.
    d.vis = VisMode::Explicit;
    EXPECT_THROW(build_map(d), std::invalid_argument);
}

// Colours given for a texture paint its checker; the others keep the
// colours picked from their names.
TEST(MapBuilder, TextureColoursOfTheDescriptionPaintItsPattern)
{
    MapDesc d = map_room();
    BspFile plain = build_map(d);
    d.textures = {{"floor1", 64, 64, 230, 12}};
    BspFile painted = build_map(d);
    // Looks only at the first width * height pixels, the full-size level; the reduced levels
    // behind it are left out. An unknown name gives an empty set.
    auto colours = [](const BspFile& b, const std::string& name) {
        for (const auto& t : b.textures)
            if (t && t->name == name)
                return std::set<uint8_t>(t->pixels.begin(), t->pixels.begin() + t->width * t->height);
        return std::set<uint8_t>{};
    };
    EXPECT_EQ(colours(painted, "floor1"), (std::set<uint8_t>{12, 230}));
    EXPECT_NE(colours(plain, "floor1"), colours(painted, "floor1"));
    EXPECT_EQ(colours(plain, "wall1"), colours(painted, "wall1"));
    // Also makes sure that the comparison above did not merely find two empty sets for a missing
    // texture.
    EXPECT_EQ(colours(plain, "wall1").size(), 2u);
}

// A brush's light style goes to its lit faces; the world's walls keep style 0.
TEST(MapBuilder, BrushLightStylesGoToTheirFaces)
{
    MapDesc d = map_room();
    d.brushes = {box({-32, -32, 0}, {32, 32, 64}, "pillar1")};
    d.brushes[0].style = 5;
    BspFile b = build_map(d);
    int styled = 0, plain = 0;
    for (const DFace& f : b.faces) {
        const bool pillar = b.textures.at(b.texinfo.at(f.texinfo).miptex)->name == "pillar1";
        // The style is looked up through the texture name, which works because no other surface of
        // this room uses pillar1.
        EXPECT_EQ(f.styles[0], pillar ? 5 : 0);
        EXPECT_EQ(f.styles[1], 255);
        (pillar ? styled : plain)++;
    }
    // Five and not six: the pillar stands on the floor, so its underside is not seen. Splitting
    // may only raise the number.
    EXPECT_GE(styled, 5);  // the sides and the top
    EXPECT_GE(plain, 6);
    d.brushes[0].style = 64;
    EXPECT_THROW(build_map(d), std::invalid_argument);
}

TEST(MapRecords, RawRecordsMakeBrokenFilesTheReaderRefuses)
{
    BspFile good = build_map(map_room());
    std::vector<uint8_t> bytes = serialize(good);
    for (int l = 0; l < NUM_LUMPS; l++) {
        LumpEntry e = lump_entry(bytes, l);
        EXPECT_EQ(e.fileofs % 4, 0);
        if (kRecordSize[l] > 1) {
            EXPECT_EQ(e.filelen % kRecordSize[l], 0);
        }
    }
    BspFile wrong = good;
    wrong.version = 30;
    EXPECT_THROW(parse_bsp(serialize(wrong)), MapReadError);
    std::vector<uint8_t> funny = bytes;
    LumpEntry planes = lump_entry(funny, LUMP_PLANES);
    // One byte more makes the length no multiple of the record size.
    set_lump_entry(funny, LUMP_PLANES, planes.fileofs, planes.filelen + 1);
    EXPECT_THROW(parse_bsp(funny), MapReadError);
    std::vector<uint8_t> past = bytes;
    // The offset itself is still within bounds, at the very end of the file, but the four bytes
    // asked for lie past it.
    set_lump_entry(past, LUMP_EDGES, static_cast<int32_t>(past.size()), 4);
    EXPECT_THROW(parse_bsp(past), MapReadError);
    std::vector<uint8_t> cut = bytes;
    cut.resize(cut.size() / 2);
    EXPECT_THROW(parse_bsp(cut), MapReadError);
    BspFile cycle = good;
    // Both children of node 0 lead to node 1 and both of node 1 back to node 0, so the descent
    // never meets a leaf wherever the point lies. The reader must notice this instead of looping.
    cycle.nodes[1].children[0] = 0;
    cycle.nodes[1].children[1] = 0;
    cycle.nodes[0].children[0] = 1;
    cycle.nodes[0].children[1] = 1;
    EXPECT_THROW(point_leaf(parse_bsp(serialize(cycle)), 0, {0, 0, 64}), MapReadError);
    BspFile range = good;
    // The first index past the last plane, the smallest value that is out of range.
    range.nodes[0].planenum = static_cast<int32_t>(range.planes.size());
    EXPECT_THROW(point_leaf(range, 0, {0, 0, 64}), MapReadError);
    // Texture lump variants survive the round trip.
    BspFile tex = good;
    // An absent entry in the texture list has to keep its place, since faces refer to textures by
    // index. The second one is given as 256 full-size pixels and comes back with 256 * 85 / 64 =
    // 340, the reduced levels included.
    tex.textures.push_back(std::nullopt);
    tex.textures.push_back(make_miptex("+0lava", 16, 16, std::vector<uint8_t>(256, 7)));
    BspFile back = parse_bsp(serialize(tex));
    ASSERT_EQ(back.textures.size(), good.textures.size() + 2);
    EXPECT_FALSE(back.textures[good.textures.size()]);
    EXPECT_EQ(back.textures.back()->name, "+0lava");
    EXPECT_EQ(back.textures.back()->pixels.size(), 340u);
    tex.has_texture_lump = false;
    EXPECT_EQ(lump_entry(serialize(tex), LUMP_TEXTURES).filelen, 0);
}

TEST(MapRecords, VisRowsCompressZeroRuns)
{
    EXPECT_EQ(compress_vis_row({0xFF, 0, 0, 0, 0x01}), (std::vector<uint8_t>{0xFF, 0, 3, 0x01}));
    std::vector<uint8_t> zeros(300, 0);
    // The length of a run is one byte, so 300 zeros become two runs, 255 and 45.
    EXPECT_EQ(compress_vis_row(zeros), (std::vector<uint8_t>{0, 255, 0, 45}));
}

TEST(MapText, DescriptionsParseAndBadLinesNameTheirNumber)
{
    // A slope is kept in the same list as the brushes, which makes three for the world. Between
    // model and end, brushes go to the submodel instead. Quotes hold a value with spaces together,
    // as in the origin.
    MapDesc d = parse_map_text(
        "# a room\n"
        "world -128 -128 0 128 128 128\n"
        "light 150\n"
        "vis flood\n"
        "texture wall1 32 32\n"
        "brush -32 -32 0 32 32 32 solid crate1\n"
        "slope 64 -32 0 96 32 32 -1 0 1 64 0 0 solid ramp1\n"
        "brush -96 -96 0 -64 -64 16 water *water1\n"
        "worldspawn message \"a room\"\n"
        "entity classname info_player_start origin \"0 0 24\"\n"
        "model classname func_door\n"
        "brush -8 64 0 8 96 64\n"
        "end\n");
    EXPECT_EQ(d.world_maxs.z, 128);
    EXPECT_EQ(d.light, 150);
    EXPECT_EQ(d.vis, VisMode::Flood);
    ASSERT_EQ(d.brushes.size(), 3u);
    EXPECT_TRUE(d.brushes[1].cut);
    EXPECT_EQ(d.brushes[2].contents, CONTENTS_WATER);
    EXPECT_EQ(d.brushes[2].textures[0], "*water1");
    ASSERT_EQ(d.brush_entities.size(), 1u);
    EXPECT_EQ(d.brush_entities[0].brushes.size(), 1u);
    EXPECT_EQ(d.point_entities[0][1].second, "0 0 24");
    EXPECT_EQ(d.worldspawn[0].second, "a room");
    EXPECT_NO_THROW(build_map(d));
    const std::pair<const char*, const char*> bad[] = {
        {"world 0 0 0 1 1\n", "line 1"},
        {"light 100\nbrush 0 0 0 1 1 1 mud\n", "line 2"},
        {"model classname x\nbrush 0 0 0 1 1 1\n", "model without end"},
        {"end\n", "end without model"},
        {"entity classname\n", "pairs"},
        {"fly 1 2\n", "unknown command"},
    };
    for (const auto& [text, want] : bad) {
        try {
            parse_map_text(text);
            // Reached only when the text was accepted, which is a failure here.
            ADD_FAILURE() << text;
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(want), std::string::npos) << e.what();
        }
    }
}

TEST(MapBuilder, LargeMapHasThousandsOfFacesWithinTheFormatsLimits)
{
    MapDesc d = map_large();
    MapStats st;
    BspFile b = build_map(d, &st);
    EXPECT_GT(b.faces.size(), 10000u);
    EXPECT_GT(st.world_leafs, 3000);
    EXPECT_GT(serialize(b).size(), 1500000u);
    // A sample of points against the brushes.
    Point lo, hi;
    model_bounds(d, 0, 8, lo, hi);
    int checked = 0;
    // Just 300 points, since each one is held against all brushes of a very large description.
    for (const Point& p : samples(lo, hi, 300, 5)) {
        std::optional<int> want = expected_contents(d, 0, p);
        if (!want)
            continue;
        EXPECT_EQ(b.leafs[point_leaf(b, 0, p)].contents, *want);
        // Hull planes lie elsewhere than the brush planes, so a point that was clear for the
        // contents may still be too near here; it then counts as checked by its contents alone.
        std::optional<bool> solid = expected_hull_solid(d, 0, 1, p);
        if (solid) {
            EXPECT_EQ(hull_contents(b, b.models[0].headnode[1], p), *solid ? CONTENTS_SOLID : CONTENTS_EMPTY);
        }
        checked++;
    }
    EXPECT_GT(checked, 100);
}

} // namespace
