// The map builder's output checked against its input through the kit's own
// independent reader: invariants of the written file, not the builder's code.
#include <gtest/gtest.h>

#include "kit/map_builder.h"
#include "kit/map_reader.h"

namespace {

using namespace kit;

TEST(MapBuilder, RoomRoundTripsThroughTheReader)
{
    std::vector<uint8_t> bytes = build_map_bytes(map_room());
    BspFile b = parse_bsp(bytes);
    EXPECT_EQ(b.version, 29);
    EXPECT_EQ(serialize(b), bytes);
    ASSERT_EQ(b.models.size(), 1u);
    EXPECT_EQ(b.models[0].visleafs, 1);
    EXPECT_EQ(b.leafs[point_leaf(b, b.models[0].headnode[0], {0, 0, 64})].contents, CONTENTS_EMPTY);
    EXPECT_EQ(point_leaf(b, b.models[0].headnode[0], {0, 0, -8}), 0);
}

} // namespace
