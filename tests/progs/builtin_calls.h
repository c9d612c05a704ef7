// Calls of the engine's builtins from assembled programs: each builtin is
// declared once by its slot, and a call copies return_value into the global
// "out" so tests read every result the same way.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "kit/progs_asm.h"

namespace progs_test {

// Slots of the builtin table.
enum Slot : int {
    kMakeVectors = 1, kSetOrigin = 2, kSetModel = 3, kSetSize = 4, kLightStyleStatic = 5, kBreak = 6,
    kRandom = 7, kSound = 8, kNormalize = 9, kError = 10, kObjError = 11, kVlen = 12, kVecToYaw = 13,
    kSpawn = 14, kRemove = 15, kTraceLine = 16, kCheckClient = 17, kFind = 18, kPrecacheSound = 19,
    kPrecacheModel = 20, kStuffCmd = 21, kFindRadius = 22, kBprint = 23, kSprint = 24, kDprint = 25,
    kFtos = 26, kVtos = 27, kEprint = 31, kWalkMove = 32, kTraceArea = 33, kDropToFloor = 34, kLightStyle = 35,
    kRint = 36, kFloor = 37, kCeil = 38, kCheckBottom = 40, kPointContents = 41, kParticle2 = 42,
    kFabs = 43, kAim = 44, kCvar = 45, kLocalCmd = 46, kNextEnt = 47, kParticle = 48, kChangeYaw = 49,
    kVhlen = 50, kVecToAngles = 51, kWriteByte = 52, kWriteChar = 53, kWriteShort = 54, kWriteLong = 55,
    kWriteCoord = 56, kWriteAngle = 57, kWriteString = 58, kWriteEntity = 59, kDprintf = 60, kCos = 61,
    kSin = 62, kAdvanceFrame = 63, kDprintv = 64, kRewindFrame = 65, kSetClass = 66, kMoveToGoal = 67,
    kPrecacheFile = 68, kMakeStatic = 69, kChangeLevel = 70, kLightStyleValue = 71, kCvarSet = 72,
    kCenterPrint = 73, kAmbientSound = 74, kPrecacheModel2 = 75, kPrecacheSound2 = 76,
    kSetSpawnParms = 78, kPlaqueDraw = 79, kRainGo = 80, kParticleExplosion = 81, kMoveStep = 82,
    kAdvanceWeaponFrame = 83, kSqrt = 84, kParticle3 = 85, kParticle4 = 86, kSetPuzzleModel = 87,
    kStartEffect = 88, kEndEffect = 89, kPrecachePuzzleModel = 90, kConcatV = 91, kGetString = 92,
    kSpawnTemp = 93, kVFactor = 94, kVFactorRange = 95, kMatchAngleToSlope = 99,
    kUpdateInfoPlaque = 100, kDoWhiteFlash = 104, kUpdateSoundPos = 105, kStopSound = 106,
};

struct BuiltinCalls {
    kit::ProgsBuilder& b;
    kit::Val out;
    std::map<int, kit::Func> funcs;

    explicit BuiltinCalls(kit::ProgsBuilder& builder) : b(builder), out(builder.NewGlobal("out", TYPE_VECTOR)) {}

    kit::Func Builtin(int slot)
    {
        auto it = funcs.find(slot);
        if (it != funcs.end())
            return it->second;
        return funcs[slot] = b.Builtin("builtin" + std::to_string(slot), slot);
    }
    // A call inside the function being emitted; return_value goes to out.
    void Call(int slot, const std::vector<kit::Val>& args = {})
    {
        b.CallList(Builtin(slot), args);
        kit::Val rv = b.Global(GlobalVar::return_value);
        rv.type = TYPE_VECTOR;
        b.Store(out, rv);
    }
    // A function `name` of one call.
    void Case(const std::string& name, int slot, const std::vector<kit::Val>& args = {})
    {
        kit::Func f = b.Function(name);
        b.Begin(f);
        Call(slot, args);
        b.End();
    }
};

} // namespace progs_test
