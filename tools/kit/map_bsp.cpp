/*
 * Turns convex brushes, given as sets of planes, into a BSP tree and then into the face pieces
 * that lie on its nodes. PlaneSet stores each distinct plane once, and a plane number is the
 * stored index times two, plus one when it faces the other way, so `pnum >> 1` is the index.
 * make_frag clips planes into a convex Frag, build_tree cuts the frags by chosen planes until each
 * region is a leaf, and face_pieces pushes brush sides down the finished tree. Nodes refer to
 * planes by index, so these steps must share one PlaneSet. A child below zero names leaf `-1 -
 * child`, any other a node.
 */
#include "kit/map_bsp.h"

#include <algorithm>
#include <stdexcept>

namespace kit::bsp {

namespace {

double snap(double v, double eps)
{
    double r = std::round(v);
    return std::fabs(v - r) < eps ? r : v;
}

// Whole units of distance are 8 keys apart, which leaves room for the types 0 to 5 without a
// clash: d = 64.5 with type 2 gives 514, and d = -0.5 with type 2 gives -6.
int64_t bucket_key(int type, double d)
{
    return static_cast<int64_t>(std::floor(d)) * 8 + type;
}

} // namespace

// Returns the number of a plane, adding it when no stored one matches. The normal may have any
// length but zero, as both it and d are divided by that length. For n = (0, 0, -2) and d = -128
// they become (0, 0, -1) and -64, are turned round to (0, 0, 1) and 64, and the result is the
// stored index times two plus one.
int PlaneSet::find(V3 n, double d)
{
    double len = length(n);
    if (len < 1e-9)
        throw std::invalid_argument("map: plane without a normal");
    n = n * (1.0 / len);
    d /= len;
    // Rounding noise is taken off components near 0 and 1, because the axial test below and the
    // exact midpoints in split_winding compare with 1 by equality.
    for (int i = 0; i < 3; i++) {
        if (std::fabs(n[i]) < 1e-9)
            n[i] = 0;
        else if (std::fabs(std::fabs(n[i]) - 1) < 1e-9)
            n[i] = n[i] > 0 ? 1 : -1;
    }
    d = snap(d, 1e-6);
    // On a tie the lower axis wins, and the small margin keeps noise from changing that, so a 45
    // degree plane gets the same type and facing each time it is computed.
    int axis = 0;
    for (int i = 1; i < 3; i++)
        if (std::fabs(n[i]) > std::fabs(n[axis]) + 1e-12)
            axis = i;
    bool axial = std::fabs(n[axis]) == 1.0;
    int type = axial ? axis : 3 + axis;
    int flip = 0;
    // The stored form points along the positive direction of its main axis, so a plane and its
    // opposite share one entry and differ only in the flip bit.
    if (n[axis] < 0) {
        n = -n;
        d = -d;
        flip = 1;
    }
    // Two distances within the 0.001 tolerance can fall on either side of a whole number, such as
    // 63.9995 and 64.0002, so the buckets one unit below and above are searched as well.
    for (int64_t k = bucket_key(type, d) - 8; k <= bucket_key(type, d) + 8; k += 8) {
        auto it = buckets_.find(k);
        if (it == buckets_.end())
            continue;
        for (int idx : it->second) {
            const Plane& p = planes_[idx];
            if (p.type == type && std::fabs(p.d - d) < 0.001 && std::fabs(p.n.x - n.x) < 1e-6 &&
                std::fabs(p.n.y - n.y) < 1e-6 && std::fabs(p.n.z - n.z) < 1e-6)
                return idx * 2 + flip;
        }
    }
    int idx = static_cast<int>(planes_.size());
    planes_.push_back({n, d, type});
    buckets_[bucket_key(type, d)].push_back(idx);
    return idx * 2 + flip;
}

// Makes a square on the plane reaching 131072 units each way from the point nearest the origin,
// meant to be clipped down afterwards. Its points run clockwise seen from the side the normal
// points to; make_frag and the caps in split_frag inherit that order.
Winding base_winding(const Plane& p)
{
    int axis = 0;
    for (int i = 1; i < 3; i++)
        if (std::fabs(p.n[i]) > std::fabs(p.n[axis]))
            axis = i;
    // The helper direction must not be parallel to the normal, so z serves unless z is the main
    // axis, and then x does. The next step removes its part along the normal.
    V3 up = axis == 2 ? V3{1, 0, 0} : V3{0, 0, 1};
    up = up - p.n * dot(up, p.n);
    up = up * (1.0 / length(up));
    V3 right = cross(up, p.n);
    V3 org = p.n * p.d;
    const double big = 131072;
    up = up * big;
    right = right * big;
    return {org - right + up, org + right + up, org + right - up, org - right - up};
}

// Cuts a convex winding by a plane into the part in front and the part behind, keeping the point
// order. A winding wholly within kOnEpsilon of the plane, or an empty one, goes to both outputs,
// so callers that care test on_plane. The outputs are cleared first, hence `w` must not be one of
// them.
void split_winding(const Winding& w, const Plane& p, Winding& front, Winding& back)
{
    front.clear();
    back.clear();
    size_t n = w.size();
    // Windings are small: keep the per-point work off the heap.
    double dist_small[32];
    int side_small[32];
    std::vector<double> dist_big;
    std::vector<int> side_big;
    double* dist = dist_small;
    int* side = side_small;
    if (n > 32) {
        dist_big.resize(n);
        side_big.resize(n);
        dist = dist_big.data();
        side = side_big.data();
    }
    int counts[3] = {0, 0, 0};
    for (size_t i = 0; i < n; i++) {
        dist[i] = dot(w[i], p.n) - p.d;
        side[i] = dist[i] > kOnEpsilon ? 0 : dist[i] < -kOnEpsilon ? 1 : 2;
        counts[side[i]]++;
    }
    if (!counts[0] && !counts[1]) {
        front = w;
        back = w;
        return;
    }
    // Points on the plane do not count as being in front, so a winding that only touches it goes
    // whole to one side and no sliver is made.
    if (!counts[0]) {
        back = w;
        return;
    }
    if (!counts[1]) {
        front = w;
        return;
    }
    front.reserve(n + 2);
    back.reserve(n + 2);
    for (size_t i = 0; i < n; i++) {
        const V3& a = w[i];
        if (side[i] == 2) {
            front.push_back(a);
            back.push_back(a);
            continue;
        }
        (side[i] == 0 ? front : back).push_back(a);
        size_t j = (i + 1) % n;
        // There is no crossing to add when the edge stays on one side or ends on the plane; in the
        // latter case the end point joins both parts on its own turn.
        if (side[j] == 2 || side[j] == side[i])
            continue;
        // The distances have opposite signs here, so t lies between 0 and 1: from 3 in front to 1
        // behind gives 3 / (3 + 1) = 0.75 of the way.
        double t = dist[i] / (dist[i] - dist[j]);
        V3 b = w[j];
        V3 mid;
        for (int k = 0; k < 3; k++) {
            // Exact on axial planes, so shared splits give equal points.
            if (p.n[k] == 1)
                mid[k] = p.d;
            else if (p.n[k] == -1)
                mid[k] = -p.d;
            else
                mid[k] = a[k] + t * (b[k] - a[k]);
        }
        front.push_back(mid);
        back.push_back(mid);
    }
    if (front.size() < 3)
        front.clear();
    if (back.size() < 3)
        back.clear();
}

// A winding that lies in the plane survives whichever side is asked for, since split_winding hands
// it to both.
Winding clip_winding(const Winding& w, const Plane& p, bool keep_front)
{
    Winding f, b;
    split_winding(w, p, f, b);
    return keep_front ? f : b;
}

bool on_plane(const Winding& w, const Plane& p)
{
    for (const V3& v : w)
        if (std::fabs(dot(v, p.n) - p.d) > kOnEpsilon)
            return false;
    return true;
}

// Adds up the cross products of the triangles fanned out from point 0; half the length of the sum
// is the area, whichever way the points run.
double winding_area(const Winding& w)
{
    V3 total;
    for (size_t i = 2; i < w.size(); i++)
        total = total + cross(w[i - 1] - w[0], w[i] - w[0]);
    return 0.5 * length(total);
}

// Must run again whenever the sides change, as classify and carve rely on these bounds. With no
// sides the box stays inside out, mins above maxs, and classify then answers NONE.
void Frag::bound()
{
    mins = {1e30, 1e30, 1e30};
    maxs = {-1e30, -1e30, -1e30};
    for (const Side& s : sides)
        for (const V3& v : s.w)
            for (int k = 0; k < 3; k++) {
                mins[k] = std::min(mins[k], v[k]);
                maxs[k] = std::max(maxs[k], v[k]);
            }
}

// Builds a brush from planes that face outward, with the volume behind them all. Each plane's huge
// square is clipped by the other planes, and what is left is that side. `tags` runs parallel to
// `pnums`. A plane that the others cut away entirely, or down to an area of 0.01 or less, gives no
// side.
Frag make_frag(PlaneSet& planes, const std::vector<int>& pnums, const std::vector<int>& tags, int brush, int contents)
{
    Frag f;
    f.brush = brush;
    f.contents = contents;
    for (size_t i = 0; i < pnums.size(); i++) {
        Winding w = base_winding(planes.oriented(pnums[i]));
        for (size_t j = 0; j < pnums.size() && !w.empty(); j++) {
            if (j == i || pnums[j] == pnums[i])
                continue;
            w = clip_winding(w, planes.oriented(pnums[j]));
        }
        if (w.size() >= 3 && winding_area(w) > 0.01) {
            // `open` is the part of the side that may still call for a split plane; at first that
            // is the whole side.
            Winding open = w;
            f.sides.push_back({pnums[i], std::move(w), false, tags[i], {std::move(open)}});
        }
    }
    // Fewer than four sides cannot enclose a volume, so the frag is emptied; build_tree skips such
    // frags.
    if (f.sides.size() < 4)
        f.sides.clear();
    f.bound();
    return f;
}

// Decides which contents a leaf gets when several frags share it: the highest rank wins, so lava
// and water together make lava. A value not listed ranks above empty and below water.
int contents_rank(int c)
{
    switch (c) {
    case -2: return 6; // solid
    case -6: return 5; // sky
    case -5: return 4; // lava
    case -4: return 3; // slime
    case -3: return 2; // water
    case -1: return 0; // empty
    default: return 1;
    }
}

namespace {

void bounds_of(const Winding& w, V3& lo, V3& hi)
{
    lo = {1e30, 1e30, 1e30};
    hi = {-1e30, -1e30, -1e30};
    for (const V3& v : w)
        for (int k = 0; k < 3; k++) {
            lo[k] = std::min(lo[k], v[k]);
            hi[k] = std::max(hi[k], v[k]);
        }
}

// Removes from `w` the part covered by the convex `cover` on the same plane.
std::vector<Winding> subtract_convex(const Winding& w, const Winding& cover, V3 normal)
{
    // Each edge of `cover` cuts off what lies beyond it as a finished part, and the rest goes on
    // to the next edge; what remains at the end is covered and dropped. A 32-unit square in the
    // middle of a 64-unit one leaves strips of 64x16, 48x16, 48x16 and 32x16. Because edges cut as
    // endless lines, a winding that misses the cover can still come back in several parts.
    std::vector<Winding> result;
    Winding rest = w;
    V3 centre;
    for (const V3& v : cover)
        centre = centre + v;
    centre = centre * (1.0 / cover.size());
    for (size_t i = 0; i < cover.size() && !rest.empty(); i++) {
        V3 a = cover[i], b = cover[(i + 1) % cover.size()];
        V3 en = cross(b - a, normal);
        double len = length(en);
        if (len < 1e-9)
            continue;
        en = en * (1.0 / len);
        Plane ep{en, dot(en, a), 3};
        // The edge plane is turned to face away from the middle of the cover, so the cover's
        // points may run either way round.
        if (dot(centre, ep.n) - ep.d > 0) {
            ep.n = -ep.n;
            ep.d = -ep.d;
        }
        Winding out, in;
        split_winding(rest, ep, out, in);
        if (on_plane(rest, ep))
            continue;
        if (out.size() >= 3 && winding_area(out) > 0.01)
            result.push_back(std::move(out));
        rest = std::move(in);
    }
    return result;
}


// The position of a frag relative to a plane, with kOnEpsilon of slack. NONE means flat against
// the plane or without sides.
enum Where { FRONT, BACK, SPLIT, NONE };

// Which side of the stored plane `pi` a frag lies on, by its points.
Where classify(const Frag& f, const Plane& p)
{
    // An axial plane's type is its axis, and its stored normal is positive there, so the box alone
    // gives the answer. A frag from 0 to 64 in x against the plane x = 64 has lo = -64 and hi = 0,
    // which is BACK.
    if (p.type < 3) {
        double lo = f.mins[p.type] - p.d, hi = f.maxs[p.type] - p.d;
        if (lo >= -kOnEpsilon && hi <= kOnEpsilon)
            return NONE;
        if (lo >= -kOnEpsilon)
            return FRONT;
        if (hi <= kOnEpsilon)
            return BACK;
        return SPLIT;
    }
    double lo = 1e30, hi = -1e30;
    for (const Side& s : f.sides)
        for (const V3& v : s.w) {
            double d = dot(v, p.n) - p.d;
            lo = std::min(lo, d);
            hi = std::max(hi, d);
        }
    if (lo >= -kOnEpsilon && hi <= kOnEpsilon)
        return NONE;
    if (lo >= -kOnEpsilon)
        return FRONT;
    if (hi <= kOnEpsilon)
        return BACK;
    return SPLIT;
}

// The comparison ignores the facing, so sides on either face of the plane are marked.
void mark_used(Frag& f, int plane)
{
    for (Side& s : f.sides)
        if ((s.pnum >> 1) == plane)
            s.used = true;
}

// Splits a frag by stored plane `plane`; an empty part has no sides. With
// `mark`, sides of the frag on that plane become used.
void split_frag(const PlaneSet& planes, Frag& f, int plane, Frag& front, Frag& back, bool mark = true)
{
    const Plane& p = planes.at(plane);
    front = Frag{f.brush, f.contents, {}, {}, {}};
    back = Frag{f.brush, f.contents, {}, {}, {}};
    Where w = classify(f, p);
    // A frag with no thickness across the plane belongs to neither half and is dropped.
    if (w == NONE)
        return;
    if (w == FRONT || w == BACK) {
        // When the frag is not cut it is moved out whole, so the caller must not use `f`
        // afterwards.
        if (mark)
            mark_used(f, plane);
        (w == FRONT ? front : back) = std::move(f);
        return;
    }
    for (const Side& s : f.sides) {
        Winding fw, bw;
        split_winding(s.w, p, fw, bw);
        std::vector<Winding> fo, bo;
        for (const Winding& o : s.open) {
            // split_winding would put a part lying in the plane into both halves, so it is left
            // out.
            if (on_plane(o, p))
                continue;
            Winding a, b;
            split_winding(o, p, a, b);
            if (a.size() >= 3)
                fo.push_back(std::move(a));
            if (b.size() >= 3)
                bo.push_back(std::move(b));
        }
        if (fw.size() >= 3)
            front.sides.push_back({s.pnum, std::move(fw), s.used, s.tag, std::move(fo)});
        if (bw.size() >= 3)
            back.sides.push_back({s.pnum, std::move(bw), s.used, s.tag, std::move(bo)});
    }
    // The cut leaves a hole in both halves. The cap that closes it is the splitting plane's square
    // clipped by every side plane of the frag.
    Winding cap = base_winding(p);
    for (const Side& s : f.sides) {
        if (cap.empty())
            break;
        cap = clip_winding(cap, planes.oriented(s.pnum));
    }
    if (cap.size() < 3 || winding_area(cap) < 0.01) {
        // A sliver: keep it whole on the side holding most of it.
        front.sides.clear();
        back.sides.clear();
        // The loops above only copied from `f`, so it is still whole here. The half that reaches
        // farther from the plane gets it: with lo = -3 and hi = 0.5 it goes to the back.
        double lo = 1e30, hi = -1e30;
        for (const Side& s : f.sides)
            for (const V3& v : s.w) {
                double d = dot(v, p.n) - p.d;
                lo = std::min(lo, d);
                hi = std::max(hi, d);
            }
        (hi > -lo ? front : back) = std::move(f);
        return;
    }
    // Seen from the front half, outward is against the plane's normal, so its cap is reversed and
    // takes the odd plane number. Both caps are used and have no open parts, which keeps choose
    // from proposing them.
    Winding rev(cap.rbegin(), cap.rend());
    front.sides.push_back({plane * 2 + 1, std::move(rev), true, -1, {}});
    back.sides.push_back({plane * 2, std::move(cap), true, -1, {}});
    if (front.sides.size() < 4)
        front.sides.clear();
    if (back.sides.size() < 4)
        back.sides.clear();
    front.bound();
    back.bound();
}

// Grows the tree by recursion. `region` is the convex space still to be divided and `frags` are
// the brush parts inside it.
struct Builder {
    PlaneSet& planes;
    Tree& tree;
    bool keep_region;

    // Whether the stored plane cuts the region into two parts with volume.
    bool cuts(const Frag& region, int plane) const
    {
        return classify(region, planes.at(plane)) == SPLIT;
    }

    // Picks the stored plane to split by, or -1 when the region should become a leaf. Candidates
    // come from sides that are unused, still have open parts and lie on a plane that cuts the
    // region. The lowest score wins, and on a tie the first one tried.
    int choose(const Frag& region, const std::vector<Frag>& frags)
    {
        std::vector<int> cand;
        for (const Frag& f : frags)
            for (const Side& s : f.sides)
                if (!s.used && !s.open.empty())
                    cand.push_back(s.pnum >> 1);
        if (cand.empty())
            return -1;
        std::sort(cand.begin(), cand.end());
        cand.erase(std::unique(cand.begin(), cand.end()), cand.end());
        std::vector<int> eval;
        if (frags.size() > 24) {
            // Many brushes: only axial planes near the middle of the region.
            std::vector<std::pair<double, int>> axial;
            for (int c : cand) {
                const Plane& p = planes.at(c);
                if (p.type >= 3)
                    continue;
                double mid = 0.5 * (region.mins[p.type] + region.maxs[p.type]);
                // The distance from the middle is taken relative to the region's size, so a long
                // and a short axis compare fairly; the floor of 1 avoids dividing by next to
                // nothing.
                double ext = std::max(region.maxs[p.type] - region.mins[p.type], 1.0);
                axial.push_back({std::fabs(p.d - mid) / ext, c});
            }
            std::sort(axial.begin(), axial.end());
            for (const auto& a : axial) {
                if (eval.size() >= 12)
                    break;
                if (cuts(region, a.second))
                    eval.push_back(a.second);
            }
        }
        // Reached with few frags, or when no axial candidate cuts the region; then every candidate
        // is tried.
        if (eval.empty())
            for (int c : cand)
                if (cuts(region, c))
                    eval.push_back(c);
        int best = -1;
        double best_score = 1e30;
        for (int c : eval) {
            const Plane& p = planes.at(c);
            int nf = 0, nb = 0, ns = 0;
            for (const Frag& f : frags) {
                switch (classify(f, p)) {
                case FRONT: nf++; break;
                case BACK: nb++; break;
                case SPLIT:
                    // Cutting solid that shows no surface costs nothing.
                    for (const Side& s : f.sides)
                        if (!s.open.empty()) {
                            ns++;
                            break;
                        }
                    break;
                case NONE: break;
                }
            }
            // Ten for each visible frag cut, one for each frag of imbalance, five for a sloping
            // plane. An axial plane with 2 cuts, 5 in front and 3 behind scores 22; a sloping one
            // with no cuts, 9 in front and 1 behind scores 13 and is preferred.
            double score = ns * 10.0 + std::abs(nf - nb) + (p.type >= 3 ? 5.0 : 0.0);
            if (score < best_score) {
                best_score = score;
                best = c;
            }
        }
        return best;
    }

    // Returns the leaf as a child reference: leaf 0 is -1, leaf 1 is -2. With no frags the
    // contents stay empty (-1). With keep_region the region's sides are moved into the leaf, so
    // the region is spent.
    int make_leaf(Frag& region, const std::vector<Frag>& frags)
    {
        TLeaf leaf;
        leaf.contents = -1;
        for (const Frag& f : frags)
            if (contents_rank(f.contents) > contents_rank(leaf.contents))
                leaf.contents = f.contents;
        leaf.mins = region.mins;
        leaf.maxs = region.maxs;
        if (keep_region)
            leaf.region = std::move(region.sides);
        tree.leaves.push_back(std::move(leaf));
        return -1 - static_cast<int>(tree.leaves.size() - 1);
    }

    // A solid frag none of whose planes cuts the region fills it: the region
    // is solid whatever else lies in it.
    bool filled_by_solid(const Frag& region, const std::vector<Frag>& frags) const
    {
        // A frag without sides would pass as filling the region, so such frags must not get here;
        // build_tree and build both leave them out.
        for (const Frag& f : frags) {
            if (f.contents != -2)
                continue;
            bool fills = true;
            for (const Side& s : f.sides)
                if (cuts(region, s.pnum >> 1)) {
                    fills = false;
                    break;
                }
            if (fills)
                return true;
        }
        return false;
    }

    int build(Frag region, std::vector<Frag> frags)
    {
        if (filled_by_solid(region, frags)) {
            frags.erase(std::remove_if(frags.begin(), frags.end(), [](const Frag& f) { return f.contents != -2; }),
                        frags.end());
            // filled_by_solid found at least one solid frag, so this only ever shrinks the list.
            frags.resize(1);
            return make_leaf(region, frags);
        }
        int plane = choose(region, frags);
        if (plane < 0)
            return make_leaf(region, frags);
        // The node is kept by index, not by reference, because the recursion appends to the same
        // vector and may move it.
        int index = static_cast<int>(tree.nodes.size());
        tree.nodes.push_back({plane, {0, 0}, region.mins, region.maxs});
        Frag rf, rb;
        split_frag(planes, region, plane, rf, rb);
        std::vector<Frag> ff, fb;
        for (Frag& f : frags) {
            Frag a, b;
            // This also marks the frag's sides on the plane as used, so they do not propose it
            // again further down.
            split_frag(planes, f, plane, a, b);
            if (!a.sides.empty())
                ff.push_back(std::move(a));
            if (!b.sides.empty())
                fb.push_back(std::move(b));
        }
        // The parent's list is freed before going deeper, so that lists do not pile up along the
        // depth of the tree.
        frags.clear();
        frags.shrink_to_fit();
        // The result goes into a local first: tree.nodes may be reallocated during the call, so
        // the slot is looked up only afterwards.
        int c0 = build(std::move(rf), std::move(ff));
        tree.nodes[index].child[0] = c0;
        int c1 = build(std::move(rb), std::move(fb));
        tree.nodes[index].child[1] = c1;
        return index;
    }
};

bool solid_leaf(const Tree& t, int child)
{
    return child < 0 && t.leaves[-1 - child].contents == -2;
}

// Folds solid-solid nodes and renumbers the reachable nodes in pre-order.
int fold(const Tree& in, int ref, Tree& out, std::vector<int>& leafmap)
{
    // leafmap holds -1 for a leaf not copied yet, otherwise its new index; leaves are thus
    // numbered in the order the walk meets them.
    if (ref < 0) {
        int l = -1 - ref;
        if (leafmap[l] < 0) {
            leafmap[l] = static_cast<int>(out.leaves.size());
            out.leaves.push_back(in.leaves[l]);
        }
        return -1 - leafmap[l];
    }
    const TNode& n = in.nodes[ref];
    int index = static_cast<int>(out.nodes.size());
    out.nodes.push_back(n);
    int c0 = fold(in, n.child[0], out, leafmap);
    int c1 = fold(in, n.child[1], out, leafmap);
    // The children are folded first, so a solid subtree collapses from the bottom up. Once both
    // are leaves this node is the last one in `out`, and the resize removes just that.
    if (solid_leaf(out, c0) && solid_leaf(out, c1)) {
        out.nodes.resize(index);
        // Keep one of the two solid leaves; the other stays unreferenced.
        return c0;
    }
    out.nodes[index].child[0] = c0;
    out.nodes[index].child[1] = c1;
    return index;
}

// Makes the solid frags disjoint: each is cut down to its parts outside the
// solid frags before it, so that inside solid space no plane is needed.
std::vector<Frag> carve(const PlaneSet& planes, std::vector<Frag> frags)
{
    std::vector<Frag> out;
    // Solid frags already placed, by the 256-unit columns their bounds touch.
    std::unordered_map<int64_t, std::vector<size_t>> grid;
    // Visits the key of each column the box touches. Rounding down rather than toward zero keeps
    // -10 and 10 in different columns: a box from -10 to 300 in x touches columns -1, 0 and 1.
    auto cells = [](const Frag& f, auto visit) {
        int64_t x0 = static_cast<int64_t>(std::floor(f.mins.x / 256)), x1 = static_cast<int64_t>(std::floor(f.maxs.x / 256));
        int64_t y0 = static_cast<int64_t>(std::floor(f.mins.y / 256)), y1 = static_cast<int64_t>(std::floor(f.maxs.y / 256));
        for (int64_t x = x0; x <= x1; x++)
            for (int64_t y = y0; y <= y1; y++)
                visit((x << 32) ^ (y & 0xFFFFFFFF));
    };
    for (Frag& a : frags) {
        if (a.contents != -2) {
            out.push_back(std::move(a));
            continue;
        }
        std::vector<size_t> near;
        cells(a, [&](int64_t key) {
            auto it = grid.find(key);
            if (it != grid.end())
                near.insert(near.end(), it->second.begin(), it->second.end());
        });
        // A frag spanning several columns is found once per column, so repeats are removed;
        // sorting also makes the cuts follow the order of placement instead of the order of the
        // grid.
        std::sort(near.begin(), near.end());
        near.erase(std::unique(near.begin(), near.end()), near.end());
        std::vector<Frag> pieces{std::move(a)};
        for (size_t j : near) {
            // The reference holds because nothing is added to `out` until all the cutting is done.
            const Frag& b = out[j];
            std::vector<Frag> next;
            for (Frag& piece : pieces) {
                bool overlap = true;
                for (int k = 0; k < 3; k++)
                    if (piece.mins[k] >= b.maxs[k] - kOnEpsilon || piece.maxs[k] <= b.mins[k] + kOnEpsilon)
                        overlap = false;
                if (!overlap) {
                    next.push_back(std::move(piece));
                    continue;
                }
                Frag rest = std::move(piece);
                for (const Side& s : b.sides) {
                    Frag f, bk;
                    // Marking is off, since these cuts are not tree nodes and the sides must
                    // remain candidates for choose. Each side of `b` sends the part beyond it to
                    // `next` and passes the rest on: a piece from 32 to 96 in x against a `b` from
                    // 0 to 64 keeps 64 to 96.
                    split_frag(planes, rest, s.pnum >> 1, f, bk, false);
                    Frag& outside = (s.pnum & 1) ? bk : f;
                    Frag& inside = (s.pnum & 1) ? f : bk;
                    if (!outside.sides.empty())
                        next.push_back(std::move(outside));
                    rest = std::move(inside);
                    if (rest.sides.empty())
                        break;
                }
                // What is left lies inside b.
            }
            pieces = std::move(next);
            if (pieces.empty())
                break;
        }
        for (Frag& p : pieces) {
            // The index is noted just before the push, when out.size() is the place the piece is
            // about to take.
            cells(p, [&](int64_t key) { grid[key].push_back(out.size()); });
            out.push_back(std::move(p));
        }
    }
    return out;
}

// Takes from each solid side the parts pressed against a side of another
// solid frag: there solid meets solid and no split plane is needed.
void press_sides(const PlaneSet& planes, std::vector<Frag>& frags)
{
    struct Ref {
        size_t frag, side;
    };
    // Sides are grouped by stored plane whichever way they face, so a side is compared only with
    // others on its own plane.
    std::unordered_map<int, std::vector<Ref>> by_plane;
    for (size_t i = 0; i < frags.size(); i++)
        if (frags[i].contents == -2)
            for (size_t k = 0; k < frags[i].sides.size(); k++)
                by_plane[frags[i].sides[k].pnum >> 1].push_back({i, k});
    for (auto& [plane, refs] : by_plane) {
        V3 normal = planes.at(plane).n;
        for (const Ref& r : refs) {
            Side& s = frags[r.frag].sides[r.side];
            if (s.open.empty())
                continue;
            for (const Ref& o : refs) {
                const Side& t = frags[o.frag].sides[o.side];
                // A side with the same number faces the same way, so the two solids lie on the
                // same side of the plane and not against each other.
                if (o.frag == r.frag || t.pnum == s.pnum)
                    continue;
                const Frag& tf = frags[o.frag];
                const Frag& sf = frags[r.frag];
                bool apart = false;
                for (int k = 0; k < 3; k++)
                    if (tf.mins[k] > sf.maxs[k] + kOnEpsilon || tf.maxs[k] < sf.mins[k] - kOnEpsilon)
                        apart = true;
                if (apart)
                    continue;
                V3 clo, chi;
                bounds_of(t.w, clo, chi);
                std::vector<Winding> next;
                for (Winding& w : s.open) {
                    V3 lo, hi;
                    bounds_of(w, lo, hi);
                    bool meet = true;
                    for (int k = 0; k < 3; k++)
                        if (lo[k] > chi[k] - kOnEpsilon || hi[k] < clo[k] + kOnEpsilon)
                            meet = false;
                    if (!meet) {
                        next.push_back(std::move(w));
                        continue;
                    }
                    for (Winding& part : subtract_convex(w, t.w, normal))
                        next.push_back(std::move(part));
                }
                s.open = std::move(next);
                if (s.open.empty())
                    break;
            }
        }
    }
}

} // namespace

// Earlier solid brushes keep their full shape and later ones are cut around them, so the order of
// `brushes` matters. Brushes without sides are left out before any cutting.
Tree build_tree(PlaneSet& planes, std::vector<Frag> brushes, Frag region, bool keep_region)
{
    Tree raw;
    Builder b{planes, raw, keep_region};
    std::vector<Frag> frags;
    for (Frag& f : brushes)
        if (!f.sides.empty())
            frags.push_back(std::move(f));
    frags = carve(planes, std::move(frags));
    press_sides(planes, frags);
    raw.root = b.build(std::move(region), std::move(frags));
    // Folding leaves only the leaves still referenced, in walk order.
    Tree out;
    std::vector<int> leafmap(raw.leaves.size(), -1);
    out.root = fold(raw, raw.root, out, leafmap);
    return out;
}

namespace {

struct PieceFilter {
    PlaneSet& planes;
    const Tree& tree;
    std::vector<Piece>& out;

    // Pushes a face piece down from `ref`; `found` is the node on the face's
    // plane once passed. Appends the pieces that end in leaves `keep` allows.
    template <class Keep>
    void run(Winding w, int pnum, int ref, int found, const Piece& proto, const Keep& keep)
    {
        while (ref >= 0) {
            const TNode& n = tree.nodes[ref];
            if (n.plane == (pnum >> 1)) {
                found = ref;
                // Child 0 is in front of the stored plane, so an even number goes to the front and
                // an odd one to the back: either way to the side the face looks at.
                ref = n.child[pnum & 1];
                continue;
            }
            const Plane& p = planes.at(n.plane);
            Winding f, b;
            split_winding(w, p, f, b);
            if (on_plane(w, p)) {
                // Lies on a nearly equal plane: follow the face's normal.
                ref = n.child[dot(planes.oriented(pnum).n, p.n) > 0 ? 0 : 1];
                continue;
            }
            if (f.empty()) {
                ref = n.child[1];
                w = std::move(b);
                continue;
            }
            if (b.empty()) {
                ref = n.child[0];
                w = std::move(f);
                continue;
            }
            // Only the front half recurses while the loop carries on with the back half, so pieces
            // from the front come first in `out`.
            run(std::move(f), pnum, n.child[0], found, proto, keep);
            ref = n.child[1];
            w = std::move(b);
        }
        // No node on the way down had this face's plane, so there is no node to hang the piece on
        // and it is dropped.
        if (found < 0)
            return;
        int leaf = -1 - ref;
        if (!keep(tree.leaves[leaf].contents))
            return;
        Piece pc = proto;
        pc.node = found;
        pc.leaf = leaf;
        pc.pnum = pnum;
        pc.w = std::move(w);
        out.push_back(std::move(pc));
    }
};

} // namespace

std::vector<Piece> face_pieces(PlaneSet& planes, const Tree& tree, const std::vector<Frag>& brushes)
{
    std::vector<Piece> raw;
    PieceFilter filter{planes, tree, raw};
    for (const Frag& f : brushes) {
        int cb = f.contents;
        // `cf` is the contents of the leaf the face looks into. Nothing shows inside solid; a
        // solid brush shows in all other leaves, sky wherever there is no sky, and a liquid where
        // there is neither the same liquid nor sky.
        auto keep = [cb](int cf) {
            if (cf == -2)
                return false;
            if (cb == -2)
                return true;
            if (cb == -6)
                return cf != -6;
            return cf != cb && cf != -6;
        };
        for (const Side& s : f.sides) {
            Piece proto;
            proto.brush = f.brush;
            proto.tag = s.tag;
            size_t first = raw.size();
            filter.run(s.w, s.pnum, tree.root, -1, proto, keep);
            if (cb == -2 || cb == -6)
                continue;
            // A liquid's surface is seen from inside too: the same pieces,
            // turned round, where the liquid lies behind them.
            size_t last = raw.size();
            // `last` was taken before the loop, so the turned pieces added here are not turned
            // again.
            for (size_t i = first; i < last; i++) {
                // A copy, because filter.run appends to `raw` and may move its elements.
                Piece back = raw[i];
                Winding rev(back.w.rbegin(), back.w.rend());
                int bp = back.pnum ^ 1;
                const TNode& n = tree.nodes[back.node];
                // The search starts below the piece's own node, on the other side of it, with that
                // node already given as found.
                filter.run(std::move(rev), bp, n.child[bp & 1], back.node, back,
                           [cb](int cf) { return cf == cb; });
            }
        }
    }
    // Where brushes share a face plane and direction, the first one keeps it.
    std::vector<Piece> out;
    std::unordered_map<int64_t, std::vector<size_t>> at;
    for (Piece& p : raw) {
        // Only pieces in the same leaf with the same plane number can hide each other, so those
        // two values make up the key.
        int64_t key = (static_cast<int64_t>(p.leaf) << 32) | static_cast<uint32_t>(p.pnum);
        std::vector<Winding> parts{p.w};
        V3 normal = planes.oriented(p.pnum).n;
        // Everything already kept under this key is cut away from the new piece. If a second
        // 64-unit-wide face overlaps the first by 32 units, only its other 32 remain; one that is
        // fully covered leaves nothing.
        for (size_t other : at[key]) {
            std::vector<Winding> next;
            for (const Winding& w : parts)
                for (Winding& r : subtract_convex(w, out[other].w, normal))
                    next.push_back(std::move(r));
            parts = std::move(next);
        }
        for (Winding& w : parts) {
            Piece q = p;
            q.w = std::move(w);
            at[key].push_back(out.size());
            out.push_back(std::move(q));
        }
    }
    return out;
}

} // namespace kit::bsp
