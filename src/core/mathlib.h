// Vector maths with the table sine, box-against-plane tests and integer helpers.
#pragma once

#include <cstdint>

using vec_t = float;
using vec3_t = vec_t[3];

// The 1024 sines over one turn; every angle-to-vector conversion reads it.
constexpr int SINT_TABLE_SIZE = 1024;
extern float sint_table[SINT_TABLE_SIZE];
// Fills sint_table; main calls it first of all.
void Math_InitSineTable();

extern const vec3_t vec3_origin;

// A map plane as the box test reads it (the map loader fills the rest).
struct plane_t {
    vec3_t normal;
    float dist;
    uint8_t type;      // 0..2 axial on x/y/z, 3..5 nearest x/y/z
    uint8_t signbits;  // bit 0: normal x < 0, bit 1: y, bit 2: z
    uint8_t pad[2];
};

// The low 32 bits of the two's-complement truncation toward zero, defined for
// any input (NaN and infinities give 0): what "(int)x & mask" computes wherever
// that is defined. The saturating conversion is COM_FloatToInt. Inline for
// the common range (flags and indexes are read so in every entity loop).
uint32_t X_TruncWrapWide(double v);
inline uint32_t X_TruncWrap(double v)
{
    if (v > -2147483648.0 && v < 2147483648.0)
        return static_cast<uint32_t>(static_cast<int32_t>(v));
    return X_TruncWrapWide(v);
}

// The engine's one random generator, shared by the game program's random
// numbers, monster chasing and the client: a 64-bit linear congruential
// generator whose high bits give 0 .. X_RAND_MAX inclusive. Seeded with 1 at
// start; X_SeedRandom makes a run repeatable.
constexpr int X_RAND_MAX = 0x7fffffff;
int X_Random();
void X_SeedRandom(uint32_t seed);

// Table sine and cosine of an angle in degrees (the lookup of AngleVectors).
float X_TableSin(float degrees);
float X_TableCos(float degrees);

inline vec_t DotProduct(const vec3_t a, const vec3_t b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline void VectorSubtract(const vec3_t a, const vec3_t b, vec3_t out)
{
    out[0] = a[0] - b[0];
    out[1] = a[1] - b[1];
    out[2] = a[2] - b[2];
}
inline void VectorAdd(const vec3_t a, const vec3_t b, vec3_t out)
{
    out[0] = a[0] + b[0];
    out[1] = a[1] + b[1];
    out[2] = a[2] + b[2];
}
inline void VectorCopy(const vec3_t in, vec3_t out)
{
    out[0] = in[0];
    out[1] = in[1];
    out[2] = in[2];
}
inline void VectorClear(vec3_t v) { v[0] = v[1] = v[2] = 0; }
inline void VectorScale(const vec3_t in, vec_t scale, vec3_t out)
{
    out[0] = in[0] * scale;
    out[1] = in[1] * scale;
    out[2] = in[2] * scale;
}
inline void VectorInverse(vec3_t v)
{
    v[0] = -v[0];
    v[1] = -v[1];
    v[2] = -v[2];
}
inline int VectorCompare(const vec3_t a, const vec3_t b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }
inline void CrossProduct(const vec3_t a, const vec3_t b, vec3_t out)
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}
vec_t VectorLength(const vec3_t v);
// Scales v to unit length and returns the old length; a zero vector stays zero.
vec_t VectorNormalize(vec3_t v);

void VectorMA(const vec3_t start, float scale, const vec3_t dir, vec3_t out);
void AngleVectors(const vec3_t angles, vec3_t forward, vec3_t right, vec3_t up);
float anglemod(float a);

void R_ConcatRotations(const float in1[3][3], const float in2[3][3], float out[3][3]);
void R_ConcatTransforms(const float in1[3][4], const float in2[3][4], float out[3][4]);

// 1 in front, 2 behind, 3 across.
int BoxOnPlaneSide(const vec3_t mins, const vec3_t maxs, const plane_t* plane);
[[noreturn]] void BOPS_Error();

void FloorDivMod(double numer, double denom, int* quotient, int* rem);
int Invert24To16(int val);
int GreatestCommonDivisor(int i1, int i2);
// Position of the highest set bit (0 for 0 and 1); negative values give 0.
int X_log2(int val);
int X_isnan(uint32_t bits);
