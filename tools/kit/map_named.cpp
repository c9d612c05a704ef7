// The kit's named maps and the text description read by "mapgen".
#include <cctype>
#include <sstream>
#include <stdexcept>

#include "kit/map_builder.h"

namespace kit {

namespace {

// Puts "classname" first, then "origin", then the extra pairs in their given order. The extras are
// appended without a duplicate check, so a second "origin" among them would be kept as well.
KeyValues point(const std::string& classname, Vec3 origin, KeyValues extra = {})
{
    // A default stream prints whole coordinates without decimals, so {-400, 0, 24} becomes "-400 0
    // 24". It keeps six significant digits, so a longer coordinate would be rounded.
    std::ostringstream o;
    o << origin.x << " " << origin.y << " " << origin.z;
    KeyValues kv{{"classname", classname}, {"origin", o.str()}};
    kv.insert(kv.end(), extra.begin(), extra.end());
    return kv;
}

} // namespace

MapDesc map_room()
{
    MapDesc d;
    d.world_mins = {-256, -256, 0};
    d.world_maxs = {256, 256, 192};
    d.worldspawn = {{"message", "room"}};
    d.point_entities = {point("info_player_start", {0, 0, 24}, {{"angle", "0"}}),
                        point("light", {0, 0, 128}, {{"light", "300"}})};
    d.light = 200;
    return d;
}

// The three wall brushes leave only x -128..128, y -64..64, z 0..128 open between the rooms, and
// the door and the visibility rule both rely on those numbers. Moving the corridor means changing
// all three together.
MapDesc map_tworooms()
{
    MapDesc d;
    d.world_mins = {-512, -192, 0};
    d.world_maxs = {512, 192, 192};
    // Solid between the rooms, leaving a corridor 128 wide and 128 high.
    d.brushes = {
        box({-128, -192, 0}, {128, -64, 192}),
        box({-128, 64, 0}, {128, 192, 192}),
        box({-128, -64, 128}, {128, 64, 192}),
        // A pillar in each room.
        box({-352, -32, 0}, {-288, 32, 192}, "pillar1"),
        box({288, -32, 0}, {352, 32, 192}, "pillar1"),
    };
    BrushEntity door;
    door.keys = {{"classname", "func_door"}, {"angle", "90"}, {"speed", "100"}};
    // Fills the corridor's whole cross-section, 128 by 128, and is 16 thick around x = 0.
    door.brushes = {box({-8, -64, 0}, {8, 64, 128}, "door1")};
    BrushEntity lift;
    lift.keys = {{"classname", "func_plat"}, {"height", "64"}};
    lift.brushes = {box({384, -64, 0}, {480, 64, 8}, "plat1")};
    // The order sets the model numbers: the door must stay first to be "*1" and the lift second to
    // be "*2".
    d.brush_entities = {door, lift};
    d.worldspawn = {{"message", "two rooms"}};
    d.point_entities = {point("info_player_start", {-400, 0, 24}, {{"angle", "0"}}),
                        point("light", {-320, 96, 128}), point("light", {320, 96, 128})};
    // The far parts of the two rooms do not see each other.
    d.vis = VisMode::Explicit;
    // Used because vis_matrix stays empty. A leaf counts as west or east only when it lies wholly
    // beyond x = -128 or x = 128; a corridor leaf spanning -128..128 is neither, so it sees both
    // rooms. The test is symmetric, so swapping the two leaves gives the same answer.
    d.vis_rule = [](const LeafBounds& a, const LeafBounds& b) {
        bool a_west = a.maxs.x <= -128, a_east = a.mins.x >= 128;
        bool b_west = b.maxs.x <= -128, b_east = b.mins.x >= 128;
        return !((a_west && b_east) || (a_east && b_west));
    };
    return d;
}

// Both slopes follow from the kept side of their plane. The ramp keeps -y + 2z <= -256, so its top
// is at z = (y - 256) / 2: 0 at y = 256 and 128 at y = 512. The corner wall keeps x + y >= 768,
// which is the half of its box next to the corner (512, 512).
MapDesc map_features()
{
    MapDesc d;
    d.world_mins = {-512, -512, -128};
    d.world_maxs = {512, 512, 320};
    d.world_textures = {"wall1", "wall1", "wall1", "wall1", "floor1", "ceil1"};
    // The floor is at 0, with a pit for the pool.
    Brush floor_a = box({-512, -512, -128}, {128, 512, 0}, "floor1");
    // The four floor slabs meet edge to edge without overlapping and leave a pit at x 128..384, y
    // -384..-128, the same footprint as the water brush. Changing one slab's edge means changing
    // its neighbours and the pool.
    Brush floor_b = box({384, -512, -128}, {512, 512, 0}, "floor1");
    Brush floor_c = box({128, -128, -128}, {384, 512, 0}, "floor1");
    Brush floor_d = box({128, -512, -128}, {384, -384, 0}, "floor1");
    d.brushes = {floor_a, floor_b, floor_c, floor_d};
    // The pool: water from the pit's bottom to 16 below the floor.
    d.brushes.push_back(box({128, -384, -128}, {384, -128, -16}, "*water1", CONTENTS_WATER));
    // Stairs of 16-unit steps, 32 deep, up to a ledge 96 high.
    for (int i = 0; i < 6; i++)
        d.brushes.push_back(box({-448, -256.0 + 32 * i, 0}, {-320, -224.0 + 32 * i, 16.0 * (i + 1)}, "step1"));
    // Starts where the stairs end: the last step (i = 5) covers y -96..-64 with its top at 96,
    // level with this ledge.
    d.brushes.push_back(box({-512, -64, 0}, {-320, 192, 96}, "ledge1"));
    // A ramp rising 128 over 256 (normal z about 0.89).
    d.brushes.push_back(sloped({-128, 256, 0}, {128, 512, 128}, {0, -1, 2}, {0, 256, 0}, "ramp1"));
    // A 45-degree wall across the corner.
    d.brushes.push_back(sloped({256, 256, 0}, {512, 512, 320}, {-1, -1, 0}, {512, 256, 0}, "wall2"));
    d.worldspawn = {{"message", "features"}};
    d.point_entities = {point("info_player_start", {0, -256, 24}, {{"angle", "90"}}),
                        point("light", {0, 0, 256}), point("light", {256, -256, 128})};
    d.vis = VisMode::Flood;
    return d;
}

// Room (i, j) is laid out from its low corner (x0, y0) and builds only the walls on its +x and +y
// sides, so neighbours share one wall instead of doubling it. The layout is pure arithmetic on i
// and j, so repeated calls give the same map.
MapDesc map_large()
{
    // A grid of rooms with doorways, pillars, crates and steps.
    constexpr int kCells = 14;
    constexpr double kRoom = 256, kWallT = 16, kCell = kRoom + kWallT, kHeight = 192;
    MapDesc d;
    // 14 cells of 272 give half = 1904. The last room ends at 1632 + 256 = 1888, one wall
    // thickness short of half, hence the smaller world_maxs.
    double half = kCells * kCell / 2;
    d.world_mins = {-half, -half, 0};
    d.world_maxs = {half - kWallT, half - kWallT, kHeight};
    d.textures = {{"wall1", 64, 64}, {"floor1", 64, 64}};
    for (int i = 0; i < kCells; i++)
        for (int j = 0; j < kCells; j++) {
            double x0 = -half + i * kCell, y0 = -half + j * kCell;
            double x1 = x0 + kRoom, y1 = y0 + kRoom;
            // A value 0..3 that shifts the doorways, pillars and crate so that neighbouring rooms
            // differ.
            int v = (i * 7 + j * 3) % 4;
            // The wall on the +x side, with a doorway 64 wide and 128 high.
            if (i + 1 < kCells) {
                // The doorway starts 48 to 144 past y0 and is 64 wide, so it ends at 208 at most,
                // inside the 256-wide room.
                double dy = y0 + 48 + 32 * v;
                d.brushes.push_back(box({x1, y0, 0}, {x1 + kWallT, dy, kHeight}, "wall1"));
                // Runs on to y1 + kWallT to fill the corner post between four rooms; the +y wall
                // stops at x1, so the two do not overlap there.
                d.brushes.push_back(box({x1, dy + 64, 0}, {x1 + kWallT, y1 + kWallT, kHeight}, "wall1"));
                d.brushes.push_back(box({x1, dy, 128}, {x1 + kWallT, dy + 64, kHeight}, "wall2"));
            }
            if (j + 1 < kCells) {
                // Uses the next value of v so that a room's two doorways sit at different offsets.
                double dx = x0 + 48 + 32 * ((v + 1) % 4);
                d.brushes.push_back(box({x0, y1, 0}, {dx, y1 + kWallT, kHeight}, "wall1"));
                d.brushes.push_back(box({dx + 64, y1, 0}, {x1, y1 + kWallT, kHeight}, "wall1"));
                d.brushes.push_back(box({dx, y1, 128}, {dx + 64, y1 + kWallT, kHeight}, "wall2"));
            }
            // Two pillars, a crate and a step in each room.
            double px = x0 + 64 + 16 * v, py = y0 + 64;
            d.brushes.push_back(box({px, py, 0}, {px + 32, py + 32, kHeight}, "pillar1"));
            d.brushes.push_back(box({x1 - 96, y1 - 96 - 8 * v, 0}, {x1 - 64, y1 - 64 - 8 * v, kHeight}, "pillar1"));
            d.brushes.push_back(box({x0 + 160, y0 + 24, 0}, {x0 + 208, y0 + 72, 32.0 + 8 * v}, "crate1"));
            d.brushes.push_back(box({x0 + 24, y1 - 72, 0}, {x0 + 88, y1 - 24, 16}, "step1"));
            // Shallow water in every third room (in hull 0 only).
            if ((i + 2 * j) % 3 == 0)
                d.brushes.push_back(box({x0 + 196, y0 + 96, 0}, {x0 + 248, y0 + 152, 24}, "*water1", CONTENTS_WATER));
            // The ramp climbs at 45 degrees from x0 + 112 and meets the box top of 48 at x0 + 160,
            // leaving the last 16 units flat. The plane's normal has no y part, so the 0 given for
            // the point's y has no effect.
            if ((i + j) % 5 == 0)
                d.brushes.push_back(sloped({x0 + 112, y0 + 128, 0}, {x0 + 176, y0 + 192, 48}, {-1, 0, 1},
                                           {x0 + 112, 0, 0}, "ramp1"));
        }
    d.worldspawn = {{"message", "large"}};
    d.point_entities = {point("info_player_start", {-half + 32, -half + 128, 24})};
    d.vis = VisMode::All;
    return d;
}

// Matches the exact, case-sensitive name and builds a fresh description on each call, so a caller
// may alter the result freely.
std::optional<MapDesc> named_map(const std::string& name)
{
    if (name == "room")
        return map_room();
    if (name == "tworooms")
        return map_tworooms();
    if (name == "features")
        return map_features();
    if (name == "large")
        return map_large();
    return std::nullopt;
}

namespace {

// Splits on white space, with quoted text as one token. Quotes may hold spaces, '#' or nothing at
// all, but there is no escape for a quote inside them.
std::vector<std::string> tokens(const std::string& line, int lineno)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        // The cast is needed because isspace is undefined for negative char values. A carriage
        // return counts as space, so lines with CRLF endings parse the same.
        if (std::isspace(static_cast<unsigned char>(line[i]))) {
            i++;
            continue;
        }
        // Starts a comment only where a token could begin; in "a#b" the '#' stays part of the
        // word.
        if (line[i] == '#')
            break;
        if (line[i] == '"') {
            size_t end = line.find('"', i + 1);
            if (end == std::string::npos)
                throw std::invalid_argument("line " + std::to_string(lineno) + ": unterminated quote");
            out.push_back(line.substr(i + 1, end - i - 1));
            i = end + 1;
            continue;
        }
        size_t end = i;
        while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end])))
            end++;
        out.push_back(line.substr(i, end - i));
        i = end;
    }
    return out;
}

int parse_contents(const std::string& s, int lineno)
{
    if (s == "solid")
        return CONTENTS_SOLID;
    if (s == "water")
        return CONTENTS_WATER;
    if (s == "slime")
        return CONTENTS_SLIME;
    if (s == "lava")
        return CONTENTS_LAVA;
    if (s == "sky")
        return CONTENTS_SKY;
    try {
        size_t used = 0;
        int v = std::stoi(s, &used);
        // The whole token must be the number and lie below -1: "-3" passes, while "-3x", "-1" and
        // "0" are refused. Out-of-range numbers throw inside stoi and reach the same error below.
        if (used == s.size() && v < -1)
            return v;
    } catch (const std::exception&) {
    }
    throw std::invalid_argument("line " + std::to_string(lineno) + ": bad contents '" + s + "'");
}

} // namespace

// Handles one command per line on top of MapDesc's defaults, so empty text yields the default
// world. Between "model" and "end" only brushes go to the open model; other commands still act on
// the map itself.
MapDesc parse_map_text(const std::string& text)
{
    MapDesc d;
    std::istringstream in(text);
    std::string line;
    int lineno = 0;
    // Points into d.brush_entities while a model is open. Growing that vector could move its
    // elements, so nothing may be added to it until "end" clears the pointer; refusing nested
    // models ensures this.
    BrushEntity* model = nullptr;
    while (std::getline(in, line)) {
        // Counted before blank and comment lines are skipped, so error messages match the text's
        // real line numbers.
        lineno++;
        std::vector<std::string> t = tokens(line, lineno);
        if (t.empty())
            continue;
        // Returns the exception instead of throwing it, so call sites read "throw fail(...)" and
        // plainly end there.
        auto fail = [&](const std::string& why) {
            return std::invalid_argument("line " + std::to_string(lineno) + ": " + why);
        };
        auto num = [&](size_t i) {
            if (i >= t.size())
                throw fail("missing number");
            try {
                size_t used = 0;
                double v = std::stod(t[i], &used);
                // A partly read token such as "12abc" falls through to the same error as one stod
                // rejects.
                if (used == t[i].size())
                    return v;
            } catch (const std::exception&) {
            }
            throw fail("bad number '" + t[i] + "'");
        };
        auto vec = [&](size_t i) { return Vec3{num(i), num(i + 1), num(i + 2)}; };
        auto pairs = [&](size_t from) {
            if ((t.size() - from) % 2)
                throw fail("keys and values must come in pairs");
            KeyValues kv;
            for (size_t i = from; i < t.size(); i += 2)
                kv.emplace_back(t[i], t[i + 1]);
            return kv;
        };
        const std::string& cmd = t[0];
        if (cmd == "world") {
            d.world_mins = vec(1);
            d.world_maxs = vec(4);
            // One name covers all six faces, replacing any names an earlier "world_textures" line
            // set.
            if (t.size() > 7)
                d.world_textures.fill(t[7]);
        } else if (cmd == "world_textures") {
            if (t.size() != 7)
                throw fail("world_textures needs six names");
            for (int i = 0; i < 6; i++)
                d.world_textures[i] = t[1 + i];
        } else if (cmd == "light") {
            d.light = static_cast<int>(num(1));
        } else if (cmd == "vis") {
            if (t.size() != 2)
                throw fail("vis needs one mode");
            if (t[1] == "all")
                d.vis = VisMode::All;
            else if (t[1] == "flood")
                d.vis = VisMode::Flood;
            else if (t[1] == "none")
                d.vis = VisMode::None;
            else
                throw fail("vis mode must be all, flood or none");
        } else if (cmd == "brush" || cmd == "slope") {
            // Index of the first optional field, after the command and 6 numbers (brush) or 12
            // (slope). Contents comes before the texture, so naming a texture requires giving the
            // contents too, as in "brush 0 0 0 64 64 64 water *water1".
            size_t at = cmd == "brush" ? 7 : 13;
            Brush b = cmd == "brush" ? box(vec(1), vec(4)) : sloped(vec(1), vec(4), vec(7), vec(10));
            if (t.size() > at)
                b.contents = parse_contents(t[at], lineno);
            if (t.size() > at + 1) {
                b.textures.fill(t[at + 1]);
                if (b.cut)
                    b.cut->texture = t[at + 1];
            }
            if (t.size() > at + 2)
                throw fail("too many fields");
            (model ? model->brushes : d.brushes).push_back(b);
        } else if (cmd == "worldspawn") {
            KeyValues kv = pairs(1);
            // Repeated "worldspawn" lines add up, and repeated keys are kept.
            d.worldspawn.insert(d.worldspawn.end(), kv.begin(), kv.end());
        } else if (cmd == "entity") {
            d.point_entities.push_back(pairs(1));
        } else if (cmd == "model") {
            if (model)
                throw fail("model inside a model");
            d.brush_entities.push_back({pairs(1), {}});
            model = &d.brush_entities.back();
        } else if (cmd == "end") {
            if (!model)
                throw fail("end without model");
            if (model->brushes.empty())
                throw fail("a model needs at least one brush");
            model = nullptr;
        } else if (cmd == "texture") {
            if (t.size() != 4)
                throw fail("texture needs a name, a width and a height");
            // The colours stay at -1, so the pattern's palette indices are picked from the name.
            d.textures.push_back({t[1], static_cast<int>(num(2)), static_cast<int>(num(3))});
        } else {
            throw fail("unknown command '" + cmd + "'");
        }
    }
    if (model)
        throw std::invalid_argument("line " + std::to_string(lineno) + ": model without end");
    return d;
}

} // namespace kit
