// The game options page: the settings of a network game hosted here, and
// the commands that start it.
#include <cstdio>
#include <string>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/host_state.h"
#include "server/server.h"
#include "sound/sound.h"
#include "ui/keys.h"
#include "ui/m_local.h"
#include "ui/sbar.h"
#include "ui/screen.h"

// The choices of the page live in three places: file statics for the player limit, episode, level
// and cursor, console variables for the rules, and setup_class for the class. M_GameOptions_Open
// brings them into a usable state, the draw function reads them, and the key function passes
// changes to M_NetStart_Change. A rule changed here is written to its variable at once. The player
// limit, class and map go out as console commands when enter is pressed on the first row.
struct level_t {
    const char* name;
    const char* description;
};

struct episode_t {
    const char* description;
    const level_t* levels;
    int count;
};

// The order here is the order of the level row, and entry 0 is the one a change of episode or
// cooperative play selects. The first string goes into the "map" command, the second is just
// shown.
static constexpr level_t village_levels[] = {
    {"demo1", "The Reed Marsh"},          {"demo2", "Gatehouse of Thorns"}, {"demo3", "The Old Granary"},
    {"village1", "Hall of the Magistrate"}, {"village2", "Cloister Yard"},  {"village3", "The Paddocks"},
    {"village4", "Keep Approach"},        {"village5", "The Lost Oratory"}, {"warden1", "The Hungry Warden"},
};
static constexpr level_t jungle_levels[] = {
    {"jungle2", "Court of the Sunstone"}, {"jungle1", "Hall of Pillars"},       {"jungle3", "Stepped Falls"},
    {"jungle4", "Crypt of the Seer"},     {"jungle5", "Needle of the Night"},   {"jungle6", "Field of the Thousand"},
    {"jungle8", "Span of Lanterns"},      {"jungle9", "The Deep Cistern"},
};
static constexpr level_t desert_levels[] = {
    {"desert1", "Shrine of the Falcon"},   {"desert2", "Old House of the Lotus"}, {"desert3", "House of the Lotus"},
    {"desert4", "Court of the Sand King"}, {"desert5", "Tomb of the Jackal"},     {"desert6", "House of Dawn"},
    {"desert7", "The Hidden Shrine"},      {"warden2", "The Blighted Warden"},
};
static constexpr level_t empire_levels[] = {
    {"empire1", "Hall of Champions"}, {"empire2", "Olive Gardens"},       {"empire3", "Forum of the Thunderer"},
    {"empire4", "The Warm Baths"},    {"empire5", "Temple of the Spear"}, {"empire6", "The Great Arena"},
    {"empire7", "Still Waters"},
};
static constexpr level_t cathedral_levels[] = {
    {"cath", "Cathedral"},           {"tower", "Tower of the Grey Mage"}, {"castle4", "The Undercrofts"},
    {"castle5", "Trial of the Shade"}, {"sanctum", "Sanctum of the Shade"},
};
static constexpr level_t pack_levels[] = {
    {"keep1", "Sanctum of the Shade"},     {"keep2", "Hamlet of the Ford"},
    {"keep3", "The Baron's Keep"},         {"keep4", "The Ossuary"},
    {"keep5", "Hall of the Fallen"},       {"summit1", "The Pass"},
    {"summit2", "Frost Caves"},            {"summit3", "The Hollow Temple"},
    {"summit4", "Courts of the Wind"},     {"summit5", "Temple of the Wheel"},
    {"summit6", "Temple of the Threshold"}, {"summit7", "Temple of the Dagger"},
    {"summit8", "Palace of the Jade Emperor"}, {"summit9", "Inner Chambers"},
    {"summit10", "The Innermost Sanctum"},
};
static constexpr level_t deathmatch_levels[] = {
    {"arena1", "Atrium of Cinders"},      {"arena2", "Utter Ruin"},     {"arena3", "Headlong"},
    {"arena4", "Temple of the Sun Disc"}, {"arena5", "Fool's Errand"},
};

// N is deduced from the array itself, so the count follows when levels are added to or removed
// from a table.
template <size_t N>
constexpr episode_t episode(const char* name, const level_t (&levels)[N])
{
    return {name, levels, static_cast<int>(N)};
}

// The positions matter: the two constants below index this table, and change_episode takes 4 as
// the last episode before the mission pack.
static constexpr episode_t episodes[7] = {
    episode("Village", village_levels),   episode("Jungle", jungle_levels),
    episode("Desert", desert_levels),     episode("Empire", empire_levels),
    episode("Cathedral", cathedral_levels), episode("MISSION PACK", pack_levels),
    episode("Deathmatch", deathmatch_levels),
};
constexpr int kPackEpisode = 5;
constexpr int kDeathmatchEpisode = 6;

static int gameoptions_cursor;
// One height per cursor row, to which the draw function adds 28. Row 0 gives 40 + 28 = 68, the
// line of "begin game", and row 10 gives 136 + 28 = 164, the level line.
static constexpr int gameoptions_cursor_table[] = {40, 56, 64, 72, 80, 88, 96, 104, 112, 128, 136};
static int maxplayers;
static int startepisode;
static int startlevel;

// The level index always names a level of the episode, whatever changed the
// episode since it was chosen.
static const level_t& start_level()
{
    const episode_t& e = episodes[startepisode];
    // The correction is stored, not just returned. If the pack's level 12 was chosen and the page
    // reopens without the pack, Village has 9 levels, so level 0 is used from then on. The episode
    // itself must already be in range.
    if (startlevel < 0 || startlevel >= e.count)
        startlevel = 0;
    return e.levels[startlevel];
}

void M_GameOptions_Open()
{
    key_dest = KD_MENU;
    m_state = m_gameoptions;
    // Zero means the page has not been opened yet, so the server's current count is taken. A count
    // of 1 or less is no network game and becomes the limit instead. Later visits keep the
    // player's choice.
    if (maxplayers == 0)
        maxplayers = svs.maxclients;
    if (maxplayers <= 1)
        maxplayers = svs.maxclientslimit;
    m_entersound = 1;
    // This page counts classes from 0, so the 1-based class is lowered here and raised again when
    // the "playerclass" command is built.
    setup_class = M_PlayerClass() - 1;
    if (startepisode < 0 || startepisode > kDeathmatchEpisode)
        startepisode = 0;
    if (startepisode == kPackEpisode && !M_MissionPack())
        startepisode = 0;
    // Cooperative play has neither the deathmatch episode nor a selectable level, so a choice or
    // cursor row left from a deathmatch setup is reset.
    if (coop.integer) {
        if (startepisode == kDeathmatchEpisode)
            startepisode = 0;
        startlevel = 0;
        if (gameoptions_cursor > 9)
            gameoptions_cursor = 0;
    }
}

// The difficulty name of the chosen class; a skill outside 0..3 (the
// console allows more) shows the nearest name.
static const char* difficulty_name()
{
    int s = skill.integer;
    if (s < 0)
        s = 0;
    if (s > 3)
        s = 3;
    const int c = setup_class < 0 || setup_class > 4 ? 0 : setup_class;
    // The table holds four skill names per class: class 2 at skill 3 reads entry 2 * 4 + 3 = 11.
    return DiffNames[c * 4 + s];
}

static void row(int y, const char* label, const char* value)
{
    // Right-aligns the label so that it ends at x 144, with 8 pixels per character. "Class" has
    // five letters and starts at 144 - 40 = 104.
    M_Print(144 - 8 * static_cast<int>(std::char_traits<char>::length(label)), y, label);
    M_Print(168, y, value);
}

void M_GameOptions_Draw()
{
    ScrollTitle("gfx/menu/title4.lmp");
    M_DrawTextBox(160, 60, 10, 1);
    M_Print(168, 68, "begin game");

    row(84, "Max players", va("%i", maxplayers));
    row(92, "Game Type", coop.integer ? "Cooperative" : "Deathmatch");
    const int tp = teamplay.integer;
    row(100, "Teamplay", tp == 1 ? "No Friendly Fire" : tp == 2 ? "Friendly Fire" : "Off");
    row(108, "Class", ClassNames[setup_class < 0 || setup_class > 4 ? 0 : setup_class]);
    row(116, "Difficulty", difficulty_name());
    row(124, "Frag Limit", fraglimit.integer == 0 ? "none" : va("%i frags", fraglimit.integer));
    row(132, "Time Limit", timelimit.integer == 0 ? "none" : va("%i minutes", timelimit.integer));
    row(140, "Random Class", randomclass.integer ? "on" : "off");
    row(156, "Episode", episodes[startepisode].description);
    const level_t& level = start_level();
    row(164, "Level", level.name);
    M_Print(96, 180, level.description);
    M_DrawArrow(156, gameoptions_cursor_table[gameoptions_cursor] + 28);
}

static void change_episode(int dir)
{
    const int last_with_pack = M_MissionPack() ? kPackEpisode : 4;
    // A level index means a different map in another episode, so each change starts again at the
    // first level.
    startlevel = 0;
    startepisode += dir;
    if (startepisode > kDeathmatchEpisode) {
        startepisode = 0;
        return;
    }
    // Without the pack its episode is stepped over in the direction of travel: from 4 to the right
    // gives 6, from 6 to the left gives 4.
    if (startepisode == kPackEpisode && !M_MissionPack())
        startepisode = kPackEpisode + dir;
    // This must follow the pack test, which can itself land on the deathmatch episode. In
    // cooperative play without the pack, right from 4 goes to 5, then 6, and ends at 0.
    if (coop.integer && startepisode == kDeathmatchEpisode) {
        startepisode = dir > 0 ? 0 : last_with_pack;
        return;
    }
    if (startepisode < 0)
        startepisode = coop.integer ? last_with_pack : kDeathmatchEpisode;
}

// Steps a variable held as an integer and wraps it into lo..hi.
static void step_var(const char* name, int value, int step, int lo, int hi)
{
    value += step;
    // Passing one end jumps to the other and drops the remainder: a frag limit of 95 plus 10 is
    // 105 and becomes 0, not 5.
    if (value > hi)
        value = lo;
    if (value < lo)
        value = hi;
    Cvar_SetValue(name, static_cast<float>(value));
}

static void M_NetStart_Change(int dir)
{
    switch (gameoptions_cursor) {
    case 1:
        maxplayers += dir;
        // The player count stops at its ends instead of wrapping. The lower bound is applied last,
        // so the result is at least 2.
        if (maxplayers > svs.maxclientslimit)
            maxplayers = svs.maxclientslimit;
        if (maxplayers <= 1)
            maxplayers = 2;
        break;
    case 2:
        Cvar_SetValue("coop", coop.integer ? 0 : 1);
        // The test needs coop.integer to show the value just set. Turning cooperative play on
        // drops the choices it does not offer.
        if (coop.integer) {
            startlevel = 0;
            if (startepisode == kDeathmatchEpisode)
                startepisode = 0;
        }
        break;
    case 3:
        step_var("teamplay", teamplay.integer, dir, 0, 2);
        break;
    case 4:
        setup_class += dir;
        if (setup_class < 0)
            setup_class = 4;
        if (!M_MissionPack() && setup_class > 3)
            setup_class = 3;
        if (M_MissionPack() && setup_class > 4)
            setup_class = 0;
        break;
    case 5:
        step_var("skill", skill.integer, dir, 0, 3);
        break;
    case 6:
        step_var("fraglimit", fraglimit.integer, 10 * dir, 0, 100);
        break;
    case 7:
        step_var("timelimit", timelimit.integer, 5 * dir, 0, 60);
        break;
    case 8:
        Cvar_SetValue("randomclass", randomclass.integer ? 0 : 1);
        break;
    case 9:
        change_episode(dir);
        break;
    case 10:
        // In cooperative play the level stays at the first one of the episode.
        if (coop.integer) {
            startlevel = 0;
            break;
        }
        startlevel += dir;
        if (startlevel < 0)
            startlevel = episodes[startepisode].count - 1;
        if (startlevel >= episodes[startepisode].count)
            startlevel = 0;
        break;
    default:
        break;
    }
}

void M_GameOptions_Key(int key)
{
    switch (key) {
    case K_ESCAPE:
        M_Menu_Net_f();
        break;
    case K_UPARROW:
        S_LocalSound(kMoveSound);
        // The level row, 10, is left out of the cursor's round in cooperative play.
        if (--gameoptions_cursor < 0)
            gameoptions_cursor = coop.integer ? 9 : 10;
        break;
    case K_DOWNARROW:
        S_LocalSound(kMoveSound);
        if (++gameoptions_cursor > (coop.integer ? 9 : 10))
            gameoptions_cursor = 0;
        break;
    case K_LEFTARROW:
    case K_RIGHTARROW:
        if (gameoptions_cursor == 0)
            break;
        S_LocalSound(kChangeSound);
        M_NetStart_Change(key == K_LEFTARROW ? -1 : 1);
        break;
    case K_ENTER:
        S_LocalSound(kEnterSound);
        // Enter on a setting acts like the right arrow; just row 0 starts the game.
        if (gameoptions_cursor != 0) {
            M_NetStart_Change(1);
            break;
        }
        // The commands are queued and run in this order, so a running server is shut down first,
        // and "map" comes last, when class and player limit have been set.
        if (sv.active)
            Cbuf_AddText("disconnect\n");
        Cbuf_AddText(va("playerclass %d\n", setup_class + 1));
        Cbuf_AddText("listen 0\n");
        Cbuf_AddText(va("maxplayers %d\n", maxplayers));
        SCR_BeginLoadingPlaque();
        Cbuf_AddText(va("map %s\n", start_level().name));
        break;
    default:
        break;
    }
}
