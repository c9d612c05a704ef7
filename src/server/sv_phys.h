// What the physics files share: the movement-type, solid and contents values
// as the float fields hold them, and the flag word's bits.
#pragma once

#include "core/mathlib.h"
#include "models/model.h"
#include "progs/pr_edict.h"

namespace sv_phys {

// Compare the fields as floats: 3.5 is no movement type.
constexpr float kMoveNone = MOVETYPE_NONE;
constexpr float kMoveWalk = MOVETYPE_WALK;
constexpr float kMoveStep = MOVETYPE_STEP;
constexpr float kMoveFly = MOVETYPE_FLY;
constexpr float kMoveToss = MOVETYPE_TOSS;
constexpr float kMovePush = MOVETYPE_PUSH;
constexpr float kMoveNoclip = MOVETYPE_NOCLIP;
constexpr float kMoveFlyMissile = MOVETYPE_FLYMISSILE;
constexpr float kMoveBounce = MOVETYPE_BOUNCE;
constexpr float kMoveBounceMissile = MOVETYPE_BOUNCEMISSILE;
constexpr float kMoveSwim = MOVETYPE_SWIM;
constexpr float kSolidNone = SOLID_NONE;
constexpr float kSolidTrigger = SOLID_TRIGGER;
constexpr float kSolidBsp = SOLID_BSP;
constexpr float kSolidPhase = SOLID_PHASE;
constexpr float kContentsEmpty = CONTENTS_EMPTY;
constexpr float kContentsSolid = CONTENTS_SOLID;
constexpr float kContentsWater = CONTENTS_WATER;

// The flag word is a float holding integer bits.
inline int Flags(const edict_t* e) { return static_cast<int>(X_TruncWrap(e->v.flags)); }
inline void SetFlag(edict_t* e, int bit) { e->v.flags = static_cast<float>(Flags(e) | bit); }
inline void ClearFlag(edict_t* e, int bit) { e->v.flags = static_cast<float>(Flags(e) & ~bit); }

} // namespace sv_phys
