/*
 * Runs the menu framework: it opens and closes the menus, sends each frame's drawing and each key
 * to the current page, and gives the pages centred text, pictures, boxes and sliding titles.
 * M_Init must run before big text is drawn, because it loads the kerning table or builds it from
 * the font picture. After that, m_state and key_dest steer everything: the open functions set
 * them, M_Draw draws only while key_dest is KD_MENU, and M_Keydown goes by m_state alone. The
 * slide variables are shared between the open functions, which reset them, and ScrollTitle, which
 * advances them on each call.
 */
#include "ui/menu.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "client/client.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/host_state.h"
#include "core/print.h"
#include "core/seismfs.h"
#include "core/strlcpy.h"
#include "core/sys.h"
#include "core/wad.h"
#include "platform/in_sdl.h"
#include "platform/vid_sdl.h"
#include "sound/sound.h"
#include "ui/console.h"
#include "ui/draw.h"
#include "ui/keys.h"
#include "ui/m_local.h"
#include "ui/screen.h"

int m_state;
int m_return_state;
int m_return_onerror;
char m_return_reason[32];
int menu_disabled_mouse;
// A request, not a state: the functions that open a page set it, and M_Draw plays the sound once
// and clears it.
int m_entersound;
// Set to make the next M_Draw skip the background and draw just the page; M_Draw clears it again,
// so it lasts for one call.
int m_recursiveDraw;
// The demo index from before the menu opened; cls.demo_index itself is -1 from then on.
int m_save_demonum;
// Advance in pixels for each pair of big glyphs: the row is the glyph drawn, the column the one
// after it. Glyphs 0 to 25 are A to Z and 26 is the slash, so "AB" uses entry 1 and "BA" entry 27.
uint8_t BigCharWidth[27 * 27];
char old_bgmtype[20];

// Shown part of the title and of the plaque, from 0 (wholly above the screen) to 1 (fully in
// view), each with the value it is moving towards.
float TitlePercent = 0, TitleTargetPercent = 1.0f;
float LogoPercent = 0, LogoTargetPercent = 1.0f;
const char* LastName = "";
// Set when the old title has left the screen, or at the start: ScrollTitle may then take the new
// name.
int CanSwitch = 1;

static constexpr const char* kFontSizeFile = "gfx/menu/fontsize.lmp";
static constexpr const char* kKernSource = "gfx/menu/bigfont2.lmp";

// ---- Shared page helpers ---------------------------------------------------------------

bool M_MissionPack()
{
    return (gameflags & 0x40) != 0;
}

// Gives a class that is valid for the installed game. Any value outside 1 to 5 becomes 5, and 5
// becomes 4 without the mission pack, so a setting of 0 yields 5 with the pack and 4 without.
int M_PlayerClass()
{
    int c = cl_playerclass.integer;
    if (c < 1 || c > 5)
        c = 5;
    if (c == 5 && !M_MissionPack())
        c = 4;
    return c;
}

void M_DrawArrow(int x, int y)
{
    // Alternates between characters 12 and 13, changing four times a second.
    M_DrawCharacter(x, y, 12 + (static_cast<int>(realtime * 4) & 1));
}

void M_DrawCaret(int x, int y)
{
    M_DrawCharacter(x, y, 10 + (static_cast<int>(realtime * 4) & 1));
}

void M_DrawDot(int y)
{
    // Ten frames a second through pictures 1 to 8: at 0.75 s the count is 7, which gives menudot8,
    // and at 0.8 s it wraps to menudot1.
    const int frame = static_cast<int>(realtime * 10) % 8 + 1;
    M_DrawTransPic(43, y, Draw_CachePic(va("gfx/menu/menudot%i.lmp", frame)));
}

// ---- Big-font kerning ------------------------------------------------------------------

// The kerning source's pixel of glyph g at row r, column col.
static bool ink(const pic_t* pic, int g, int r, int col)
{
    // The picture holds eight 20 x 20 cells per row. Glyph 10 is in cell row 1, column 2, so its
    // first pixel is at 20 * width + 40.
    return pic->data()[(g / 8) * 20 * pic->width + (g % 8) * 20 + r * pic->width + col] != 0;
}

// Measures how closely each pair of glyphs can stand, fills BigCharWidth and writes it to disk so
// that later starts can load it. The picture is required: without a usable one the program stops.
static void build_kerning()
{
    uint8_t* file = FS_LoadTempFile(kKernSource);
    if (!file)
        Sys_Error("Failed to load %s", kKernSource);
    // The 27 cells of 20 x 20 must lie inside a picture that fits its file.
    const int size = fs_filesize;
    pic_t* pic = size >= 8 ? SwapPic(reinterpret_cast<pic_t*>(file)) : nullptr;
    // Eight cells across need 160 pixels and 27 cells need four rows, hence 80. The product is
    // taken in 64 bits so that huge header values cannot wrap and pass the size test.
    if (!pic || pic->width < 160 || pic->height < 80 ||
        static_cast<int64_t>(pic->width) * pic->height > size - 8)
        Sys_Error("%s is not a picture of 27 big-font cells", kKernSource);

    for (int i = 0; i < 27; i++) {
        int right[19];
        int maxw = 0;
        for (int r = 0; r < 19; r++) {
            // A row without ink keeps 20 here, and 19 as the left edge of the next glyph, so blank
            // rows also take part in the minimum below.
            right[r] = 20;
            for (int col = 18; col >= 0; col--)
                if (ink(pic, i, r, col)) {
                    right[r] = col;
                    maxw = std::max(maxw, col);
                    break;
                }
        }
        for (int j = 0; j < 27; j++) {
            int shift = 1 << 30;
            for (int r = 0; r < 19; r++) {
                int left = 19;
                for (int col = 0; col < 19; col++)
                    if (ink(pic, j, r, col)) {
                        left = col;
                        break;
                    }
                // The row where the two shapes come closest decides the pair. With maxw 17 and a
                // tightest row of right 12, left 3, the shift is 15 - 9 = 6 and the advance 17 + 1
                // - 6 = 12.
                shift = std::min(shift, 15 - (right[r] - left));
            }
            // A negative shift would push the pair apart, so the advance is at most maxw + 1.
            shift = std::max(0, shift);
            // A narrow glyph can give a negative advance, which means nothing:
            // such pairs advance by 0.
            BigCharWidth[i * 27 + j] = static_cast<uint8_t>(std::max(0, maxw + 1 - shift));
        }
    }
    FS_CreatePath(va("%s/%s", fs_userdir, kFontSizeFile));
    FS_WriteFile(kFontSizeFile, BigCharWidth, sizeof(BigCharWidth));
}

// Accepts the stored table only at exactly 27 * 27 = 729 bytes; a missing file or another size
// leads to a rebuild. The contents are not compared with the font picture, so a changed picture
// has no effect until the table is built again.
static void load_kerning()
{
    const uint8_t* file = FS_LoadTempFile(kFontSizeFile);
    if (file && fs_filesize == static_cast<int>(sizeof(BigCharWidth))) {
        std::memcpy(BigCharWidth, file, sizeof(BigCharWidth));
        return;
    }
    if (file)
        CON_Printf(0, "Unexpected file size (%lu) for %s\n", static_cast<unsigned long>(fs_filesize), kFontSizeFile);
    build_kerning();
}

// ---- Start-up, opening and closing ---------------------------------------------------------

void M_Init()
{
    load_kerning();
    Cmd_AddCommand("togglemenu", M_ToggleMenu_f);
    Cmd_AddCommand("menu_main", M_Menu_Main_f);
    Cmd_AddCommand("menu_singleplayer", M_Menu_SinglePlayer_f);
    Cmd_AddCommand("menu_load", M_Menu_Load_f);
    Cmd_AddCommand("menu_save", M_Menu_Save_f);
    Cmd_AddCommand("menu_multiplayer", M_Menu_MultiPlayer_f);
    Cmd_AddCommand("menu_setup", M_Menu_Setup_f);
    Cmd_AddCommand("menu_options", M_Menu_Options_f);
    Cmd_AddCommand("menu_keys", M_Menu_Keys_f);
    Cmd_AddCommand("menu_video", M_Menu_Video_f);
    Cmd_AddCommand("help", M_Menu_Help_f);
    Cmd_AddCommand("menu_quit", M_Menu_Quit_f);
    Cmd_AddCommand("menu_class", M_Menu_Class2_f);
    old_bgmtype[0] = 0;
}

// Puts title and plaque back above the screen with full view as their target, so both slide in
// afresh.
static void reset_slide()
{
    LogoTargetPercent = TitleTargetPercent = 1.0f;
    LogoPercent = TitlePercent = 0;
}

static void release_mouse()
{
    menu_disabled_mouse = 1;
    if (modestate == 0)
        IN_DeactivateMouse();
}

// Acts by where keys go now. On the main page it closes the menu, on another page it goes back to
// the main page, in the console it only toggles the console, and from elsewhere it opens the main
// page and stops the demo cycle.
void M_ToggleMenu_f()
{
    m_entersound = 1;
    if (key_dest == KD_MENU) {
        if (m_state == m_main) {
            m_state = m_none;
            key_dest = KD_GAME;
            return;
        }
        reset_slide();
        release_mouse();
    } else if (key_dest == KD_CONSOLE) {
        Con_ToggleConsole_f();
        return;
    } else {
        reset_slide();
        release_mouse();
        m_save_demonum = cls.demo_index;
        cls.demo_index = -1;
    }
    key_dest = KD_MENU;
    m_entersound = 1;
    m_state = m_main;
}

void M_Menu_Main_f()
{
    release_mouse();
    // Saved only when coming from outside the menu; otherwise the -1 set on opening would
    // overwrite the stored index.
    if (key_dest != KD_MENU) {
        m_save_demonum = cls.demo_index;
        cls.demo_index = -1;
    }
    m_entersound = 1;
    key_dest = KD_MENU;
    m_state = m_main;
}

// Returns 1 when it opened the quit page, and 0 on a dedicated server or in the console, where no
// page is opened and the caller has to go on by itself.
int M_QuitAsks()
{
    if (isDedicated || key_dest == KD_CONSOLE)
        return 0;
    M_Menu_Quit_f();
    return 1;
}

// ---- Dispatch --------------------------------------------------------------------------

void M_Draw()
{
    if (m_state == m_none || key_dest != KD_MENU)
        return;

    if (m_recursiveDraw) {
        m_recursiveDraw = 0;
    } else {
        scr_copyeverything = 1;
        if (scr_con_current != 0) {
            Draw_ConsoleBackground(static_cast<int>(vid.height));
            // The video buffer is released while sound is mixed, so that slow drawing does not
            // starve the sound output, and locked again before more is drawn.
            VID_UnlockBuffer();
            S_ExtraUpdate();
            VID_LockBuffer();
        } else {
            Draw_FadeScreen();
        }
        scr_fullupdate = 0;
    }

    switch (m_state) {
    case m_main: M_Main_Draw(); break;
    case m_singleplayer: M_SinglePlayer_Draw(); break;
    case m_load:
    case m_save:
    case m_mload:
    case m_msave: M_Slots_Draw(); break;
    case m_multiplayer: M_MultiPlayer_Draw(); break;
    case m_setup: M_Setup_Draw(); break;
    case m_net: M_Net_Draw(); break;
    case m_options: M_Options_Draw(); break;
    case m_video:
        // The video page is drawn through a pointer that may be null; the page then stays empty.
        // Its keys are handled the same way.
        if (vid_menudrawfn)
            vid_menudrawfn();
        break;
    case m_keys: M_Keys_Draw(); break;
    case m_help: M_Help_Draw(); break;
    case m_quit: M_Quit_Draw(); break;
    case m_lanconfig: M_LanConfig_Draw(); break;
    case m_gameoptions: M_GameOptions_Draw(); break;
    case m_search: M_Search_Draw(); break;
    case m_slist: M_ServerList_Draw(); break;
    case m_class: M_Class_Draw(); break;
    case m_difficulty: M_Difficulty_Draw(); break;
    default: break;
    }

    if (m_entersound) {
        S_LocalSound(kEnterSound);
        m_entersound = 0;
    }
    VID_UnlockBuffer();
    S_ExtraUpdate();
    VID_LockBuffer();
}

// The page is picked once from m_state, so a handler may change m_state freely: the new page gets
// its first key with the next call.
void M_Keydown(int key)
{
    switch (m_state) {
    case m_main: M_Main_Key(key); break;
    case m_singleplayer: M_SinglePlayer_Key(key); break;
    case m_load:
    case m_save:
    case m_mload:
    case m_msave: M_Slots_Key(key); break;
    case m_multiplayer: M_MultiPlayer_Key(key); break;
    case m_setup: M_Setup_Key(key); break;
    case m_net: M_Net_Key(key); break;
    case m_options: M_Options_Key(key); break;
    case m_video:
        if (vid_menukeyfn)
            vid_menukeyfn(key);
        break;
    case m_keys: M_Keys_Key(key); break;
    case m_help: M_Help_Key(key); break;
    case m_quit: M_Quit_Key(key); break;
    case m_lanconfig: M_LanConfig_Key(key); break;
    case m_gameoptions: M_GameOptions_Key(key); break;
    case m_slist: M_ServerList_Key(key); break;
    case m_class: M_Class_Key(key); break;
    case m_difficulty: M_Difficulty_Key(key); break;
    default: break;  // closed, or the search page, which takes no keys
    }
}

// ---- Drawing helpers -------------------------------------------------------------------

static int centre_x()
{
    return static_cast<int>((vid.width - 320) >> 1);
}

static int centre_y()
{
    return static_cast<int>((vid.height - 200) >> 1);
}

// Eight pixels per character, with no wrapping or line breaks. The cast keeps characters above 127
// from becoming negative before the offset is added.
static void print_at(int x, int y, const char* str, int add)
{
    for (; *str; str++, x += 8)
        Draw_Character(x, y, static_cast<unsigned char>(*str) + add);
}

void M_DrawCharacter(int cx, int line, int num)
{
    Draw_Character(cx + centre_x(), line, num);
}

void M_Print(int cx, int cy, const char* str)
{
    print_at(cx + centre_x(), cy, str, 256);
}

void M_PrintWhite(int cx, int cy, const char* str)
{
    print_at(cx + centre_x(), cy, str, 0);
}

void M_Print2(int cx, int cy, const char* str)
{
    print_at(cx + centre_x(), cy + centre_y(), str, 256);
}

void M_DrawPic(int x, int y, const pic_t* pic)
{
    Draw_Pic(x + centre_x(), y, pic);
}

void M_DrawTransPic(int x, int y, const pic_t* pic)
{
    Draw_TransPic(x + centre_x(), y, pic);
}

void M_DrawCheckbox(int x, int y, int on)
{
    M_Print(x, y, on ? "on" : "off");
}

static int big_glyph(unsigned char ch)
{
    if (ch == '/')
        return 26;
    if (ch >= 'A' && ch <= 'Z')
        return ch - 'A';
    return -1;
}

// Draws capitals and slashes, each moved on by the kerning of its pair. A blank adds 32 pixels;
// other characters, lower case included, are skipped and take no space.
void M_DrawBigString(int x, int y, const char* str)
{
    x += centre_x();
    for (const unsigned char* s = reinterpret_cast<const unsigned char*>(str); *s; s++) {
        if (*s == ' ') {
            x += 32;
            continue;
        }
        const int g = big_glyph(*s);
        if (g < 0)
            continue;
        Draw_BigCharacter(x, y, g);
        // Reading one ahead stays inside the string: after the last letter it finds the
        // terminator, which has no glyph.
        const int next = big_glyph(s[1]);
        if (next < 0)
            continue;  // a following blank supplies the whole gap
        x += BigCharWidth[g * 27 + next];
        // The pair C, P gets three more pixels than the table gives.
        if (g == 2 && next == 15)
            x += 3;
    }
}

// Needs a call in every frame the page is shown. When the name changes, the target becomes 0 and
// the old title slides out; on reaching 0, CanSwitch lets the same call take the new name and set
// the target to 1, and later calls slide it in.
void ScrollTitle(const char* name)
{
    const float ft = static_cast<float>(host_frametime);
    if (TitlePercent < TitleTargetPercent) {
        // The speed falls with the distance left, and the least step makes sure the slide ends. At
        // a frame time of 0.05 s a full slide in starts with 0.1, a slide out with 0.33.
        const float step = std::max((TitleTargetPercent - TitlePercent) * ft * 2, 0.004f);
        TitlePercent = std::min(TitlePercent + step, TitleTargetPercent);
    } else if (TitlePercent > TitleTargetPercent) {
        const float step = std::max((TitlePercent - TitleTargetPercent) * ft * 20 / 3, 0.02f);
        TitlePercent -= step;
        if (TitlePercent <= TitleTargetPercent) {
            TitlePercent = TitleTargetPercent;
            CanSwitch = 1;
        }
    }
    if (LogoPercent < LogoTargetPercent) {
        const float step = std::max((LogoTargetPercent - LogoPercent) * ft * 20 / 3, 0.02f);
        LogoPercent = std::min(LogoPercent + step, LogoTargetPercent);
    }
    if (strcasecmp(name, LastName) != 0 && TitleTargetPercent != 0)
        TitleTargetPercent = 0;
    if (CanSwitch) {
        CanSwitch = 0;
        TitleTargetPercent = 1.0f;
        LastName = name;
    }

    // Draws LastName, not name, so the old title stays visible while it leaves. At 0.5 a title 40
    // high is drawn at y -20, with its upper half cropped.
    const pic_t* title = Draw_CachePic(LastName);
    Draw_TransPicCropped((320 - title->width) / 2 + centre_x(),
                         static_cast<int>(title->height * TitlePercent - title->height), title);
    if (m_state != m_keys) {
        const pic_t* plaque = Draw_CachePic("gfx/menu/hplaque.lmp");
        Draw_TransPicCropped(10 + centre_x(), static_cast<int>(plaque->height * LogoPercent - plaque->height), plaque);
    }
}

static void box_piece(int x, int y, const char* name)
{
    Draw_TransPic(x + centre_x(), y, Draw_CachePic(name));
}

// Left and right columns of three kinds of piece, two-character middle columns.
void M_DrawTextBox2(int x, int y, int width, int lines, int anchored)
{
    if (!anchored)
        y += centre_y();
    // Draws one column from top to bottom, lines + 2 pieces high. The first middle row has its own
    // picture, which differs from the others just in the inner columns.
    auto column = [&](int cx, const char* top, const char* mid, const char* mid2, const char* bottom) {
        box_piece(cx, y, top);
        for (int k = 1; k <= lines; k++)
            box_piece(cx, y + 8 * k, k == 1 ? mid : mid2);
        box_piece(cx, y + 8 * (lines + 1), bottom);
    };
    column(x, "gfx/box_tl.lmp", "gfx/box_ml.lmp", "gfx/box_ml.lmp", "gfx/box_bl.lmp");
    x += 8;
    // Width counts characters of 8 pixels but is used up two at a time, so an odd width is rounded
    // up: 5 gives three columns, 48 pixels.
    for (; width > 0; width -= 2, x += 16)
        column(x, "gfx/box_tm.lmp", "gfx/box_mm.lmp", "gfx/box_mm2.lmp", "gfx/box_bm.lmp");
    column(x, "gfx/box_tr.lmp", "gfx/box_mr.lmp", "gfx/box_mr.lmp", "gfx/box_br.lmp");
}

void M_DrawTextBox(int x, int y, int width, int lines)
{
    M_DrawTextBox2(x, y, width, lines, 1);
}

// Gives the two lowest key numbers bound to exactly this command, with -1 in unused places. The
// whole binding must match, case included, and further keys are not reported.
void M_FindKeysForCommand(const char* command, int* twokeys)
{
    twokeys[0] = twokeys[1] = -1;
    int count = 0;
    for (int j = 0; j < 256 && count < 2; j++)
        if (keybindings[j] && !std::strcmp(keybindings[j], command))
            twokeys[count++] = j;
}
