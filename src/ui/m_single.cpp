// The main page, the single-player pages (new game through class and
// difficulty) and the four save-slot pages.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "client/client.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/host_state.h"
#include "core/seismfs.h"
#include "core/strlcpy.h"
#include "platform/in_sdl.h"
#include "progs/pr_strng.h"
#include "server/server.h"
#include "sound/sound.h"
#include "ui/draw.h"
#include "ui/keys.h"
#include "ui/m_local.h"
#include "ui/screen.h"

// Zero-based class whose difficulty names are shown. M_Difficulty_Draw sets it anew on every draw.
int setup_class;

static int m_main_cursor;
static int m_singleplayer_cursor;
static int m_class_cursor;
static int m_diff_cursor;
static int load_cursor;
// Chosen by row 0 of the single-player page when the mission pack is present. It is read at the
// very end, in M_Difficulty_Key, to decide between the intermission start and the plain map.
static int m_enter_riftways;
// Tells the class page what follows Enter: 0 goes on to the difficulty page, 1 closes the menu
// because only the class was to be changed.
static int class_flag;

constexpr int MAX_SAVEGAMES = 12;
constexpr int SAVEGAME_VERSION = 5;
// Slot titles of at most 39 characters. This array and loadable are shared by the single-player
// and multiplayer pages, so they describe whichever set was scanned last; each page has to scan
// when it opens.
char m_filenames[MAX_SAVEGAMES][40];
int loadable[MAX_SAVEGAMES];
static char savefile[256];

static constexpr const char* ClassNamesU[5] = {"WARDEN", "TEMPLAR", "GRAVECALLER", "NIGHTBLADE", "FURY"};

// Four names for each class in one flat list, so a name is at class * 4 + skill. Class 2 starts at
// index 8, "MOURNER", and its skill 3 is "GRAVE LORD".
const char* const DiffNames[20] = {
    "NOVICE",  "SWORN",  "STALWART",    "PARAGON",       //
    "ACOLYTE", "ZEALOT", "CHAMPION",    "SAINT",         //
    "MOURNER", "BONE READER", "DEATHSPEAKER", "GRAVE LORD",  //
    "PROWLER", "KNIFE",  "SHADOW",      "LAST BREATH",   //
    "EMBER",   "FLAME",  "BLAZE",       "INFERNO",
};

// The fifth class belongs to the mission pack. Drawing and cursor wrapping both ask here, so they
// agree on the number of rows.
static int class_count()
{
    return M_MissionPack() ? 5 : 4;
}

// Up and down over `count` rows, wrapping, with the move sound.
static void step_cursor(int* cursor, int key, int count)
{
    if (key == K_UPARROW) {
        S_LocalSound(kMoveSound);
        if (--*cursor < 0)
            *cursor = count - 1;
    } else if (key == K_DOWNARROW) {
        S_LocalSound(kMoveSound);
        if (++*cursor >= count)
            *cursor = 0;
    }
}

// ---- Openers -------------------------------------------------------------------------------

void M_Menu_SinglePlayer_f()
{
    key_dest = KD_MENU;
    m_state = m_singleplayer;
    m_entersound = 1;
    Cvar_SetValue("timelimit", 0);
}

void M_Menu_Load_f()
{
    m_entersound = 1;
    key_dest = KD_MENU;
    m_state = m_load;
    M_ScanSaves();
}

void M_Menu_Save_f()
{
    // Without a running server, during an intermission or with more than one client slot, this
    // returns before changing any state and the current page stays open.
    if (!sv.active || cl.intermission || svs.maxclients != 1)
        return;
    m_entersound = 1;
    m_state = m_save;
    key_dest = KD_MENU;
    M_ScanSaves();
}

void M_Menu_Class2_f()
{
    key_dest = KD_MENU;
    m_state = m_class;
    class_flag = 1;
}

// Fills all twelve slots from the info.dat in each save directory. A slot is first marked unused
// and marked loadable only once its version has been accepted, so each early continue leaves it in
// a consistent unused state.
static void scan_slots(const char* prefix)
{
    for (int i = 0; i < MAX_SAVEGAMES; i++) {
        x_strlcpy(m_filenames[i], "--- UNUSED SLOT ---", sizeof(m_filenames[i]));
        loadable[i] = 0;
        char name[256];
        // snprintf returns the length it needed. A result of 256 or more means the path was cut
        // off, and opening it could hit a different file.
        if (std::snprintf(name, sizeof(name), "%s/%s%i/info.dat", fs_userdir, prefix, i) >= static_cast<int>(sizeof(name)))
            continue;
        FILE* f = std::fopen(name, "r");
        if (!f)
            continue;
        int version = 0;
        // A file with no readable number, or with a version other than 5, is closed and its slot
        // stays unused.
        if (std::fscanf(f, "%i\n", &version) != 1 || version != SAVEGAME_VERSION) {
            std::fclose(f);
            continue;
        }
        char comment[80] = "";
        // %79s stops at white space and leaves one byte for the terminator. Titles are therefore
        // stored with underscores, turned back into spaces below: "Old_Keep" shows as "Old Keep".
        // A missing title gives an empty row, but the slot can still be loaded.
        if (std::fscanf(f, "%79s\n", comment) != 1)
            comment[0] = 0;
        x_strlcpy(m_filenames[i], comment, sizeof(m_filenames[i]));
        for (char* c = m_filenames[i]; *c; c++)
            if (*c == '_')
                *c = ' ';
        loadable[i] = 1;
        std::fclose(f);
    }
}

void M_ScanSaves()
{
    scan_slots("s");
}

void M_ScanMSaves()
{
    scan_slots("ms");
}

// ---- Drawing -------------------------------------------------------------------------------

static void big_rows(const char* const* rows, int count)
{
    // Rows are 20 pixels apart, the same step the pages use for M_DrawDot, so the dot stays beside
    // its row.
    for (int i = 0; i < count; i++)
        M_DrawBigString(72, 60 + 20 * i, rows[i]);
}

void M_Main_Draw()
{
    static constexpr const char* rows[] = {"SINGLE PLAYER", "MULTIPLAYER", "OPTIONS", "HELP", "QUIT"};
    ScrollTitle("gfx/menu/title0.lmp");
    big_rows(rows, 5);
    M_DrawDot(54 + 20 * m_main_cursor);
}

void M_SinglePlayer_Draw()
{
    static constexpr const char* plain[] = {"NEW GAME", "LOAD", "SAVE"};
    static constexpr const char* pack[] = {"NEW MISSION", "LOAD", "SAVE", "OLD MISSION", "VIEW INTRO"};
    ScrollTitle("gfx/menu/title1.lmp");
    if (M_MissionPack())
        big_rows(pack, 5);
    else
        big_rows(plain, 3);
    M_DrawDot(54 + 20 * m_singleplayer_cursor);
}

void M_Class_Draw()
{
    const int count = class_count();
    // The cursor outlives the page, so it may still stand on the fifth class when only four are
    // offered. It is reset before it picks a portrait.
    if (m_class_cursor >= count)
        m_class_cursor = 0;
    ScrollTitle("gfx/menu/title2.lmp");
    big_rows(ClassNamesU, count);
    M_DrawDot(54 + 20 * m_class_cursor);
    M_DrawPic(251, 75, Draw_CachePic(va("gfx/cport%d.lmp", m_class_cursor + 1)));
    M_DrawTransPic(242, 54, Draw_CachePic("gfx/menu/frame.lmp"));
}

void M_Difficulty_Draw()
{
    // M_PlayerClass counts from 1 and the table from 0. Asking on every draw matters because
    // M_Class_Key just queues the playerclass command, so the new class may not be in place when
    // this page opens.
    setup_class = M_PlayerClass() - 1;
    ScrollTitle("gfx/menu/title5.lmp");
    big_rows(&DiffNames[setup_class * 4], 4);
    M_DrawDot(54 + 20 * m_diff_cursor);
}

void M_Slots_Draw()
{
    // One function serves four states; the two load states differ from the two save states only in
    // the title picture.
    const bool load = m_state == m_load || m_state == m_mload;
    ScrollTitle(load ? "gfx/menu/load.lmp" : "gfx/menu/save.lmp");
    for (int i = 0; i < MAX_SAVEGAMES; i++)
        M_Print(16, 60 + 8 * i, m_filenames[i]);
    M_DrawArrow(8, 60 + 8 * load_cursor);
}

// ---- Keys ----------------------------------------------------------------------------------

static void change_music()
{
    // Does nothing if the options page recorded no music type or the type is unchanged, so leaving
    // the menu doesn't restart the music. Otherwise the other player is stopped before the chosen
    // one starts, and any other setting stops both.
    if (!old_bgmtype[0] || !std::strcmp(old_bgmtype, bgmtype.string))
        return;
    if (!strcasecmp(bgmtype.string, "midi")) {
        CDAudio_Stop();
        MIDI_Play(cl.midi_name);
    } else if (!strcasecmp(bgmtype.string, "cd")) {
        MIDI_Stop();
        CDAudio_Play(static_cast<unsigned char>(cl.cdtrack), true);
    } else {
        CDAudio_Stop();
        MIDI_Stop();
    }
}

void M_Main_Key(int key)
{
    switch (key) {
    case K_ESCAPE:
        menu_disabled_mouse = 0;
        IN_ActivateMouse();
        // Must run before old_bgmtype is emptied below, since it compares against it. Emptying it
        // lets the next visit to the options page record a fresh value.
        change_music();
        cls.demo_index = m_save_demonum;
        m_state = m_none;
        old_bgmtype[0] = 0;
        key_dest = KD_GAME;
        // Starts the next demo only if a demo number was saved, no demo is playing and the client
        // isn't connected, so a running game isn't interrupted.
        if (m_save_demonum != -1 && !cls.demo_playback && cls.state != CONN_CONNECTED)
            CL_NextDemo();
        break;
    case K_UPARROW:
    case K_DOWNARROW:
        step_cursor(&m_main_cursor, key, 5);
        break;
    case K_ENTER:
        m_entersound = 1;
        switch (m_main_cursor) {
        case 0: M_Menu_SinglePlayer_f(); break;
        case 1: M_Menu_MultiPlayer_f(); break;
        case 2: M_Menu_Options_f(); break;
        case 3: M_Menu_Help_f(); break;
        case 4: M_Menu_Quit_f(); break;
        default: break;
        }
        break;
    default:
        break;
    }
}

void M_SinglePlayer_Key(int key)
{
    const int count = M_MissionPack() ? 5 : 3;
    switch (key) {
    case K_ESCAPE:
        M_Menu_Main_f();
        break;
    case K_UPARROW:
    case K_DOWNARROW:
        step_cursor(&m_singleplayer_cursor, key, count);
        break;
    case K_ENTER:
        m_entersound = 1;
        // Cleared on each Enter, so "OLD MISSION" doesn't inherit the choice from an earlier "NEW
        // MISSION".
        m_enter_riftways = 0;
        switch (m_singleplayer_cursor) {
        case 0:
            if (M_MissionPack())
                m_enter_riftways = 1;
            // Rows 0 and 3 share the whole start sequence and differ just in the flag set above.
            // Row 3 can be reached only with the mission pack's five rows.
            [[fallthrough]];
        case 3:
            // The question is asked only when a server is running. Answering no leaves the page
            // and the game as they were.
            if (sv.active && !SCR_ModalMessage("Are you sure you want to\nstart a new game?\n"))
                break;
            key_dest = KD_GAME;
            // Queued ahead of maxplayers, so the old session ends before the player limit is
            // changed.
            if (sv.active)
                Cbuf_AddText("disconnect\n");
            Host_RemoveGIPFiles(nullptr);
            Cbuf_AddText("maxplayers 1\n");
            class_flag = 0;
            key_dest = KD_MENU;
            m_state = m_class;
            break;
        case 1:
            M_Menu_Load_f();
            break;
        case 2:
            M_Menu_Save_f();
            break;
        case 4:
            key_dest = KD_GAME;
            Cbuf_AddText("playdemo t9\n");
            break;
        default:
            break;
        }
        break;
    default:
        break;
    }
}

void M_Class_Key(int key)
{
    switch (key) {
    // Listed so that these keys do nothing; they would otherwise reach the default case, which
    // closes the menu.
    case K_LEFTARROW:
    case K_RIGHTARROW:
        break;
    case K_UPARROW:
    case K_DOWNARROW:
        step_cursor(&m_class_cursor, key, class_count());
        break;
    case K_ENTER:
        // The command counts classes from 1, the cursor from 0: row 2 sends "playerclass 3".
        Cbuf_AddText(va("playerclass %d\n", m_class_cursor + 1));
        m_entersound = 1;
        if (!class_flag) {
            key_dest = KD_MENU;
            m_state = m_difficulty;
        } else {
            m_state = m_none;
            key_dest = KD_GAME;
        }
        break;
    case K_ESCAPE:
        M_Menu_SinglePlayer_f();
        break;
    default:
        m_state = m_none;
        key_dest = KD_GAME;
        break;
    }
}

void M_Difficulty_Key(int key)
{
    switch (key) {
    case K_LEFTARROW:
    case K_RIGHTARROW:
        break;
    case K_UPARROW:
    case K_DOWNARROW:
        step_cursor(&m_diff_cursor, key, 4);
        break;
    case K_ESCAPE:
        // Going back must leave the flag at 0, so that Enter on the class page leads here again
        // instead of closing the menu.
        class_flag = 0;
        key_dest = KD_MENU;
        m_state = m_class;
        break;
    case K_ENTER:
        // The row number is the skill value itself, 0 to 3.
        Cvar_SetValue("skill", static_cast<float>(m_diff_cursor));
        m_entersound = 1;
        m_state = m_none;
        if (!m_enter_riftways) {
            Cbuf_AddText("wait\n");
            Cbuf_AddText("map demo1\n");
        } else {
            key_dest = KD_GAME;
            // Loads the strings if any of the three parts is missing, and leaves them alone if
            // they are already in memory.
            if (pr_string_count == 0 || !pr_global_strings || !pr_string_index)
                PR_LoadStrings();
            cl.intermission = 12;
            cl.completed_time = static_cast<int>(realtime);
            cls.demo_index = m_save_demonum;
        }
        break;
    default:
        m_state = m_none;
        key_dest = KD_GAME;
        break;
    }
}

void M_Slots_Key(int key)
{
    // Read once at the start because the Enter branches set m_state to m_none before they build
    // their commands; testing the state there would always give the single-player names.
    const bool multi = m_state == m_mload || m_state == m_msave;
    switch (key) {
    case K_ESCAPE:
        if (multi)
            M_Menu_MultiPlayer_f();
        else
            M_Menu_SinglePlayer_f();
        break;
    case K_UPARROW:
    case K_LEFTARROW:
        S_LocalSound(kMoveSound);
        if (--load_cursor < 0)
            load_cursor = MAX_SAVEGAMES - 1;
        break;
    case K_DOWNARROW:
    case K_RIGHTARROW:
        S_LocalSound(kMoveSound);
        if (++load_cursor >= MAX_SAVEGAMES)
            load_cursor = 0;
        break;
    case K_DEL:
        S_LocalSound(kEnterSound);
        // An unused slot is skipped without a question. The path is checked for truncation before
        // deleting, so a cut-off name can't remove another directory, and the rescan then
        // refreshes the titles.
        if (loadable[load_cursor] && SCR_ModalMessage("Are you sure you want to\ndelete this saved game?\n")) {
            const int n = std::snprintf(savefile, sizeof(savefile), multi ? "%s/ms%i" : "%s/s%i", fs_userdir,
                                        load_cursor);
            if (n < static_cast<int>(sizeof(savefile)))
                Host_DeleteSave(savefile);
            scan_slots(multi ? "ms" : "s");
        }
        break;
    case K_ENTER:
        // Saving is allowed on any slot, used or not, and asks no question before reusing one. Row
        // 3 queues "save s3", or "save ms3" for multiplayer.
        if (m_state == m_save || m_state == m_msave) {
            key_dest = KD_GAME;
            m_state = m_none;
            Cbuf_AddText(va(multi ? "save ms%i\n" : "save s%i\n", load_cursor));
            break;
        }
        S_LocalSound(kEnterSound);
        if (!loadable[load_cursor])
            break;
        key_dest = KD_GAME;
        m_state = m_none;
        // Commands run in the order they are queued: a multiplayer load first ends the running
        // session, then turns listening on, and only then loads the slot.
        if (multi) {
            if (sv.active)
                Cbuf_AddText("disconnect\n");
            Cbuf_AddText("listen 1\n");
        }
        SCR_BeginLoadingPlaque();
        Cbuf_AddText(va(multi ? "load ms%i\n" : "load s%i\n", load_cursor));
        break;
    default:
        break;
    }
}
