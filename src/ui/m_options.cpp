// The options page, the key-binding page, the help pictures and the quit
// confirmation with its credits roll.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "client/chase.h"
#include "client/client.h"
#include "client/view.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/host_state.h"
#include "core/strlcpy.h"
#include "platform/in_sdl.h"
#include "platform/vid_sdl.h"
#include "server/server.h"
#include "sound/snd_local.h"
#include "sound/sound.h"
#include "ui/console.h"
#include "ui/draw.h"
#include "ui/keys.h"
#include "ui/m_local.h"
#include "ui/screen.h"

// ---- Options ---------------------------------------------------------------------------

constexpr int OPTIONS_ITEMS = 16;
// This row is listed and selectable only while vid_menudrawfn is set: M_Options_Draw stops before
// it otherwise, and M_Options_Key moves the cursor off it. It has to stay the last row, because
// the draw loop leaves with a break and not a skip.
constexpr int OPTIONS_VIDEO = 15;
// Row index from 0 to OPTIONS_ITEMS - 1. It keeps its value when the page is left, so reopening
// the page lands on the same row.
static int options_cursor;

// Opens the page and, on the first opening, records the music type in old_bgmtype. An empty
// old_bgmtype means nothing is recorded yet, so coming back here from the key-binding page keeps
// the first value. M_Main_Key compares against it on Escape and then empties it.
void M_Menu_Options_f()
{
    key_dest = KD_MENU;
    m_state = m_options;
    m_entersound = 1;
    if (!old_bgmtype[0])
        x_strlcpy(old_bgmtype, bgmtype.string, sizeof(old_bgmtype));
}

void M_Menu_Keys_f()
{
    key_dest = KD_MENU;
    m_state = m_keys;
    m_entersound = 1;
}

void M_Menu_Video_f()
{
    key_dest = KD_MENU;
    m_state = m_video;
    m_entersound = 1;
}

// Draws a bar of ten tiles between two end caps, with the knob laid over it. The knob travels 72
// pixels, from x 220 on the first tile to x 292 on the last; v = 0.5 puts it at 256.
static void slider(int y, float v)
{
    // The callers pass raw cvar arithmetic that may fall outside 0 to 1. A viewsize of 150 gives
    // (150 - 30) / 90 = 1.33, which would put the knob beyond the right cap.
    if (v < 0)
        v = 0;
    if (v > 1)
        v = 1;
    M_DrawCharacter(212, y, 256);
    for (int i = 0; i < 10; i++)
        M_DrawCharacter(220 + 8 * i, y, 257);
    M_DrawCharacter(300, y, 258);
    M_DrawCharacter(static_cast<int>(220 + 72 * v), y, 259);
}

static const char* on_off(bool on)
{
    return on ? "on" : "off";
}

// Reads each value from its cvar on every draw and keeps no copy, so a change made by
// M_AdjustSliders or by a console command shows up by itself. The row numbers given to y() must
// match the label order here and the case numbers in M_AdjustSliders.
void M_Options_Draw()
{
    menu_disabled_mouse = 0;
    IN_ActivateMouse();
    ScrollTitle("gfx/menu/title3.lmp");

    static constexpr const char* labels[OPTIONS_ITEMS] = {
        "Customize controls", "Go to console", "Reset to defaults", "Screen size",  "Brightness",
        "Mouse Speed",        "Music Type",    "Music Volume",      "Sound Volume", "Always Run",
        "Invert Mouse",       "Mouse Look",    "Use Mouse",         "Show Crosshair", "Chase Mode",
        "Video Modes",
    };
    for (int r = 0; r < OPTIONS_ITEMS; r++) {
        if (r == OPTIONS_VIDEO && !vid_menudrawfn)
            break;
        // Labels are right-aligned to x 192 at 8 pixels a character: the 18 letters of "Customize
        // controls" start at 192 - 144 = 48. That leaves x 200 for the arrow and 212 onwards for
        // the values.
        M_Print(192 - 8 * static_cast<int>(std::strlen(labels[r])), 60 + 8 * r, labels[r]);
    }
    auto y = [](int r) { return 60 + 8 * r; };
    // Each expression maps the cvar's range onto 0 to 1. Here 30 is the left end and 120 the right
    // end, so a viewsize of 100 gives 70 / 90 = 0.78.
    slider(y(3), (scr_viewsize.value - 30) / 90);
    // Reversed, since a lower gamma value means a brighter picture: 1.0 gives 0, 0.75 gives 0.5
    // and 0.5 gives 1. M_AdjustSliders subtracts for the same reason.
    slider(y(4), (1.0f - v_gamma.value) * 2);
    slider(y(5), (sensitivity.value - 1) * 0.1f);
    // A string that is neither "midi" nor "cd", in any letter case, is shown as "None";
    // M_AdjustSliders treats it the same way.
    const char* music = !strcasecmp(bgmtype.string, "midi") ? "MIDI" : !strcasecmp(bgmtype.string, "cd") ? "CD" : "None";
    M_Print(220, y(6), music);
    slider(y(7), bgmvolume.value);
    slider(y(8), volume.value);
    // There is no separate setting for running: a forward speed above 200 counts as on, and
    // M_AdjustSliders switches between 200 and 400.
    M_Print(220, y(9), on_off(cl_forwardspeed.value > 200));
    M_Print(220, y(10), on_off(m_pitch.value < 0));
    M_Print(220, y(11), on_off(in_mlook.state & 1));
    M_Print(220, y(12), on_off(_enable_mouse.value != 0));
    M_Print(220, y(13), on_off(crosshair.value != 0));
    M_Print(220, y(14), on_off(chase_active.value != 0));
    M_DrawArrow(200, 60 + 8 * options_cursor);
}

// Takes a double so that the caller's step is added before rounding to float, then limits the
// result. A gamma of 0.5 stepped down by 0.05 comes back as 0.5, so pressing on at the end of a
// slider changes nothing.
static float clamp(double v, float lo, float hi)
{
    return static_cast<float>(v < lo ? lo : v > hi ? hi : v);
}

// Any non-zero value counts as on. A crosshair set to 2 goes to 0 first and comes back as 1, not
// 2.
static void toggle(const char* name, float value)
{
    Cvar_SetValue(name, value != 0 ? 0.0f : 1.0f);
}

// Changes the selected row by one step, where dir is 1 or -1. Rows 3 to 8 follow the direction;
// rows 9 to 14 flip whichever way is pressed. Rows without a value reach the default case and get
// just the sound.
static void M_AdjustSliders(int dir)
{
    S_LocalSound(kChangeSound);
    switch (options_cursor) {
    case 3:
        Cvar_SetValue("viewsize", static_cast<float>(scr_viewsize.integer + 10 * dir));
        break;
    case 4:
        Cvar_SetValue("gamma", clamp(static_cast<double>(v_gamma.value) - 0.05 * dir, 0.5f, 1.0f));
        break;
    case 5:
        // The limits 1 and 11 match the slider's (value - 1) * 0.1, so 20 half steps cover the
        // whole bar.
        Cvar_SetValue("sensitivity", clamp(static_cast<double>(sensitivity.value) + 0.5 * dir, 1, 11));
        break;
    // Right goes midi, cd, none and back to midi; left goes the other way round. An unknown string
    // acts as "none", so right gives "midi" and left gives "cd". This sets just the cvar;
    // change_music() in m_single.cpp switches the player when the main page is left with Escape.
    case 6: {
        const bool midi = !strcasecmp(bgmtype.string, "midi");
        const bool cd = !strcasecmp(bgmtype.string, "cd");
        if (dir > 0)
            Cvar_Set("bgmtype", midi ? "cd" : cd ? "none" : "midi");
        else
            Cvar_Set("bgmtype", midi ? "none" : cd ? "midi" : "cd");
        break;
    }
    case 7:
        Cvar_SetValue("bgmvolume", clamp(static_cast<double>(bgmvolume.value) + 0.1 * dir, 0, 1));
        break;
    case 8:
        Cvar_SetValue("volume", clamp(static_cast<double>(volume.value) + 0.1 * dir, 0, 1));
        break;
    // Forward and back speed are written together from the forward speed alone, so a back speed
    // set separately is replaced here.
    case 9: {
        const float speed = cl_forwardspeed.value > 200 ? 200.0f : 400.0f;
        Cvar_SetValue("cl_forwardspeed", speed);
        Cvar_SetValue("cl_backspeed", speed);
        break;
    }
    case 10:
        // The sign alone carries the invert setting, so the strength the player chose is kept:
        // 0.022 becomes -0.022 and back.
        Cvar_SetValue("m_pitch", -m_pitch.value);
        break;
    case 11:
        // With its line end, so text queued after it stays a command of its own.
        Cbuf_AddText((in_mlook.state & 1) ? "-mlook\n" : "+mlook\n");
        break;
    case 12:
        toggle("_enable_mouse", _enable_mouse.value);
        break;
    case 13:
        toggle("crosshair", crosshair.value);
        break;
    case 14:
        toggle("chase_active", chase_active.value);
        break;
    default:
        break;
    }
}

// Handles one key, then corrects the cursor at the end. Enter acts directly on rows 0 to 2 and the
// video row; on the others it does the same as the right arrow.
void M_Options_Key(int key)
{
    switch (key) {
    case K_ESCAPE:
        M_Menu_Main_f();
        break;
    case K_ENTER:
        m_entersound = 1;
        switch (options_cursor) {
        case 0: M_Menu_Keys_f(); break;
        case 1:
            m_state = m_none;
            Con_ToggleConsole_f();
            break;
        case 2: Cbuf_AddText("exec default.cfg\n"); break;
        case OPTIONS_VIDEO: M_Menu_Video_f(); break;
        default: M_AdjustSliders(1); break;
        }
        break;
    case K_UPARROW:
        S_LocalSound(kMoveSound);
        if (--options_cursor < 0)
            options_cursor = OPTIONS_ITEMS - 1;
        break;
    case K_DOWNARROW:
        S_LocalSound(kMoveSound);
        if (++options_cursor >= OPTIONS_ITEMS)
            options_cursor = 0;
        break;
    case K_LEFTARROW:
        // Only rows 3 to 14 hold a value to change. The others still answer with the sound, but
        // left and right never start their action.
        if (options_cursor >= 3 && options_cursor <= 14)
            M_AdjustSliders(-1);
        else
            S_LocalSound(kChangeSound);
        break;
    case K_RIGHTARROW:
        if (options_cursor >= 3 && options_cursor <= 14)
            M_AdjustSliders(1);
        else
            S_LocalSound(kChangeSound);
        break;
    default:
        break;
    }
    // Steps over the video row when it isn't listed. Moving up from row 0 wraps to 15 and ends on
    // 14; moving down from 14 reaches 15 and ends on 0. Without this the arrow would stand beside
    // an empty line and Enter would open the video page.
    if (options_cursor == OPTIONS_VIDEO && !vid_menudrawfn)
        options_cursor = key == K_UPARROW ? 14 : 0;
}

// ---- Keys ------------------------------------------------------------------------------

static constexpr const char* bindnames[][2] = {
    {"+attack", "attack"},           {"impulse 10", "next weapon"},    {"impulse 12", "prev.weapon"},
    {"+jump", "jump / swim up"},     {"+forward", "walk forward"},     {"+back", "backpedal"},
    {"+left", "turn left"},          {"+right", "turn right"},         {"+speed", "run"},
    {"+moveleft", "step left"},      {"+moveright", "step right"},     {"+strafe", "sidestep"},
    {"+crouch", "crouch"},           {"+lookup", "look up"},           {"+lookdown", "look down"},
    {"centerview", "center view"},   {"+moveup", "swim up"},           {"+movedown", "swim down"},
    {"impulse 13", "lift object"},   {"invuse", "use inv item"},       {"impulse 44", "drop inv item"},
    {"+showinfo", "full inventory"}, {"+showdm", "info / frags"},      {"toggle_dm", "toggle frags"},
    {"+infoplaque", "objectives"},   {"invleft", "inv move left"},     {"invright", "inv move right"},
    {"impulse 100", "inv:torch"},    {"impulse 101", "inv:qrtz flask"}, {"impulse 102", "inv:mystic urn"},
    {"impulse 103", "inv:krater"},   {"impulse 104", "inv:chaos devc"}, {"impulse 105", "inv:tome power"},
    {"impulse 106", "inv:summon stn"}, {"impulse 107", "inv:invisiblty"}, {"impulse 108", "inv:glyph"},
    {"impulse 109", "inv:boots"},    {"impulse 110", "inv:repulsion"}, {"impulse 111", "inv:bo peep"},
    {"impulse 112", "inv:flight"},   {"impulse 113", "inv:force cube"}, {"impulse 114", "inv:icon defn"},
};
// Taken from the table, so cursor wrapping and scrolling follow its length. The assertion below
// also pins the count, which means adding or removing a row needs the 42 changed too.
constexpr int NUMCOMMANDS = static_cast<int>(sizeof(bindnames) / sizeof(bindnames[0]));
static_assert(NUMCOMMANDS == 42);
// Rows visible at once. M_Keys_Draw reads this many entries from keys_top on without a bounds
// check, so the table must never be shorter than this.
constexpr int KEYS_SHOWN = 14;

// Index into the whole bindnames table, not into the visible rows.
static int keys_cursor;
// First visible row. M_Keys_Key keeps keys_top <= keys_cursor <= keys_top + 13, which also keeps
// keys_top at 28 or less for 42 commands.
static int keys_top;
// Set while the page waits for the key to bind; the next key passed to M_Keys_Key ends the wait,
// whatever it is.
static int bind_grab;

// Looks up the bindings afresh for each visible row on every draw, so a bind command shows its
// effect once it has run. No lookup result is kept between frames.
void M_Keys_Draw()
{
    ScrollTitle("gfx/menu/title6.lmp");
    if (bind_grab)
        M_Print(12, 64, "Press a key or button for this action");
    else
        M_Print(18, 64, "Enter to change, backspace to clear");
    // These two marks show that there are rows above or below the window. They sit level with the
    // first row, y 80, and the last, 80 + 8 * 13 = 184. At keys_top 28 the sum is 42, so the lower
    // mark disappears.
    if (keys_top > 0)
        M_DrawCharacter(6, 80, 128);
    if (keys_top + KEYS_SHOWN < NUMCOMMANDS)
        M_DrawCharacter(6, 184, 129);
    for (int i = 0; i < KEYS_SHOWN; i++) {
        const int y = 80 + 8 * i;
        const int r = keys_top + i;
        M_Print(16, y, bindnames[r][1]);
        int keys[2];
        M_FindKeysForCommand(bindnames[r][0], keys);
        // An entry of -1 means no key. The first entry is filled before the second, so -1 here
        // means the command has no key at all.
        if (keys[0] == -1) {
            M_Print(140, y, "???");
            continue;
        }
        const char* name = Key_KeynumToString(keys[0]);
        M_Print(140, y, name);
        if (keys[1] != -1) {
            // The second key's position depends on the length of the first name. With a 5-letter
            // name at x 140, which ends at 180, "or" goes to 188 and the second name to 212,
            // leaving one blank character on each side of "or".
            const int n = static_cast<int>(std::strlen(name));
            M_Print(148 + 8 * n, y, "or");
            M_Print(172 + 8 * n, y, Key_KeynumToString(keys[1]));
        }
    }
    // The cursor counts from the start of the table, so the window's first row is subtracted:
    // cursor 20 with keys_top 10 is drawn at y 160.
    const int cy = 80 + 8 * (keys_cursor - keys_top);
    if (bind_grab)
        M_DrawCharacter(130, cy, '=');
    else
        M_DrawArrow(130, cy);
}

// Clears the keys bound to exactly this command (the keys the page shows
// for it); a longer command with the same beginning keeps its keys.
static void M_UnbindCommand(const char* command)
{
    // Walks all 256 key numbers, because a command may sit on more keys than the two the page
    // shows. An unbound key may hold a null pointer, which strcmp can't take, so that is tested
    // first.
    for (int j = 0; j < 256; j++)
        if (keybindings[j] && !std::strcmp(keybindings[j], command))
            Key_SetBinding(j, nullptr);
}

// Works in two modes. With bind_grab set, the key is taken as the answer to the prompt and doesn't
// move the cursor; otherwise it moves, starts a grab or clears a command. Both Enter and the
// clearing keys act on the row under keys_cursor.
void M_Keys_Key(int key)
{
    if (bind_grab) {
        S_LocalSound(kMoveSound);
        // Escape and the backquote cancel the grab and leave the bindings as they are now, so
        // neither can be bound from this page. Escape here ends just the wait, not the page.
        if (key != K_ESCAPE && key != '`') {
            // The double quote has no quoted form in a bind line: bound directly.
            if (key == '"') {
                Key_SetBinding(key, bindnames[keys_cursor][0]);
            } else {
                char cmd[80];
                // Both arguments are quoted because a command may contain a space: "impulse 10"
                // has to reach bind as one argument.
                std::snprintf(cmd, sizeof(cmd), "bind \"%s\" \"%s\"\n", Key_KeynumToString(key),
                              bindnames[keys_cursor][0]);
                Cbuf_InsertText(cmd);
            }
        }
        // Cleared for a cancelled grab too, otherwise the page would keep swallowing keys and
        // could not be left.
        bind_grab = 0;
        return;
    }
    switch (key) {
    case K_ESCAPE:
        M_Menu_Options_f();
        break;
    case K_UPARROW:
    case K_LEFTARROW:
        S_LocalSound(kMoveSound);
        if (--keys_cursor < 0)
            keys_cursor = NUMCOMMANDS - 1;
        break;
    case K_DOWNARROW:
    case K_RIGHTARROW:
        S_LocalSound(kMoveSound);
        if (++keys_cursor >= NUMCOMMANDS)
            keys_cursor = 0;
        break;
    case K_ENTER: {
        int keys[2];
        M_FindKeysForCommand(bindnames[keys_cursor][0], keys);
        S_LocalSound(kEnterSound);
        // The page has room for two keys. If both are taken, the command loses all its keys before
        // the grab, so the new key becomes its only one, and cancelling the grab doesn't bring the
        // old ones back. With one key bound, that key stays and the new one is added.
        if (keys[1] != -1)
            M_UnbindCommand(bindnames[keys_cursor][0]);
        bind_grab = 1;
        break;
    }
    case K_BACKSPACE:
    case K_DEL:
        S_LocalSound(kEnterSound);
        M_UnbindCommand(bindnames[keys_cursor][0]);
        break;
    default:
        break;
    }
    // Scrolls by the least amount that shows the cursor. Moving from row 13 to 14 with keys_top 0
    // gives 14 - 13 = 1. Wrapping from row 0 up to row 41 gives 28, and wrapping back down to row
    // 0 gives 0.
    if (keys_cursor < keys_top)
        keys_top = keys_cursor;
    else if (keys_cursor >= keys_top + KEYS_SHOWN)
        keys_top = keys_cursor - (KEYS_SHOWN - 1);
}

// ---- Help ------------------------------------------------------------------------------

constexpr int NUM_HELP_PAGES = 5;
// Counts from 0 to 4, while the picture files count from 1.
static int help_page;

void M_Menu_Help_f()
{
    key_dest = KD_MENU;
    m_state = m_help;
    m_entersound = 1;
    help_page = 0;
}

void M_Help_Draw()
{
    // Page 0 loads help01.lmp and page 4 loads help05.lmp. The picture is asked for at the full
    // size of the video mode, so drawing it at 0, 0 covers the screen.
    const pic_t* pic = Draw_CachePicResize(va("gfx/menu/help%02i.lmp", help_page + 1), static_cast<int>(vid.width),
                                           static_cast<int>(vid.height));
    Draw_Pic(0, 0, pic);
}

// Up and right turn forward, down and left turn back, wrapping at both ends: page 4 is followed by
// 0. Page turns raise m_entersound instead of playing a sound here.
void M_Help_Key(int key)
{
    switch (key) {
    case K_ESCAPE:
        M_Menu_Main_f();
        break;
    case K_UPARROW:
    case K_RIGHTARROW:
        m_entersound = 1;
        if (++help_page >= NUM_HELP_PAGES)
            help_page = 0;
        break;
    case K_DOWNARROW:
    case K_LEFTARROW:
        m_entersound = 1;
        if (--help_page < 0)
            help_page = NUM_HELP_PAGES - 1;
        break;
    default:
        break;
    }
}

// ---- Quit ------------------------------------------------------------------------------

static constexpr const char* CreditText[138] = {
    "Ironwake",
    " a first-person engine in C++",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "Engine core",
    " commands, variables and files",
    " memory, hunk, zones and cache",
    "",
    "World and models",
    " maps, hulls and visibility",
    " alias models and sprites",
    "",
    "The game program",
    " bytecode machine and builtins",
    " entities, strings and tables",
    "",
    "Server",
    " physics, movement and monsters",
    " saves, levels and sessions",
    "",
    "Network",
    " loopback and datagram drivers",
    " searches, bans and statistics",
    "",
    "Client",
    " signon, parsing and demos",
    " interpolation and effects",
    "",
    "Renderer",
    " edges, spans and surfaces",
    " lightmaps, sky and particles",
    " alias triangles and sprites",
    "",
    "Video and input",
    " frame buffer and palette",
    " buttons turned into keys",
    "",
    "Screen and menus",
    " console, status bar, fonts",
    " every page of these menus",
    "",
    "Sound and music",
    " channels, mixer and WAV files",
    " songs through the music library",
    "",
    "Sample game",
    " maps, pictures and sounds",
    " all made by the fixture kit",
    "",
    "Testing",
    " headless pages and frames",
    " scripted buttons and packets",
    " snapshots checked by machine",
    "",
    "Thanks",
    " to everyone who played",
    " the handheld build first",
    " and to those who kept it alive",
};

// The bound must equal the number of strings and the MaxLines set with this table: missing entries
// would be null pointers, and M_Quit_Draw reads the first character of each line it reaches. Empty
// strings scroll past as blank rows. A leading space selects white text.
static constexpr const char* Credit2Text[150] = {
    "Ironwake",
    " the second roll",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "How it was made",
    " small steps, each one tested",
    " plain procedures, fixed arrays",
    " one frame buffer of bytes",
    "",
    "Tools",
    " a compiler, a debugger",
    " sanitizers that never sleep",
    " a patient build machine",
    "",
    "Rules we kept",
    " nothing read past its end",
    " no packet left this machine",
    " every bad file has a message",
    "",
    "Places",
    " the marsh, the granary",
    " the cloister and the keep",
    " the arena of cinders",
    "",
    "Classes",
    " Warden, Templar",
    " Gravecaller, Nightblade",
    " and the Fury",
    "",
    "Difficulties",
    " from novice to paragon",
    " from ember to inferno",
    "",
    "Music",
    " a tune written by the kit",
    " played when the setting says",
    "",
    "Pictures",
    " colour ramps and placeholders",
    " labels where art would be",
    "",
    "Still rolling",
    " thank you for reading this far",
    " press B to leave at any time",
    " or wait: the roll comes round",
};

// Page to go back to when quitting is declined; it counts only while wasInMenus is set.
static int m_quit_prevstate;
static int wasInMenus;
// LineText and MaxLines form a pair and must be changed together, since MaxLines is the sole limit
// on the index into the table.
static const char* const* LineText = CreditText;
static int MaxLines = 138;
// Scroll position in lines, with the fraction giving the pixel offset within a row.
static float LinePos;
// Completed passes since the page was opened. It picks the table: passes 0 and 1 show the first
// roll, later ones the second.
static int LineTimes;
static int SoundPlayed;

// Remembers where the player came from and restarts the roll from its first table.
void M_Menu_Quit_f()
{
    // A second call while the page is open must change nothing. It would store m_quit as the
    // previous page, so declining would lead back here and M_Quit_Draw would ask M_Draw for the
    // quit page again.
    if (m_state == m_quit)
        return;
    m_quit_prevstate = m_state;
    // Has to be read before key_dest is set to KD_MENU below, or it would be true every time.
    wasInMenus = key_dest == KD_MENU;
    m_state = m_quit;
    m_entersound = 1;
    key_dest = KD_MENU;
    LinePos = 0;
    LineText = CreditText;
    MaxLines = 138;
    SoundPlayed = 0;
    LineTimes = 0;
}

// Declining goes back to the stored page if a menu was open before, otherwise to the game. Keys
// not listed are ignored, so a stray press neither quits nor closes the page.
void M_Quit_Key(int key)
{
    switch (key) {
    case K_ESCAPE:
    case 'n':
    case 'N':
        if (wasInMenus) {
            m_state = m_quit_prevstate;
            m_entersound = 1;
        } else {
            m_state = m_none;
            key_dest = KD_GAME;
        }
        break;
    case K_ENTER:
    case 'y':
    case 'Y':
        key_dest = KD_CONSOLE;
        Host_Quit_f();
        break;
    default:
        break;
    }
}

// Draws the page and also advances the roll, so the credits move only while this is being called.
void M_Quit_Draw()
{
    // Draws the page underneath first by switching m_state for the length of one M_Draw call. The
    // state must be put back, or the next key would go to the old page instead of M_Quit_Key.
    if (wasInMenus) {
        m_recursiveDraw = 1;
        m_state = m_quit_prevstate;
        M_Draw();
        m_state = m_quit;
    }
    // Moves 1.75 lines, or 14 pixels, per second. Using the frame time keeps the speed the same at
    // any frame rate.
    LinePos = static_cast<float>(LinePos + host_frametime * 1.75);
    // The last line leaves the 16-row window at MaxLines + 16, so the roll restarts after about
    // two further empty rows. For 138 lines that is past position 156, some 89 seconds a pass.
    if (LinePos > MaxLines + 18) {
        LineTimes++;
        LinePos = 0;
        SoundPlayed = 0;
        // True from the end of the second pass on, so each later restart sets the second table
        // again and starts the track once more.
        if (LineTimes > 1) {
            LineText = Credit2Text;
            MaxLines = 150;
            CDAudio_Play(12, false);
        }
    }
    M_DrawTextBox(0, 0, 38, 23);
    M_Print(80, 12, "Vardo II version 1.19");
    M_Print(88, 20, "by Brask Software");
    M_PrintWhite(72, 28, "Ironwake 1.4.2");
    M_PrintWhite(120, 36, "Source Port");
    // SoundPlayed limits this to once per pass; without it the sound would start again on every
    // frame after position 55.
    if (LinePos > 55 && !SoundPlayed && LineText == Credit2Text) {
        S_LocalSound("qv/lumen.wav");
        SoundPlayed = 1;
    }
    const int top = static_cast<int>(std::floor(LinePos));
    const int y0 = static_cast<int>(52 - std::floor((LinePos - top) * 8));
    // At the start of a pass the window reaches before the table: position 3.5 gives n from -13 to
    // 2, and the negative ones are skipped. The upper test does the same job past the end.
    for (int n = top - 16; n <= top - 1 && n < MaxLines; n++) {
        if (n < 0)
            continue;
        const char* line = LineText[n];
        const int y = y0 + 8 * (n - top + 16);
        if (line[0] == ' ')
            M_PrintWhite(24, y, line);
        else
            M_Print(24, y, line);
    }
    // Drawn after the text, so these strips cover the rows that are partly scrolled in or out at
    // the top and bottom edges. The exit hint comes later still and stays visible.
    const pic_t* cover = Draw_CachePic("gfx/box_mm2.lmp");
    for (int x = 24; x <= 288; x += 8) {
        M_DrawPic(x, 44, cover);
        M_DrawPic(x, 172, cover);
    }
    M_PrintWhite(96, 180, "Press B to exit");
}
