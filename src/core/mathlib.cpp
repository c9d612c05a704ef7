/*
 * Turns angles into vectors through a shared sine table, and holds the vector, plane-side and
 * integer arithmetic that goes with it. Degrees are scaled to radians, then to a table index that
 * is masked to one turn, so negative and large angles wrap. The table holds zeros until
 * Math_InitSineTable has run, so that call must precede the lookups.
 */
#include "core/mathlib.h"

#include <cmath>
#include <cstring>

#include "core/common.h"
#include "core/sys.h"

float sint_table[SINT_TABLE_SIZE];
const vec3_t vec3_origin = {0, 0, 0};

namespace {
constexpr double kDegToRad = 0.017453292519943295;   // pi / 180
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kRadToIndex = 162.97466172610083;   // 1024 / (2 pi)
constexpr double kAngleToShort = 182.04444444444445; // 65536 / 360
}

static uint64_t x_random_state = 1;

int X_Random()
{
    // Unsigned overflow wraps modulo 2^64, which the generator relies on; the shift by 33 leaves
    // 31 bits, so the result is not negative.
    x_random_state = x_random_state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<int>(x_random_state >> 33);
}

void X_SeedRandom(uint32_t seed)
{
    x_random_state = seed;
}

void Math_InitSineTable()
{
    for (int i = 0; i < SINT_TABLE_SIZE; i++)
        sint_table[i] = std::sin(static_cast<float>(i * 2.0 * M_PI / SINT_TABLE_SIZE));
}

uint32_t X_TruncWrapWide(double v)
{
    if (!std::isfinite(v))
        return 0;
    double t = std::trunc(v);
    // Reducing by 2^32 keeps the low 32 bits and brings the value into int64 range.
    if (t >= 9.0e18 || t <= -9.0e18)
        t = std::fmod(t, 4294967296.0);
    return static_cast<uint32_t>(static_cast<int64_t>(t));
}

static inline float table_sin_rad(float r)
{
    // The mask wraps because the table size is a power of two: index -1 becomes 1023.
    return sint_table[X_TruncWrap(static_cast<double>(r) * kRadToIndex) & (SINT_TABLE_SIZE - 1)];
}

static inline float table_cos_rad(float r)
{
    // Cosine is the sine a quarter turn (256 entries) further on.
    return sint_table[X_TruncWrap((static_cast<double>(r) + kHalfPi) * kRadToIndex) & (SINT_TABLE_SIZE - 1)];
}

float X_TableSin(float degrees)
{
    return table_sin_rad(static_cast<float>(degrees * kDegToRad));
}

float X_TableCos(float degrees)
{
    return table_cos_rad(static_cast<float>(degrees * kDegToRad));
}

vec_t VectorLength(const vec3_t v)
{
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

vec_t VectorNormalize(vec3_t v)
{
    float length = VectorLength(v);
    if (length != 0) {
        float ilength = 1 / length;
        v[0] *= ilength;
        v[1] *= ilength;
        v[2] *= ilength;
    }
    return length;
}

void VectorMA(const vec3_t start, float scale, const vec3_t dir, vec3_t out)
{
    out[0] = start[0] + scale * dir[0];
    out[1] = start[1] + scale * dir[1];
    out[2] = start[2] + scale * dir[2];
}

// With all three angles zero, forward points along +x, right along -y and up along +z.
void AngleVectors(const vec3_t angles, vec3_t forward, vec3_t right, vec3_t up)
{
    float r = static_cast<float>(angles[1] * kDegToRad);
    float sy = table_sin_rad(r), cy = table_cos_rad(r);
    r = static_cast<float>(angles[0] * kDegToRad);
    float sp = table_sin_rad(r), cp = table_cos_rad(r);
    r = static_cast<float>(angles[2] * kDegToRad);
    float sr = table_sin_rad(r), cr = table_cos_rad(r);

    forward[0] = cy * cp;
    forward[1] = sy * cp;
    forward[2] = -sp;
    right[0] = sy * cr - cy * (sp * sr);
    right[1] = (-cr) * cy - sy * (sp * sr);
    right[2] = cp * (-sr);
    up[0] = cy * (sp * cr) + sy * sr;
    up[1] = sy * (sp * cr) - cy * sr;
    up[2] = cp * cr;
}

float anglemod(float a)
{
    // Snaps to 65536 steps a turn: -90 gives -16384, masked to 49152, which is 270.
    return static_cast<float>((360.0 / 65536) * (X_TruncWrap(a * kAngleToShort) & 65535));
}

void R_ConcatRotations(const float in1[3][3], const float in2[3][3], float out[3][3])
{
    // out is written while the inputs are still being read, so it must not be in1 or in2.
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            out[i][j] = in1[i][0] * in2[0][j] + in1[i][1] * in2[1][j] + in1[i][2] * in2[2][j];
}

void R_ConcatTransforms(const float in1[3][4], const float in2[3][4], float out[3][4])
{
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++)
            out[i][j] = in1[i][0] * in2[0][j] + in1[i][1] * in2[1][j] + in1[i][2] * in2[2][j];
        // The fourth column is the translation: in2's is rotated by in1 before in1's is added, so
        // in2 applies first.
        out[i][3] = in1[i][0] * in2[0][3] + in1[i][1] * in2[1][3] + in1[i][2] * in2[2][3] + in1[i][3];
    }
}

void BOPS_Error()
{
    Sys_Error("BoxOnPlaneSide:  Bad signbits");
}

int BoxOnPlaneSide(const vec3_t mins, const vec3_t maxs, const plane_t* p)
{
    if (p->signbits > 7)
        BOPS_Error();
    // Bit k of signbits set: the front corner takes mins on axis k, the back corner maxs.
    float front[3], back[3];
    for (int k = 0; k < 3; k++) {
        bool neg = (p->signbits >> k) & 1;
        front[k] = neg ? mins[k] : maxs[k];
        back[k] = neg ? maxs[k] : mins[k];
    }
    float dist1 = p->normal[0] * front[0] + p->normal[1] * front[1] + p->normal[2] * front[2];
    float dist2 = p->normal[0] * back[0] + p->normal[1] * back[1] + p->normal[2] * back[2];
    int sides = 0;
    // For normal (1,0,0) and dist 5, a box with x from 5 to 10 gives 1: touching the plane counts
    // as in front. From 0 to 10 it gives 3.
    if (dist1 >= p->dist)
        sides = 1;
    if (dist2 < p->dist)
        sides |= 2;
    return sides;
}

void FloorDivMod(double numer, double denom, int* quotient, int* rem)
{
    // Written as a negated test so that NaN is refused too.
    if (!(denom > 0))
        Sys_Error("%s: bad denominator %f", "FloorDivMod", denom);
    double x;
    if (numer >= 0.0) {
        x = std::floor(numer * (1.0 / denom));
        *quotient = COM_FloatToInt(x);
        *rem = COM_FloatToInt(std::floor(numer - x * denom));
    } else {
        x = std::floor(-numer * (1.0 / denom));
        *quotient = -COM_FloatToInt(x);
        *rem = COM_FloatToInt(std::floor(-numer - x * denom));
        // -7 by 3 starts as quotient -2, remainder 1, and becomes -3 and 2, keeping the remainder
        // non-negative.
        if (*rem != 0) {
            (*quotient)--;
            *rem = COM_FloatToInt(denom) - *rem;
        }
    }
}

int Invert24To16(int val)
{
    if (val < 256)
        return -1;
    // This is 2^40 / val, rounded: 65536 gives 16777216. Values up to 512 exceed int and lean on
    // the saturating conversion.
    return COM_FloatToInt((1.0 / val) * 1099511627776.0 + 0.5);
}

int GreatestCommonDivisor(int i1, int i2)
{
    while (true) {
        if (i1 > i2) {
            if (i2 == 0)
                return i1;
            int t = i1 % i2;
            i1 = i2;
            i2 = t;
        } else {
            if (i1 == 0)
                return i2;
            // For 12 and 18 the pair goes (12, 6), then (6, 0), giving 6.
            i2 %= i1;
        }
    }
}

int X_log2(int val)
{
    int answer = 0;
    if (val < 0)
        return 0;
    while (val >>= 1)
        answer++;
    return answer;
}

int X_isnan(uint32_t bits)
{
    // Infinity equals the bound exactly, so it is not counted as NaN.
    return (bits & 0x7FFFFFFF) > 0x7F800000;
}
