#include "core/msg_io.h"
#include "render/r_local.h"

// The particles' random numbers: 0 .. 2147483647 like the C library's, but
// from a generator of the renderer's own, so a seed repeats a run exactly.
static uint64_t r_random_state = 1;

void R_SeedRandom(uint32_t seed)
{
    r_random_state = seed;
}

int R_Random()
{
    r_random_state = r_random_state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<int>(r_random_state >> 33);
}

// The tint table comes with the particle pool; until then alias models are
// not shaded.
uint8_t* transTable;

// No particle is ever spawned yet: the pool stays empty.
void R_InitParticles() {}
void R_UpdateParticles() {}
void R_ClearParticles() {}
void R_DrawParticles() {}
void R_ReadPointFile_f() {}

// The particle messages are read whole; the particles they describe come
// with the particle pool.
void R_ParseParticleEffect()
{
    for (int i = 0; i < 3; i++)
        MSG_ReadCoord();
    for (int i = 0; i < 3; i++)
        MSG_ReadChar();  // direction x 16
    MSG_ReadByte();      // count (255 = 1024)
    MSG_ReadByte();      // colour, not used
}

void R_ParseParticleEffect2()
{
    for (int i = 0; i < 3; i++)
        MSG_ReadCoord();
    for (int i = 0; i < 6; i++)
        MSG_ReadFloat();  // minimum, then maximum velocity
    MSG_ReadShort();      // colour
    MSG_ReadByte();       // count
    MSG_ReadByte();       // particle type
}

void R_ParseParticleEffect3()
{
    for (int i = 0; i < 3; i++)
        MSG_ReadCoord();
    for (int i = 0; i < 3; i++)
        MSG_ReadByte();  // box half-extent
    MSG_ReadShort();
    MSG_ReadByte();
    MSG_ReadByte();
}

void R_ParseParticleEffect4()
{
    for (int i = 0; i < 3; i++)
        MSG_ReadCoord();
    MSG_ReadByte();  // radius
    MSG_ReadShort();
    MSG_ReadByte();
    MSG_ReadByte();
}

void R_RainEffect(const float*, const float*, int, int, int, int) {}
void R_ColoredParticleExplosion(const float*, int, int, int) {}

// The spawners make nothing until the particle pool exists.
void R_ParticleExplosion(const float*) {}
void R_RunParticleEffect(const float*, const float*, int, int) {}
void R_RunParticleEffect2(const float*, const float*, const float*, int, int, int) {}
void R_RunParticleEffect3(const float*, const float*, int, int, int) {}
void R_RunParticleEffect4(const float*, float, int, int, int) {}
void R_RunSeismEffect(const float*, float) {}
void RiderParticle(int, const float*) {}
void GravityWellParticle(int, const float*, int) {}
void R_SnowEffect(const float*, const float*, int, const float*, int) {}
void R_DarkFieldParticles(entity_t*) {}
void R_LavaSplash(const float*) {}
void R_TeleportSplash(const float*) {}
void R_SunStaffTrail(float*, const float*) {}
void R_RocketTrail(float*, const float*, int) {}
