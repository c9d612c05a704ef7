#include "client/view.h"

#include <cmath>

#include "core/mathlib.h"

cvar_t cl_rollspeed = {"cl_rollspeed", const_cast<char*>("200"), 0, 0, 0, nullptr};
cvar_t cl_rollangle = {"cl_rollangle", const_cast<char*>("2.0"), 0, 0, 0, nullptr};

// The rest of the view's variables and commands come with the view itself.
void V_Init()
{
    Cvar_RegisterVariable(&cl_rollspeed);
    Cvar_RegisterVariable(&cl_rollangle);
}

float V_CalcRoll(const float angles[3], const float velocity[3])
{
    vec3_t forward, right, up;
    AngleVectors(angles, forward, right, up);
    float side = DotProduct(velocity, right);
    const float sign = side < 0 ? -1.0f : 1.0f;
    side = std::fabs(side);
    const float value = cl_rollangle.value;
    if (side < cl_rollspeed.value)
        side = side * value / cl_rollspeed.value;
    else
        side = value;
    return side * sign;
}
