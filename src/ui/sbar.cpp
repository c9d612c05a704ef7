// The status bar: the sliding panel with health, mana, armour and the
// selected item, the lower panel of the player's class, the inventory row,
// the ring and artifact icons, the puzzle overlay, the deathmatch frag list
// and the full scoreboard. Everything it shows comes from the client's copy
// of the player's program fields; it sends back only the selected item.
#include "ui/sbar.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "client/client.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/host_state.h"
#include "core/msg_io.h"
#include "core/seismfs.h"
#include "core/strlcpy.h"
#include "platform/vid_sdl.h"
#include "progs/progdefs.h"
#include "progs/pr_strng.h"
#include "render/render.h"
#include "server/server.h"
#include "sound/sound.h"
#include "ui/draw.h"
#include "ui/menu.h"
#include "ui/screen.h"

// ---- class names (shared with the menus) ----
const char* const ClassNames[5] = {"Warden", "Templar", "Gravecaller", "Nightblade", "Fury"};
// ---- end class names ----

int inv_flg;
// The client time at which the open inventory row closes by itself; each move in the row sets it
// to four seconds ahead.
float InventoryHideTime;
// Height in pixels of the bar's top above the bottom of the screen. Sbar_Draw moves BarHeight
// towards BarTargetHeight; setting both at once makes the bar jump instead of slide.
float BarHeight = 46, BarTargetHeight = 46;
// Place of the health gem along its chain, 0 to 195 pixels. It trails the real health, so changes
// are seen as movement.
float ChainPosition;
int sb_updates;
int sb_ShowInfo, sb_ShowDM;
// Layout of the active icons, worked out anew in each draw, and the artifact bits of the draw
// before, which show when an icon has just gone.
int ring_row, art_col, oldflags;
int scoreboardlines;
// Client slots in order of falling frags. The first scoreboardlines entries are valid, and only
// after SortFrags.
int fragsort[MAX_SCOREBOARD];
// Digits 0 to 9, then the minus sign at index 10.
pic_t* sb_nums[11];
pic_t* sb_colon;
pic_t* sb_slash;

// Armour class given by each worn piece, indexed by class number minus 1. For each class the four
// pieces add up to 20.
static const int AmuletAC[5] = {8, 4, 2, 6, 6};
static const int BracerAC[5] = {6, 8, 4, 2, 2};
static const int BreastplateAC[5] = {2, 6, 8, 4, 4};
static const int HelmetAC[5] = {4, 2, 6, 8, 8};

// The cast is there because cvar_t takes a plain char pointer; the literal itself must not be
// written to.
#define SB_CVAR(n, name, def, fl) cvar_t n = {name, const_cast<char*>(def), fl, 0, 0, nullptr}
SB_CVAR(DMMode, "dm_mode", "1", CVAR_ARCHIVE);
SB_CVAR(sbtrans, "sbtrans", "0", CVAR_ARCHIVE);
SB_CVAR(dmtrans, "dmtrans", "0", CVAR_ARCHIVE);
SB_CVAR(BarSpeed, "barspeed", "5", 0);

constexpr int BAR_NORMAL = 46;
constexpr int BAR_RAISED = 144;
// The side ornaments reach 23 pixels above the bar, so at -23 their top lies exactly at the bottom
// edge and nothing of the bar shows.
constexpr int BAR_HIDDEN = -23;
constexpr int CLC_INV_SELECT = 5;

// Turns a field's byte offset into its index in 4-byte words, the unit in which cl.v is read and
// written.
#define FIELD(name) static_cast<int>(offsetof(edict_fields_t, name) / 4)

static float Field(int word)
{
    return cl.v.f(word);
}

static int FieldInt(int word)
{
    return COM_FloatToInt(cl.v.f(word));
}

// The counts lie in consecutive words from arti_count0, so the item type, 0 to 14, is simply
// added.
static int ItemCount(int type)
{
    return FieldInt(FIELD(arti_count0) + type);
}

// ---- drawing relative to the bar ----------------------------------------------

static int bar_x()
{
    // Converted to signed first, so a screen narrower than 320 gives a negative offset and not a
    // huge one.
    return (static_cast<int>(vid.width) - 320) / 2;
}

// Screen row of the bar's top. On a screen 200 high the normal bar starts at 154, the raised one
// at 56 and the hidden one at 223, below the screen; the pieces are therefore drawn with the
// cropping calls.
static int bar_y()
{
    return static_cast<int>(vid.height) - static_cast<int>(BarHeight);
}

static void BarPic(int x, int y, const char* name)
{
    Draw_PicCropped(bar_x() + x, bar_y() + y, Draw_CachePic(name));
}

static void BarTransPic(int x, int y, const char* name)
{
    Draw_TransPicCropped(bar_x() + x, bar_y() + y, Draw_CachePic(name));
}

static void BarSmallString(int x, int y, const char* str)
{
    Draw_SmallString(bar_x() + x, bar_y() + y, str);
}

// Draws a number in the big digits, 13 pixels each, centred in a field of the given number of
// digits: 7 in a field of three starts 13 pixels in.
void Sbar_DrawNum(int x, int y, int num, int digits)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%d", num);
    const char* p = text;
    int len = static_cast<int>(std::strlen(text));
    // A number that is too long loses its leading characters: 1234 in three digits shows 234, and
    // -100 would show 100. Callers that can get such values must clamp them first.
    if (len > digits) {
        p += len - digits;
        len = digits;
    } else {
        x += (digits - len) * 13 / 2;
    }
    for (; *p; p++, x += 13) {
        const pic_t* pic = *p == '-' ? sb_nums[10] : sb_nums[*p - '0'];
        if (pic)
            Draw_TransPicCropped(bar_x() + x, bar_y() + y, pic);
    }
}

// An item count as one or two digit pictures at (x, y) and (x + 4, y).
static void DrawItemCount(int x, int y, int count)
{
    // Nothing is drawn for zero. 1 to 9 use just the right-hand place, and from 100 on the last
    // two digits are shown, so 123 appears as 23.
    if (count <= 0)
        return;
    char name[32];
    if (count > 9) {
        std::snprintf(name, sizeof(name), "gfx/artinum%d.lmp", (count % 100) / 10);
        BarTransPic(x, y, name);
    }
    std::snprintf(name, sizeof(name), "gfx/artinum%d.lmp", count % 10);
    BarTransPic(x + 4, y, name);
}

static void DrawItem(int x, int y, int type)
{
    char name[32];
    std::snprintf(name, sizeof(name), "gfx/arti%02d.lmp", type);
    BarTransPic(x, y, name);
}

// ---- the selection message ----------------------------------------------------

static void SendSelectionValue(int value)
{
    // The client's own copy is set together with the message, so both sides hold the same
    // selection without waiting for an answer.
    cl.v.setf(FIELD(arti_selected), static_cast<float>(value));
    MSG_WriteByte(&cls.message, CLC_INV_SELECT);
    MSG_WriteByte(&cls.message, value);
}

// Sends the item type plus 1, because 0 stands for no selection: type 0 goes out as 1. An index
// outside the list or an item with no count left also sends 0.
static void SendSelection()
{
    int value = 0;
    if (cl.inv_selected >= 0 && cl.inv_selected < cl.inv_count && ItemCount(cl.inv_order[cl.inv_selected]) >= 1)
        value = cl.inv_order[cl.inv_selected] + 1;
    SendSelectionValue(value);
}

// Closes the row without sending anything. The full update is requested so that the view is
// redrawn where the row stood.
static void CloseRow()
{
    inv_flg = 0;
    scr_fullupdate = 0;
}

// Without force this acts only while the row is open, and closes it after sending. With force it
// sends in either case and leaves the row as it is.
void Inv_Update(int force)
{
    if (!inv_flg && !force)
        return;
    SendSelection();
    if (!force)
        CloseRow();
}

// ---- puzzle names ---------------------------------------------------------------

// A puzzle name from the server names a picture under "gfx/puzzle/": only a
// plain name may do that.
static bool PlainName(const char* name)
{
    return !std::strchr(name, '/') && !std::strchr(name, '\\') && !std::strstr(name, "..");
}

// Null means that the name was refused or there is no such picture; callers then leave out the
// picture but still count the piece.
static const pic_t* PuzzlePic(const char* name)
{
    if (!PlainName(name))
        return nullptr;
    char path[64];
    std::snprintf(path, sizeof(path), "gfx/puzzle/%s.lmp", name);
    return Draw_CachePicIfPresent(path);
}

// The display name of a puzzle piece from "puzzles.txt" (at most 39
// characters), "Unknown" without one.
static void PuzzleDisplayName(const char* key, char (&out)[40])
{
    x_strlcpy(out, "Unknown", sizeof(out));
    // The strings come in pairs, key first and display name after it. The bound leaves out a last
    // key without a partner.
    for (int k = 0; k + 1 < puzzle_string_count; k += 2) {
        if (!strcasecmp(puzzle_strings + puzzle_string_index[k], key)) {
            std::snprintf(out, sizeof(out), "%s", puzzle_strings + puzzle_string_index[k + 1]);
            return;
        }
    }
}

// ---- player colours ---------------------------------------------------------------

// The colours a scoreboard entry is shown in, through its class's remap rows;
// a class outside 1..5 shows 0 and 0.
static void FindColor(int slot, int* top_out, int* bottom_out)
{
    *top_out = *bottom_out = 0;
    // The class block has rows of 256 bytes: row 1 marks the colours of the upper part, row 2
    // those of the lower, with 255 for entries not concerned, and from offset 768 there is one row
    // for each colour 1 to 10. Colours 0x3A mean top 3, read at 768 + 512, and bottom 10, read at
    // 768 + 2304. Other colour numbers fall back to the class's own row. The loop does not stop
    // early, so the last marked entry decides.
    const scoreboard_t& s = cl.scores[slot];
    const int p = COM_FloatToInt(s.playerclass);
    if (p < 1 || p > 5 || !playerTranslation)
        return;
    const uint8_t* block = playerTranslation + color_offsets[p - 1];
    const int top = (s.colors & 0xF0) >> 4;
    const int bottom = s.colors & 15;
    for (int i = 0; i < 256; i++) {
        if (block[256 + i] != 255)
            *top_out = top >= 1 && top <= 10 ? block[768 + (top - 1) * 256 + i] : block[256 + i];
        if (block[512 + i] != 255)
            *bottom_out = bottom >= 1 && bottom <= 10 ? block[768 + (bottom - 1) * 256 + i] : block[512 + i];
    }
}

// Lists the slots that have a name and sorts them by frags. Only a strictly lower score is
// swapped, so ties stay in slot order. Without score data the list is empty, which keeps the
// drawing loops from touching cl.scores.
static void SortFrags()
{
    scoreboardlines = 0;
    if (!cl.scores)
        return;
    for (int i = 0; i < cl.maxclients && i < MAX_SCOREBOARD; i++)
        if (cl.scores[i].name[0])
            fragsort[scoreboardlines++] = i;
    for (int i = 0; i < scoreboardlines; i++)
        for (int j = 0; j < scoreboardlines - 1 - i; j++)
            if (cl.scores[fragsort[j]].frags < cl.scores[fragsort[j + 1]].frags) {
                const int k = fragsort[j];
                fragsort[j] = fragsort[j + 1];
                fragsort[j + 1] = k;
            }
}

// Right-aligned in three characters, so -5 has one blank before it; a longer number keeps just its
// first three characters. Adding 256 picks the other set of characters.
static void DrawFrags(int x, int y, int frags, int add)
{
    char num[16];
    std::snprintf(num, sizeof(num), "%3i", frags);
    for (int i = 0; i < 3 && num[i]; i++)
        Draw_Character(x + 8 * i, y, static_cast<unsigned char>(num[i]) + add);
}

static bool IsKing(int slot)
{
    // sv_kingofhill holds the slot number plus 1, with 0 for nobody.
    return sv_kingofhill && sv_kingofhill == slot + 1;
}

void Sbar_DeathmatchOverlay()
{
    scr_copyeverything = 1;
    scr_fullupdate = 0;
    const pic_t* title = Draw_CachePic("gfx/menu/title8.lmp");
    M_DrawTransPic((320 - title->width) / 2, 0, title);
    SortFrags();
    const int x0 = bar_x();
    int y = 62;
    // Rows of ten pixels from y 62, as long as a whole row fits: a screen 200 high takes 13
    // players, the last at y 182.
    for (int i = 0; i < scoreboardlines && static_cast<int>(vid.height) > y + 10; i++, y += 10) {
        const int slot = fragsort[i];
        int top, bottom;
        FindColor(slot, &top, &bottom);
        Draw_Fill(x0 + 80, y, 40, 4, top);
        Draw_Fill(x0 + 80, y + 4, 40, 4, bottom);
        if (IsKing(slot))
            Draw_Character(x0 + 68, y - 1, 130);
        DrawFrags(x0 + 88, y - 1, cl.scores[slot].frags, 0);
        // Entity numbers of players start at 1 and slots at 0, hence the minus 1. Character 12
        // marks the local player.
        if (slot == cl.viewentity - 1)
            Draw_Character(x0 + 72, y - 1, 12);
        Draw_String(x0 + 144, y, cl.scores[slot].name);
    }
}

static int BlendSetting(const cvar_t& v)
{
    return v.integer > 2 ? 0 : v.integer;
}

// Short frag list beside the view. Mode 1 shows up to eight players from y 46 downwards, mode 2 up
// to four in the bottom left corner.
static void DrawFragList()
{
    if (DMMode.integer > 2)
        Cvar_SetValue("dm_mode", 2);
    const int mode = DMMode.integer;
    // Mode 2 uses the strip next to the normal bar, so it waits until the bar stands at exactly
    // that height and is not sliding, raised or hidden.
    if (mode == 2 && BarHeight != BAR_NORMAL)
        return;
    trans_level = BlendSetting(dmtrans);
    scr_copyeverything = 1;
    scr_fullupdate = 0;
    SortFrags();
    const int lines = mode == 1 ? 8 : 4;
    int y = mode == 1 ? 46 : static_cast<int>(vid.height) - 46;
    for (int i = 0; i < scoreboardlines && i < lines; i++, y += 10) {
        const int slot = fragsort[i];
        int top, bottom;
        FindColor(slot, &top, &bottom);
        Draw_Fill(10, y, 28, 4, top);
        Draw_Fill(10, y + 4, 28, 4, bottom);
        DrawFrags(12, y - 1, cl.scores[slot].frags, slot == cl.viewentity - 1 ? 256 : 0);
        if (IsKing(slot))
            Draw_Character(40, y - 1, 130);
    }
    // trans_level is global to the drawing code; it must go back to 0 or whatever is drawn next
    // would be blended too.
    trans_level = 0;
}

// Shows up to eight puzzle pieces, the first four down the left side and the rest down the right.
// Empty places are skipped and do not use up a position.
static void DrawPuzzleOverlay()
{
    scr_copyeverything = 1;
    scr_fullupdate = 0;
    int n = 0;
    for (const char* piece : cl.puzzle_pieces) {
        if (!piece[0] || n >= 8)
            continue;
        char name[40];
        PuzzleDisplayName(piece, name);
        const int y = 40 + 32 * (n % 4);
        const pic_t* pic = PuzzlePic(piece);
        if (n < 4) {
            if (pic)
                M_DrawPic(10, y, pic);
            M_PrintWhite(45, y, name);
        } else {
            if (pic)
                M_DrawPic(278, y, pic);
            // Right-aligned: the text ends at 275, three pixels before the picture. A name of five
            // letters starts at 235.
            M_PrintWhite(275 - 8 * static_cast<int>(std::strlen(name)), y + 18, name);
        }
        n++;
    }
}

// ---- the bar ----------------------------------------------------------------------

static int ClassForPanel()
{
    // A class that cannot be shown falls back to 1 here, unlike M_PlayerClass in the menus, which
    // falls back to 5 or 4. The result is used to index ClassNames and to name the portrait, so it
    // must stay within 1 to 5.
    int p = cl_playerclass.integer;
    if (p < 1 || p > 5)
        p = 1;
    if (p == 5 && !(gameflags & 0x40))
        p = 1;  // the fifth class belongs to the mission pack
    return p;
}

// Draws the part of the bar below its first 46 rows: statistics, abilities, portrait, armour,
// rings and puzzle pieces. Positions are relative to the bar, so the panel rises with it.
static void DrawLowerBar()
{
    const int p = ClassForPanel();
    char text[32];
    BarPic(0, 46, "gfx/btmbar1.lmp");
    BarPic(160, 46, "gfx/btmbar2.lmp");
    BarSmallString(11, 48, ClassNames[p - 1]);
    const struct {
        const char* label;
        int x, y, word;
        const char* format;
    } stats[] = {
        {"int", 11, 58, FIELD(intelligence), "%02d"}, {"wis", 11, 64, FIELD(wisdom), "%02d"},
        {"dex", 11, 70, FIELD(dexterity), "%02d"},    {"str", 58, 58, FIELD(strength), "%02d"},
        {"lvl", 58, 64, FIELD(exp_level), "%02d"},    {"exp", 58, 70, FIELD(experience), "%06d"},
    };
    for (const auto& s : stats) {
        BarSmallString(s.x, s.y, s.label);
        std::snprintf(text, sizeof(text), s.format, FieldInt(s.word));
        BarSmallString(s.x + 22, s.y, text);
    }
    BarSmallString(11, 79, "abilities");
    // Each class has two ability names in the program's global strings: class 1 uses entries 400
    // and 401, class 5 uses 408 and 409. Testing the higher index covers both. Each name shows
    // only when its bit is set in the player's flags.
    if (2 * p + 399 < pr_string_count) {
        const int flags = FieldInt(FIELD(flags));
        if (flags & 0x400000)
            BarSmallString(8, 89, pr_global_strings + pr_string_index[2 * p + 398]);
        if (flags & 0x800000)
            BarSmallString(8, 96, pr_global_strings + pr_string_index[2 * p + 399]);
    }
    std::snprintf(text, sizeof(text), "gfx/cport%d.lmp", p);
    BarPic(134, 50, text);

    const struct {
        int word;
        const char* pic;
        int x, tx;
    } armour[] = {
        {FIELD(armor_helmet), "gfx/armor1.lmp", 164, 168},
        {FIELD(armor_amulet), "gfx/armor2.lmp", 205, 208},
        {FIELD(armor_breastplate), "gfx/armor3.lmp", 246, 249},
        {FIELD(armor_bracer), "gfx/armor4.lmp", 285, 288},
    };
    for (const auto& a : armour) {
        const int v = FieldInt(a.word);
        if (v <= 0)
            continue;
        BarPic(a.x, 115, a.pic);
        std::snprintf(text, sizeof(text), "+%d", v);
        BarSmallString(a.tx, 136, text);
    }

    const struct {
        int word;
        const char* pic;
        int x, xr;
        const char* cover;
    } rings[] = {
        {FIELD(ring_flight), "gfx/ring_f.lmp", 6, 35, "gfx/rhlthcvr.lmp"},
        {FIELD(ring_water), "gfx/ring_w.lmp", 44, 73, "gfx/rhlthcvr.lmp"},
        {FIELD(ring_turning), "gfx/ring_t.lmp", 81, 110, "gfx/rhlthcvr.lmp"},
        {FIELD(ring_r), "gfx/ring_r.lmp", 119, 148, "gfx/rhlthcv2.lmp"},
    };
    for (const auto& r : rings) {
        // Kept as a float because the gauge below uses the fraction; the negated test also skips a
        // value that is not a number.
        const float v = Field(r.word);
        if (!(v > 0))
            continue;
        BarTransPic(r.x, 119, r.pic);
        // The gauge slides left by 0.26 pixel per unit, at most 26: a value of 50 moves it 13
        // pixels out from under the cover. The cover must be drawn second to hide the rest.
        BarPic(r.xr - static_cast<int>((v < 100 ? v : 100) * 0.26), 142, "gfx/ringhlth.lmp");
        BarPic(r.xr, 142, r.cover);
    }

    int n = 0;
    for (const char* piece : cl.puzzle_pieces) {
        if (!piece[0])
            continue;
        // Four pieces to a row, 31 pixels apart. The count goes up even without a picture, so the
        // other pieces keep their places.
        if (const pic_t* pic = PuzzlePic(piece))
            Draw_PicCropped(bar_x() + (n % 4) * 31 + 194, bar_y() + (n < 4 ? 51 : 82), pic);
        n++;
    }
}

// One frame's move towards a goal: a share of the distance left, but at least half a pixel, and
// never past the goal. From 46 to 144 at speed 5 and 0.02 s the first step is 9.8. The least step
// lets the value reach the goal exactly, which the comparison in Sbar_Draw relies on.
static float Toward(float from, float to, float speed)
{
    const float step = (to - from) * speed * static_cast<float>(host_frametime);
    if (from < to) {
        from += step > 0.5f ? step : 0.5f;
        return from > to ? to : from;
    }
    from -= -step > 0.5f ? -step : 0.5f;
    return from < to ? to : from;
}

// Shows one kind of mana as a number and a filling vessel. The value is limited to 0 up to the
// maximum before either is drawn.
static void DrawMana(int value_word, int textx, int picx, const char* pic, const char* cover)
{
    const int maxm = FieldInt(FIELD(max_mana));
    int m = FieldInt(value_word);
    if (m > maxm)
        m = maxm;
    if (m < 0)
        m = 0;
    char text[16];
    std::snprintf(text, sizeof(text), "%03d", m);
    BarSmallString(textx, 22, text);
    // An empty vessel is left out, and the test of the maximum keeps the division below from
    // dividing by zero.
    if (m && maxm > 0) {
        // Height of the filling, 0 to 18 pixels, rounded: 50 of 100 gives 9, so the picture starts
        // at row 17. The cover is drawn afterwards over what reaches below row 27.
        const int h = static_cast<int>(m * 18 / Field(FIELD(max_mana)) + 0.5);
        BarTransPic(picx, 26 - h, pic);
        BarTransPic(picx, 27, cover);
    }
}

// Small replacement for the bar while it is off the screen: mana, health and the selected item in
// the bottom corners.
static void DrawHiddenCorner()
{
    // For a negative BarHeight the two terms cancel out, leaving the screen height minus 37: at
    // -23 it is height + 23 - 60. The corner therefore stays still while the bar slides.
    const int yb = static_cast<int>(vid.height) - static_cast<int>(BarHeight) + static_cast<int>(BarHeight - 37);
    const int x0 = bar_x();
    Draw_PicCropped(x0 + 3, yb, Draw_CachePic("gfx/bmmana.lmp"));
    Draw_PicCropped(x0 + 3, yb + 18, Draw_CachePic("gfx/gmmana.lmp"));
    const int maxm = FieldInt(FIELD(max_mana));
    const int manas[2] = {FieldInt(FIELD(bmana)), FieldInt(FIELD(gmana))};
    for (int i = 0; i < 2; i++) {
        int m = manas[i] > maxm ? maxm : manas[i];
        if (m < 0)
            m = 0;
        char text[16];
        std::snprintf(text, sizeof(text), "%03d", m);
        Draw_SmallString(x0 + 10, yb + 6 + 18 * i, text);
    }
    // Sbar_DrawNum is bar-relative: the screen row yb + 18 is passed as such.
    Sbar_DrawNum(38, yb + 18 - bar_y(), FieldInt(FIELD(health)), 3);
    if (cl.inv_selected >= 0 && cl.inv_selected < cl.inv_count) {
        const int t = cl.inv_order[cl.inv_selected];
        if (t >= 0 && t < 15) {
            char name[32];
            std::snprintf(name, sizeof(name), "gfx/arti%02d.lmp", t);
            Draw_TransPicCropped(x0 + 288, yb + 7, Draw_CachePic(name));
            DrawItemCount(304, yb + 28 - bar_y(), ItemCount(t));
        }
    }
}

// Draws up to six items above the bar. This is also where the row times out, so an open row
// depends on Sbar_Draw being called.
static void DrawInventoryRow()
{
    if (!inv_flg)
        return;
    if (cl.time > InventoryHideTime) {
        // Moving along the row sends nothing; the choice goes to the server when the row closes
        // here, through Inv_Update, or when the item is used.
        CloseRow();
        SendSelection();
        return;
    }
    if (!cl.inv_count) {
        CloseRow();
        SendSelectionValue(0);
        return;
    }
    // Normally the row sits 37 pixels above the bar. With the bar hidden its offset follows
    // BarHeight, so that at -23 it becomes -57 and the row starts 34 pixels above the bottom of
    // the screen.
    const int y = BarHeight < 0 ? static_cast<int>(BarHeight - 34) : -37;
    for (int i = 0; i < 6 && i < cl.inv_count; i++) {
        // The six places are a window that wraps round the list: with 8 items and start 5 it shows
        // 5, 6, 7, 0, 1, 2.
        const int e = (cl.inv_startpos + i) % cl.inv_count;
        const int x = 64 + 33 * i;
        if (e == cl.inv_selected)
            BarTransPic(x + 9, y - 12, "gfx/artisel.lmp");
        const int t = cl.inv_order[e];
        if (t < 0 || t >= 15)
            continue;
        DrawItem(x, y, t);
        DrawItemCount(x + 16, y + 21, ItemCount(t));
    }
}

static void DrawActiveIcons()
{
    // Sixteen frames a second, numbered 1 to 16. All icons share the number and so turn in step.
    const int frame = (COM_FloatToInt(cl.time * 16) & 15) + 1;
    char name[32];
    const int rings = FieldInt(FIELD(rings_active));
    ring_row = 1;
    const struct {
        int bit;
        const char* pic;
    } ring_icons[] = {{8, "gfx/rngtrn%d.lmp"}, {2, "gfx/rngwtr%d.lmp"}, {1, "gfx/rngfly%d.lmp"}};
    for (const auto& r : ring_icons) {
        if (!(rings & r.bit))
            continue;
        std::snprintf(name, sizeof(name), r.pic, frame);
        Draw_TransPic(static_cast<int>(vid.width) - 50, ring_row, Draw_CachePic(name));
        ring_row += 33;
    }
    // Artifacts run leftwards from the right edge. If a ring was drawn, its column there is taken
    // and they begin 50 pixels further left.
    art_col = ring_row == 1 ? 50 : 100;
    const int artis = FieldInt(FIELD(arti_active));
    const struct {
        int bit;
        const char* pic;
    } arti_icons[] = {{4, "gfx/pwrbook%d.lmp"}, {1, "gfx/durhst%d.lmp"}, {2, "gfx/durshd%d.lmp"}};
    for (const auto& a : arti_icons) {
        if (artis & a.bit) {
            std::snprintf(name, sizeof(name), a.pic, frame);
            Draw_TransPic(static_cast<int>(vid.width) - art_col, 1, Draw_CachePic(name));
            art_col += 50;
        }
        // The top of the screen is refreshed while an icon shows and once more after it has gone,
        // when its bit is left only in oldflags; otherwise the last frame would stay on screen.
        // That is why oldflags is stored after the loop.
        if ((artis & a.bit) || (oldflags & a.bit))
            scr_topupdate = 0;
    }
    oldflags = artis;
}

// Draws the whole bar once per frame and advances its movements. Order matters: later pieces cover
// earlier ones, and the overlays come last, after blending has been reset.
void Sbar_Draw()
{
    if (intro_playing) {
        scr_fullupdate = 0;
        scr_copyeverything = 1;
        return;
    }
    if (scr_con_current == static_cast<float>(vid.height))
        return;
    trans_level = BlendSetting(sbtrans);

    if (BarHeight != BarTargetHeight) {
        BarHeight = Toward(BarHeight, BarTargetHeight, BarSpeed.value);
        // While the bar moves, the view it uncovers has to be drawn again.
        scr_fullupdate = 0;
    }
    sb_updates++;
    scr_copyeverything = 1;

    if (BarHeight < 0)
        DrawHiddenCorner();

    BarPic(0, 0, "gfx/topbar1.lmp");
    BarPic(160, 0, "gfx/topbar2.lmp");
    BarTransPic(0, -23, "gfx/topbumpl.lmp");
    BarTransPic(138, -8, "gfx/topbumpm.lmp");
    BarTransPic(269, -23, "gfx/topbumpr.lmp");

    DrawMana(FIELD(bmana), 201, 190, "gfx/bmana.lmp", "gfx/bmanacov.lmp");
    DrawMana(FIELD(gmana), 243, 232, "gfx/gmana.lmp", "gfx/gmanacov.lmp");

    const int health = FieldInt(FIELD(health));
    // Three places hold -99 at the lowest; below that Sbar_DrawNum would cut off the minus sign.
    Sbar_DrawNum(58, 14, health < -99 ? -99 : health, 3);
    const int maxh = FieldInt(FIELD(max_health));
    const int clamped = health < 0 ? 0 : health > maxh ? maxh : health;
    // Health as a place on the 195-pixel chain: 50 of 100 gives 97.5. A maximum of 0 gives 0 and
    // avoids the division.
    const float target = maxh > 0 ? static_cast<float>(clamped) * 195 / static_cast<float>(maxh) : 0;
    if (ChainPosition - target >= 0.1f || target - ChainPosition >= 0.1f)
        ChainPosition = Toward(ChainPosition, target, 5);
    // The chain shifts by 0 to 7 pixels while the gem travels the full way: at position 97 the
    // chain is at x 46 and the gem at 142. The two end covers must follow, as they hide whatever
    // sticks out.
    BarTransPic(45 + (static_cast<int>(ChainPosition) & 7), 38, "gfx/hpchain.lmp");
    BarTransPic(45 + static_cast<int>(ChainPosition), 36, "gfx/hpgem.lmp");
    BarPic(43, 36, "gfx/chnlcov.lmp");
    BarPic(267, 36, "gfx/chnrcov.lmp");

    int k = cl_playerclass.integer - 1;
    // An invalid class uses the second column of the armour tables here, not the first as in
    // ClassForPanel.
    if (k < 0 || k > 4)
        k = 1;
    int ac = 0;
    const struct {
        int word;
        const int* table;
    } pieces[] = {{FIELD(armor_amulet), AmuletAC},
                  {FIELD(armor_bracer), BracerAC},
                  {FIELD(armor_breastplate), BreastplateAC},
                  {FIELD(armor_helmet), HelmetAC}};
    for (const auto& piece : pieces) {
        const float v = Field(piece.word);
        if (v > 0)
            ac = COM_FloatToInt(ac + piece.table[k] + v * 0.2);
    }
    Sbar_DrawNum(105, 14, ac, 2);

    if (BarHeight > BAR_NORMAL)
        DrawLowerBar();

    if (cl.inv_selected >= 0 && cl.inv_selected < cl.inv_count) {
        const int t = cl.inv_order[cl.inv_selected];
        if (t >= 0 && t < 15) {
            DrawItem(144, 3, t);
            DrawItemCount(160, 24, ItemCount(t));
        }
    }

    DrawInventoryRow();

    if (scr_con_current < static_cast<float>(vid.height))
        DrawActiveIcons();

    // Reset before the overlays, so the bar's blending does not reach them; DrawFragList sets its
    // own.
    trans_level = 0;

    if (sb_ShowDM) {
        if (cl.gametype == 1)
            Sbar_DeathmatchOverlay();
        else
            DrawPuzzleOverlay();
    } else if (cl.gametype == 1 && DMMode.integer) {
        DrawFragList();
    }
}

void Sbar_Changed()
{
    sb_updates = 0;
}

// Sets height and target together, so the bar jumps without sliding, and a raised panel is dropped
// as well. It is hidden in an intermission and at view sizes above 110.
void SB_ViewSizeChanged()
{
    if (!cl.intermission && scr_viewsize.value <= 110)
        BarHeight = BarTargetHeight = BAR_NORMAL;
    else
        BarHeight = BarTargetHeight = BAR_HIDDEN;
}

// Empties the client's list without telling the server. With -1 as selection, the next
// SB_InvChanged that finds an item selects the first one.
void SB_InvReset()
{
    cl.inv_selected = -1;
    cl.inv_startpos = 0;
    cl.inv_count = 0;
    inv_flg = 0;
    scr_fullupdate = 0;
}

// Rebuilds the list after the counts have changed. Items still held keep their order and new ones
// follow by type: from 3, 7 with 3 used up and 1 picked up it becomes 7, 1.
void SB_InvChanged()
{
    // Must be worked out before the list is rewritten, since the same index may then hold another
    // item and the server would not be told.
    const bool emptied =
        cl.inv_selected >= 0 && cl.inv_selected < cl.inv_count && ItemCount(cl.inv_order[cl.inv_selected]) == 0;
    int order[15];
    int count = 0;
    bool listed[15] = {};
    for (int i = 0; i < cl.inv_count; i++) {
        const int t = cl.inv_order[i];
        // The range and duplicate tests also keep the new list within its 15 places.
        if (t >= 0 && t < 15 && !listed[t] && ItemCount(t) > 0) {
            order[count++] = t;
            listed[t] = true;
        }
    }
    for (int t = 0; t < 15; t++)
        if (!listed[t] && ItemCount(t) > 0)
            order[count++] = t;
    std::memcpy(cl.inv_order, order, sizeof(int) * static_cast<size_t>(count));

    bool moved = false;
    // A selection beyond the end moves to the last item; with an empty list it becomes -1, and 0
    // is sent.
    if (cl.inv_selected >= count) {
        cl.inv_selected = count - 1;
        moved = true;
    }
    // Has to be stored before SendSelection, which checks the selection against this count.
    cl.inv_count = count;
    if (count && cl.inv_selected < 0) {
        cl.inv_selected = 0;
        SendSelection();
    } else if (emptied || moved) {
        SendSelection();
    }
    // Pulls the window back so that it ends at the last item: with 8 items and start 5 it moves to
    // 2. Fewer than six items start at 0.
    if (count - cl.inv_startpos < 6)
        cl.inv_startpos = count - 6 < 0 ? 0 : count - 6;
}

// ---- commands -------------------------------------------------------------------

static void KeepSelectionInRange()
{
    // Needs a list that is not empty. The commands check that first, as they also divide by the
    // count.
    if (cl.inv_selected < 0 || cl.inv_selected >= cl.inv_count)
        cl.inv_selected = 0;
}

// The first press only opens the row; further presses move the selection. Each press restarts the
// four seconds.
static void InvLeft_f()
{
    if (!cl.inv_count || cl.intermission)
        return;
    if (inv_flg) {
        KeepSelectionInRange();
        const bool first_shown = cl.inv_selected == cl.inv_startpos;
        // Adding the count before subtracting keeps the remainder from going negative: from 0 of 5
        // items it goes to 4. If the selection stood at the left end, the window follows it.
        cl.inv_selected = (cl.inv_selected + cl.inv_count - 1) % cl.inv_count;
        if (first_shown)
            cl.inv_startpos = cl.inv_selected;
    } else {
        inv_flg = 1;
    }
    scr_fullupdate = 0;
    S_LocalSound("misc/invmove.wav");
    InventoryHideTime = static_cast<float>(cl.time + 4);
}

static void InvRight_f()
{
    if (!cl.inv_count || cl.intermission)
        return;
    if (inv_flg) {
        KeepSelectionInRange();
        // Index of the item at the right end of the window: 3 for four items from start 0, and 10
        // % 8 = 2 for eight items from start 5. It is compared before the selection moves, so the
        // window scrolls by one just when the selection would leave it.
        const int last_shown = cl.inv_count < 6 ? (cl.inv_count + cl.inv_startpos - 1) % cl.inv_count
                                                : (cl.inv_startpos + 5) % cl.inv_count;
        if (cl.inv_selected == last_shown)
            cl.inv_startpos = (cl.inv_startpos + 1) % cl.inv_count;
        cl.inv_selected = (cl.inv_selected + 1) % cl.inv_count;
    } else {
        inv_flg = 1;
    }
    scr_fullupdate = 0;
    S_LocalSound("misc/invmove.wav");
    InventoryHideTime = static_cast<float>(cl.time + 4);
}

static void InvUse_f()
{
    if (!cl.inv_count || cl.intermission)
        return;
    S_LocalSound("misc/invuse.wav");
    // The selection is sent before the impulse is set, so that the server knows which item is
    // meant when it handles the use.
    SendSelection();
    scr_fullupdate = 0;
    in_impulse = 23;
    CloseRow();
}

// Unlike the timeout in DrawInventoryRow, this sends no selection.
static void InvOff_f()
{
    CloseRow();
}

static void ShowInfoDown_f()
{
    // A repeated press while the panel is already raised or rising does nothing, so the sound is
    // not played again.
    if (BarTargetHeight == BAR_RAISED || cl.intermission || cls.state != CONN_CONNECTED)
        return;
    S_LocalSound("misc/barmovup.wav");
    BarTargetHeight = BAR_RAISED;
    sb_ShowInfo = 1;
}

static void ShowInfoUp_f()
{
    // The height to return to is worked out afresh, because the view size or the intermission may
    // have changed while the key was held.
    BarTargetHeight = cl.intermission || scr_viewsize.value > 110 ? BAR_HIDDEN : BAR_NORMAL;
    S_LocalSound("misc/barmovdn.wav");
    sb_ShowInfo = 0;
}

static void ShowDMDown_f()
{
    sb_ShowDM = 1;
}

static void ShowDMUp_f()
{
    sb_ShowDM = 0;
}

// Steps the value in use; the archived text stays as it was.
static void ToggleDM_f()
{
    DMMode.integer = (DMMode.integer + 1) % 3;
    DMMode.value = static_cast<float>(DMMode.integer);
}

void Sbar_Init()
{
    char name[16];
    for (int i = 0; i < 10; i++) {
        std::snprintf(name, sizeof(name), "num_%i", i);
        sb_nums[i] = Draw_PicFromWad(name);
    }
    sb_nums[10] = Draw_PicFromWad("num_minus");
    sb_colon = Draw_PicFromWad("num_colon");
    sb_slash = Draw_PicFromWad("num_slash");
    // When the drawing code starts again, only the pictures above are fetched anew; commands and
    // variables are registered once, and the bar keeps its height.
    if (draw_reinit)
        return;
    Cmd_AddCommand("+showinfo", ShowInfoDown_f);
    Cmd_AddCommand("-showinfo", ShowInfoUp_f);
    Cmd_AddCommand("+showdm", ShowDMDown_f);
    Cmd_AddCommand("-showdm", ShowDMUp_f);
    Cmd_AddCommand("invleft", InvLeft_f);
    Cmd_AddCommand("invright", InvRight_f);
    Cmd_AddCommand("invuse", InvUse_f);
    Cmd_AddCommand("invoff", InvOff_f);
    Cmd_AddCommand("toggle_dm", ToggleDM_f);
    Cvar_RegisterVariable(&DMMode);
    Cvar_RegisterVariable(&sbtrans);
    Cvar_RegisterVariable(&dmtrans);
    Cvar_RegisterVariable(&BarSpeed);
    BarHeight = BarTargetHeight = BAR_NORMAL;
}
