// The handheld's hardware kit, memory-mapping module and menu program, as
// this PC build provides them: the calls and their order stay, none of them
// touches hardware, loads a module, runs a shell or replaces the process.
#pragma once

#include <cstdint>

// Button bits of the handheld's pad.
enum : uint32_t {
    GP2X_UP = 1u << 0,
    GP2X_UP_LEFT = 1u << 1,
    GP2X_LEFT = 1u << 2,
    GP2X_DOWN_LEFT = 1u << 3,
    GP2X_DOWN = 1u << 4,
    GP2X_DOWN_RIGHT = 1u << 5,
    GP2X_RIGHT = 1u << 6,
    GP2X_UP_RIGHT = 1u << 7,
    GP2X_START = 1u << 8,
    GP2X_SELECT = 1u << 9,
    GP2X_L = 1u << 10,
    GP2X_R = 1u << 11,
    GP2X_A = 1u << 12,
    GP2X_B = 1u << 13,
    GP2X_X = 1u << 14,
    GP2X_Y = 1u << 15,
    GP2X_VOL_UP = 1u << 16,
    GP2X_VOL_DOWN = 1u << 17,
    GP2X_PUSH = 1u << 18,
    GP2X_BIT22 = 1u << 22,
    GP2X_BIT23 = 1u << 23,
};

// Starts the kit (timer rate, bits per pixel, sound rate and bits, stereo,
// refresh, font); on a PC there is no hardware to map.
void gp2x_init(int ticks_per_second, int bpp, int rate, int bits, int stereo, int hz, int solid_font);
void gp2x_video_cursor_show(int show);
// The pad's buttons as a bit mask. On a PC the keyboard stands in for the
// pad: each call pumps and drains the window's events and maps the keys held
// now to button bits (gp2x_keymap). Without a window nothing is held.
uint32_t gp2x_joystick_read();
// Tests put a scripted mask source here; gp2x_joystick_read then returns its
// answer and leaves the window alone.
extern uint32_t (*gp2x_joystick_source)();
// Set when a drained event asked the program to end (the window was closed,
// or SDL turned an interrupt into a quit); reading it clears it.
bool gp2x_quit_requested();

// One PC key and the button bit it holds down.
struct gp2x_keybit_t {
    int sdlkey;
    uint32_t bit;
};
// The key-to-button map of the PC (the README lists it).
extern const gp2x_keybit_t gp2x_keymap[];
extern const int gp2x_keymap_count;
// The mask of the keys held in an SDL key-state array of `count` entries.
uint32_t gp2x_mask_from_keys(const uint8_t* keys, int count);

// Opens the memory-mapping module's device; the module is not on a PC, so
// the open fails (-1) and the caller prints its failure message.
int gp2x_mmuhack_open();
void gp2x_mmuhack_close(int fd);

// Hands the machine back to the handheld's menu program. There is none on a
// PC: it returns, and the caller ends the process with its own status.
void gp2x_return_to_menu();

// Calls made so far, in order: one letter per call (i init, c cursor, m
// module open, r menu return). Lets tests see the order without hardware.
const char* gp2x_call_log();
