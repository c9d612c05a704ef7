// The video-mode page: window or fullscreen and a resolution from the mode
// list, applied or reset. The menus call its two hooks while the page is shown.
#include "platform/vid_menu.h"

#include "core/cvar.h"
#include "core/host_state.h"
#include "platform/vid_sdl.h"
#include "sound/sound.h"
#include "ui/keys.h"
#include "ui/menu.h"

int vid_menu_firsttime = 1;
int vid_menunum;
int vid_menu_fs;
int vid_cursor;
int want_fstoggle;
int need_apply;

enum { ROW_FULLSCREEN = 0, ROW_RESOLUTION = 1, ROW_RESET = 3, ROW_APPLY = 4 };

// Without fullscreen modes the cursor starts on the resolution.
static int first_row()
{
    // With no fullscreen modes this is 1 - 0 = 1, the resolution row; with one or more it is 0.
    return num_fmodes > 1 ? 0 : 1 - num_fmodes;
}

static void compute_changes()
{
    // modestate 0 is a window; other values count as fullscreen here, as they do in reset_choice.
    want_fstoggle = (modestate == 0 && vid_menu_fs == 1) || (modestate != 0 && vid_menu_fs == 0);
    need_apply = vid_menunum != vid_modenum || want_fstoggle;
}

static void reset_choice()
{
    vid_menunum = vid_modenum;
    vid_menu_fs = modestate ? 1 : 0;
    vid_cursor = first_row();
}

static void click()
{
    S_LocalSound("brask/menu1.wav");
}

void VID_MenuPrepare()
{
    // The choice is copied from the screen only once, so an unapplied choice survives leaving the
    // page and coming back.
    if (vid_menu_firsttime) {
        reset_choice();
        vid_menu_firsttime = 0;
    }
    compute_changes();
}

void VID_MenuDraw()
{
    ScrollTitle("gfx/menu/title7.lmp");
    VID_MenuPrepare();

    M_Print(76, 92, "Fullscreen: ");
    const char* fs = vid_menu_fs ? "yes" : "no";
    if (want_fstoggle)
        M_Print(172, 92, fs);
    else
        M_PrintWhite(172, 92, fs);

    M_Print(76, 100, "Resolution: ");
    // vid_menunum is -1 while no mode has been set; the range check then leaves the name out.
    if (vid_menunum >= 0 && vid_menunum < *nummodes) {
        const char* name = modelist[vid_menunum].modedesc;
        if (vid_menunum == vid_modenum)
            M_PrintWhite(172, 100, name);
        else
            M_Print(172, 100, name);
    }

    if (need_apply) {
        M_Print(76, 116, "RESET CHANGES");
        M_Print(76, 124, "APPLY CHANGES");
    }
    // Rows are 8 pixels apart: row 0 is at y 92 and row 4 at 124. Row 2 is the blank line at 108.
    // The cursor alternates between characters 12 and 13, changing four times a second.
    M_DrawCharacter(64, 92 + 8 * vid_cursor, 12 + (static_cast<int>(realtime * 4) & 1));
}

static void apply_choice()
{
    // Both cvars must be stored before the restart: it takes the mode index from vid_mode, and the
    // mode set takes the window or fullscreen flag from vid_config_fscr.
    Cvar_SetValue("vid_mode", static_cast<float>(vid_menunum));
    Cvar_SetValue("vid_config_fscr", static_cast<float>(vid_menu_fs));
    VID_Restart_f();
}

void VID_MenuKey(int key)
{
    // Refreshed before the switch because need_apply decides whether rows 3 and 4 can be reached
    // by this key.
    compute_changes();
    switch (key) {
    case K_UPARROW:
        click();
        // Moving up from reset jumps over the empty row 2. From the top row it wraps to apply, or
        // to the resolution when nothing has changed.
        if (vid_cursor == ROW_RESET)
            vid_cursor = ROW_RESOLUTION;
        else if (vid_cursor == ROW_FULLSCREEN)
            vid_cursor = need_apply ? ROW_APPLY : ROW_RESOLUTION;
        else
            vid_cursor--;
        break;
    case K_DOWNARROW:
        click();
        if (vid_cursor == ROW_RESOLUTION && need_apply)
            vid_cursor = ROW_RESET;
        else if (vid_cursor >= (need_apply ? ROW_APPLY : ROW_RESOLUTION))
            vid_cursor = first_row();
        else
            vid_cursor++;
        break;
    case K_LEFTARROW:
    case K_RIGHTARROW:
        if (vid_cursor == ROW_RESOLUTION) {
            click();
            if (key == K_LEFTARROW && vid_menunum > 0)
                vid_menunum--;
            else if (key == K_RIGHTARROW && vid_menunum < *nummodes - 1)
                vid_menunum++;
        } else if (vid_cursor == ROW_FULLSCREEN) {
            // A working toggle changes the screen at once and the choice
            // follows it; a failed one leaves the flipped choice to apply.
            vid_menu_fs = !vid_menu_fs;
            VID_ToggleFullscreen();
        }
        break;
    case K_ENTER:
        if (vid_cursor == ROW_RESET) {
            reset_choice();
        } else if (vid_cursor == ROW_APPLY) {
            if (need_apply)
                apply_choice();
            vid_cursor = first_row();
        }
        break;
    case K_ESCAPE:
        vid_cursor = first_row();
        M_Menu_Options_f();
        break;
    default:
        break;
    }
}
