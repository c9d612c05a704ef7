/*
 * Checks the vector, angle, plane and integer helpers, including their results for zero, huge and
 * NaN input. Angle functions read a sine table of 1024 entries, so those tests use a fixture that
 * fills it first and compare either with a tolerance or with the exact entry. Other tests need no
 * setup.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "core/mathlib.h"
#include "host/sys_unix.h"

namespace {

class MathTest : public ::testing::Test {
protected:
    void SetUp() override { Math_InitSineTable(); }
};

// A truncated index can be off by nearly one step, about 0.00614, and the sine changes by no more
// than that.
constexpr float kTableTol = 0.0062f;  // one table step of 2 pi / 1024

void expect_vec(const vec3_t v, float x, float y, float z, float tol)
{
    EXPECT_NEAR(v[0], x, tol);
    EXPECT_NEAR(v[1], y, tol);
    EXPECT_NEAR(v[2], z, tol);
}

} // namespace

TEST_F(MathTest, SineTableHoldsOneTurn)
{
    EXPECT_EQ(sint_table[0], 0.0f);
    EXPECT_FLOAT_EQ(sint_table[256], 1.0f);
    EXPECT_NEAR(sint_table[512], 0.0f, 1e-6f);
    EXPECT_FLOAT_EQ(sint_table[768], -1.0f);
    EXPECT_NEAR(sint_table[100], std::sin(100 * 2 * M_PI / 1024), 1e-6);
}

TEST_F(MathTest, AngleVectorsOfAxes)
{
    struct Case {
        vec3_t angles;
        vec3_t forward, right, up;
    } cases[] = {
        {{0, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 0, 1}},
        {{0, 90, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}},
        {{90, 0, 0}, {0, 0, -1}, {0, -1, 0}, {1, 0, 0}},
        {{0, 0, 90}, {1, 0, 0}, {0, 0, -1}, {0, -1, 0}},
    };
    for (const Case& c : cases) {
        vec3_t f, r, u;
        AngleVectors(c.angles, f, r, u);
        SCOPED_TRACE(testing::Message() << c.angles[0] << " " << c.angles[1] << " " << c.angles[2]);
        expect_vec(f, c.forward[0], c.forward[1], c.forward[2], kTableTol);
        expect_vec(r, c.right[0], c.right[1], c.right[2], kTableTol);
        expect_vec(u, c.up[0], c.up[1], c.up[2], kTableTol);
    }
}

TEST_F(MathTest, AngleVectorsReadTheTableWithTruncation)
{
    // yaw -0.2 degrees: index -0.56 truncates to 0, not to -1 (1023).
    vec3_t a = {0, -0.2f, 0}, f, r, u;
    AngleVectors(a, f, r, u);
    // The y part of forward is the sine of yaw times the cosine of pitch; entry 256 is the cosine
    // of 0.
    EXPECT_EQ(f[1], sint_table[0] * sint_table[256]);
    // yaw -1 degree: index -2.8 truncates to -2, which wraps to 1022.
    a[1] = -1.0f;
    AngleVectors(a, f, r, u);
    EXPECT_EQ(f[1], sint_table[1022] * sint_table[256]);
    // The helpers give the same lookups.
    EXPECT_EQ(X_TableSin(-1.0f), sint_table[1022]);
    EXPECT_EQ(X_TableCos(0.0f), sint_table[256]);
}

TEST_F(MathTest, AngleVectorsOfHugeOrNanAnglesStayInTheTable)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // These indices do not fit an int, so they must be brought into the table range before the
    // lookup. The comparison below also fails for a NaN result.
    vec3_t cases[] = {{1e30f, -1e30f, 3e38f}, {nan, nan, nan}};
    for (auto& a : cases) {
        vec3_t f, r, u;
        AngleVectors(a, f, r, u);
        EXPECT_LE(std::fabs(f[0]), 1.0f);
    }
}

TEST(Math, Anglemod)
{
    const float step = 360.0f / 65536;
    struct {
        // The angle is truncated to a step of 360 / 65536 and wrapped. For -1 that is step -182,
        // which wraps to 65354, and 65354 * 360 / 65536 is 359.000244140625.
        float in, out;
    } cases[] = {{0, 0}, {360, 0}, {720.5f, 0.5f}, {90, 90}, {-1, 359.000244140625f}};
    for (auto c : cases)
        EXPECT_NEAR(anglemod(c.in), c.out, step) << c.in;
    EXPECT_EQ(anglemod(-1), 359.000244140625f);
    EXPECT_EQ(anglemod(std::numeric_limits<float>::quiet_NaN()), 0.0f);
    EXPECT_GE(anglemod(1e30f), 0.0f);
}

TEST(Math, VectorHelpers)
{
    vec3_t a = {1, 2, 3}, b = {4, 5, 6}, out;
    VectorMA(a, 2, b, out);
    expect_vec(out, 9, 12, 15, 0);
    EXPECT_EQ(DotProduct(a, b), 32);
    CrossProduct(a, b, out);
    expect_vec(out, -3, 6, -3, 0);
    vec3_t v = {3, 0, 4};
    // The result is the length before scaling. A zero vector returns 0 and is left as it is, since
    // dividing by its length would give NaN.
    EXPECT_EQ(VectorNormalize(v), 5);
    expect_vec(v, 0.6f, 0, 0.8f, 1e-6f);
    vec3_t z = {0, 0, 0};
    EXPECT_EQ(VectorNormalize(z), 0);
    EXPECT_TRUE(VectorCompare(z, vec3_origin));
}

TEST(Math, ConcatRotationsAndTransforms)
{
    const float rot90[3][3] = {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}};
    float out[3][3];
    R_ConcatRotations(rot90, rot90, out);
    const float rot180[3][3] = {{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}};
    // The comparison is by bits, so a -0.0 in place of 0.0 would fail.
    EXPECT_EQ(std::memcmp(out, rot180, sizeof out), 0);

    const float t1[3][4] = {{0, -1, 0, 10}, {1, 0, 0, 20}, {0, 0, 1, 30}};
    const float t2[3][4] = {{1, 0, 0, 1}, {0, 1, 0, 2}, {0, 0, 1, 3}};
    float t[3][4];
    R_ConcatTransforms(t1, t2, t);
    // Rotation kept; translation is t1's rotation of t2's plus t1's.
    EXPECT_EQ(t[0][3], -2 + 10);
    EXPECT_EQ(t[1][3], 1 + 20);
    EXPECT_EQ(t[2][3], 3 + 30);
    EXPECT_EQ(t[0][1], -1);
}

TEST(Math, BoxOnPlaneSideEverySignbits)
{
    const vec3_t mins = {-1, -1, -1}, maxs = {1, 1, 1};
    for (int sb = 0; sb < 8; sb++) {
        plane_t p{};
        for (int k = 0; k < 3; k++)
            p.normal[k] = (sb >> k & 1) ? -0.5f : 0.5f;
        // Bit k must be set exactly when normal[k] is negative, because the function picks the box
        // corners by these bits and not by the normal. The extreme corners then lie at -1.5 and
        // 1.5, so a plane at -2 or 2 misses the box.
        p.signbits = static_cast<uint8_t>(sb);
        p.dist = 0;
        EXPECT_EQ(BoxOnPlaneSide(mins, maxs, &p), 3) << sb;  // straddles
        p.dist = -2;
        EXPECT_EQ(BoxOnPlaneSide(mins, maxs, &p), 1) << sb;  // in front
        p.dist = 2;
        EXPECT_EQ(BoxOnPlaneSide(mins, maxs, &p), 2) << sb;  // behind
    }
}

TEST(Math, BoxOnPlaneSideTouching)
{
    plane_t p{};
    p.normal[2] = 1;
    p.dist = 1;
    const vec3_t mins = {0, 0, 0}, maxs = {1, 1, 1};
    // A far corner exactly on the plane counts as in front, while the near one must be truly below
    // it to count as behind. Here they are at 1 and 0, which gives both bits, 1 + 2.
    EXPECT_EQ(BoxOnPlaneSide(mins, maxs, &p), 3);  // only the front corner touches
    const vec3_t flat_min = {0, 0, 1}, flat_max = {1, 1, 1};
    EXPECT_EQ(BoxOnPlaneSide(flat_min, flat_max, &p), 1);  // lies on the plane
    // Three components allow the values 0 to 7, and 8 is refused with an error.
    p.signbits = 8;
    try {
        BoxOnPlaneSide(mins, maxs, &p);
        FAIL();
    } catch (const SysError& e) {
        EXPECT_STREQ(e.what(), "BoxOnPlaneSide:  Bad signbits");
    }
}

TEST(Math, FloorDivMod)
{
    struct {
        double n, d;
        int q, r;
    } cases[] = {{-7, 2, -4, 1}, {7, 2, 3, 1}, {-6, 2, -3, 0}, {0, 5, 0, 0}, {-1, 3, -1, 2}};
    for (auto c : cases) {
        int q = 99, r = 99;
        FloorDivMod(c.n, c.d, &q, &r);
        EXPECT_EQ(q, c.q) << c.n << "/" << c.d;
        EXPECT_EQ(r, c.r) << c.n << "/" << c.d;
    }
    int q, r;
    try {
        FloorDivMod(1, 0, &q, &r);
        FAIL();
    } catch (const SysError& e) {
        EXPECT_STREQ(e.what(), "FloorDivMod: bad denominator 0.000000");
    }
    FloorDivMod(1e300, 1, &q, &r);  // saturates, no undefined conversion
    EXPECT_EQ(q, std::numeric_limits<int>::max());
}

TEST(Math, IntegerHelpers)
{
    EXPECT_EQ(GreatestCommonDivisor(12, 18), 6);
    EXPECT_EQ(GreatestCommonDivisor(18, 12), 6);
    EXPECT_EQ(GreatestCommonDivisor(0, 7), 7);
    EXPECT_EQ(GreatestCommonDivisor(7, 0), 7);
    EXPECT_EQ(GreatestCommonDivisor(13, 5), 1);

    struct {
        // The result is the position of the highest set bit, so 7 gives 2. Zero and negative input
        // give 0.
        int in, out;
    } logs[] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {7, 2}, {8, 3}, {0x40000000, 30}, {-5, 0}};
    for (auto c : logs)
        EXPECT_EQ(X_log2(c.in), c.out) << c.in;

    // The quotient is 2^40 / x, and for 255 that is about 4.3e9, too large for an int; the result
    // is then -1.
    EXPECT_EQ(Invert24To16(255), -1);
    EXPECT_EQ(Invert24To16(1 << 24), 65536);  // 1.0 in 8.24 -> 1.0 in 16.16
    EXPECT_EQ(Invert24To16(1 << 25), 32768);

    // The argument is the bit pattern of a float. NaN has a full exponent and a nonzero fraction,
    // with either sign; a zero fraction means infinity.
    EXPECT_TRUE(X_isnan(0x7FC00000));
    EXPECT_TRUE(X_isnan(0xFF800001));
    EXPECT_FALSE(X_isnan(0x7F800000));  // infinity
    EXPECT_FALSE(X_isnan(0x3F800000));
}

TEST(Math, TruncWrapKeepsLowBits)
{
    EXPECT_EQ(X_TruncWrap(-1.5), 0xFFFFFFFFu);
    EXPECT_EQ(X_TruncWrap(65536.0 * 3 + 7.9), 65536u * 3 + 7);
    // Truncation comes first, then the value is reduced modulo 2^32. Both powers here are
    // multiples of 2^32, so no low bits remain.
    EXPECT_EQ(X_TruncWrap(std::ldexp(1.0, 70) + std::ldexp(1.0, 33)), 0u);
    EXPECT_EQ(X_TruncWrap(std::numeric_limits<double>::infinity()), 0u);
    EXPECT_EQ(X_TruncWrap(std::numeric_limits<double>::quiet_NaN()), 0u);
}
