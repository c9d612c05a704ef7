// The view: where the eye is and where it looks, the view model in front of
// it, the damage kick, and the palette tint of colour shifts and gamma.
#pragma once

#include <cstdint>

#include "client/client.h"
#include "core/cvar.h"

extern cvar_t v_centermove;
extern cvar_t v_centerspeed;
extern cvar_t v_centerrollspeed;
extern cvar_t v_iyaw_cycle;
extern cvar_t v_iroll_cycle;
extern cvar_t v_ipitch_cycle;
extern cvar_t v_iyaw_level;
extern cvar_t v_iroll_level;
extern cvar_t v_ipitch_level;
extern cvar_t v_idlescale;
extern cvar_t crosshair;
extern cvar_t cl_crossx;
extern cvar_t cl_crossy;
extern cvar_t crosshaircolor;
extern cvar_t scr_ofsx;
extern cvar_t scr_ofsy;
extern cvar_t scr_ofsz;
extern cvar_t cl_rollspeed;
extern cvar_t cl_rollangle;
extern cvar_t cl_bob;
extern cvar_t cl_bobcycle;
extern cvar_t cl_bobup;
extern cvar_t v_kicktime;
extern cvar_t v_kickroll;
extern cvar_t v_kickpitch;
extern cvar_t v_gamma;  // "gamma"

// The running damage kick and the smoothed eye height of stair steps.
extern float v_dmg_time, v_dmg_roll, v_dmg_pitch;
extern float oldz;

// Colour-shift presets; "v_cshift" sets the open-air one.
extern cshift_t cshift_empty;
extern cshift_t cshift_water;
extern cshift_t cshift_slime;
extern cshift_t cshift_lava;

// Channel value to displayed value, and the gamma it was built for.
extern uint8_t gammatable[256];
extern float oldgammavalue;

// Enters the variables and the commands, and makes the gamma table the identity.
void V_Init();
// Places the eye and the view model, then renders the frame.
void V_RenderView();
// View roll in degrees for a velocity seen from the given angles.
float V_CalcRoll(const float angles[3], const float velocity[3]);
// Reads the rest of a damage message: a kick and a damage flash.
void V_ParseDamage();
void V_StartPitchDrift();
void V_StopPitchDrift();

// The tint of the leaf contents the eye is in (slot 0).
void V_SetContentsColor(int contents);
// Fades the flashes, applies gamma, and installs a new palette when anything changed.
void V_UpdatePalette();
void V_cshift_f();
void V_BonusFlash_f();
void V_DarkFlash_f();
void V_WhiteFlash_f();
