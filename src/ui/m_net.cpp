// The network pages: multiplayer, player setup, driver choice, LAN
// configuration, the search and the list of servers found.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/client.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/host_state.h"
#include "core/strlcpy.h"
#include "net/net.h"
#include "net/net_dgrm.h"
#include "platform/vid_sdl.h"
#include "render/render.h"
#include "server/server.h"
#include "sound/sound.h"
#include "ui/draw.h"
#include "ui/keys.h"
#include "ui/m_local.h"
#include "ui/sbar.h"

// The pages form a chain from multiplayer to network choice to LAN configuration, and from there
// to the search and server list or to the game options. Each opener sets m_state and key_dest,
// after which the page's draw and key functions work on the statics of this file. Later pages read
// the cursors of earlier ones: m_multiplayer_cursor tells joining from hosting, and m_net_cursor
// tells which network was chosen. The search moves forward from its draw function, so it advances
// while its page is being drawn. Joining a server ends in a queued "connect" command.
static constexpr const char* kNetTitle = "gfx/menu/title4.lmp";

// ---- Multiplayer -----------------------------------------------------------------------

static int m_multiplayer_cursor;
// A null message means that nothing is shown. message_time holds the realtime at which the text
// was set, from which the draw function counts its five seconds.
static const char* message;
static const char* message2;
static double message_time;

void M_Menu_MultiPlayer_f()
{
    key_dest = KD_MENU;
    m_state = m_multiplayer;
    m_entersound = 1;
    message = nullptr;
}

void M_MultiPlayer_Draw()
{
    static constexpr const char* rows[] = {"JOIN A GAME", "NEW GAME", "SETUP", "LOAD", "SAVE"};
    ScrollTitle(kNetTitle);
    for (int i = 0; i < 5; i++)
        M_DrawBigString(72, 60 + 20 * i, rows[i]);
    M_DrawDot(54 + 20 * m_multiplayer_cursor);
    if (message) {
        M_PrintWhite(52, 168, message);
        if (message2)
            M_PrintWhite(52, 176, message2);
        // Tested after drawing, so a message set at 100.0 is still drawn in the first frame past
        // 105.0 and gone in the next.
        if (realtime - 5 > message_time)
            message = nullptr;
    }
    if (!ipxAvailable && !tcpipAvailable)
        M_PrintWhite(52, 160, "No Communications Available");
}

void M_MultiPlayer_Key(int key)
{
    switch (key) {
    case K_ESCAPE:
        M_Menu_Main_f();
        break;
    case K_UPARROW:
        S_LocalSound(kMoveSound);
        if (--m_multiplayer_cursor < 0)
            m_multiplayer_cursor = 4;
        break;
    case K_DOWNARROW:
        S_LocalSound(kMoveSound);
        if (++m_multiplayer_cursor > 4)
            m_multiplayer_cursor = 0;
        break;
    case K_ENTER:
        m_entersound = 1;
        switch (m_multiplayer_cursor) {
        // Joining and hosting open the same page. The cursor stays where it is and later answers
        // joining(), so it must not be reset on the way.
        case 0:
        case 1:
            if (ipxAvailable || tcpipAvailable)
                M_Menu_Net_f();
            break;
        case 2:
            M_Menu_Setup_f();
            break;
        case 3:
            m_entersound = 1;
            m_state = m_mload;
            key_dest = KD_MENU;
            M_ScanMSaves();
            break;
        case 4:
            // Saving needs a running server with more than one client slot, and no intermission in
            // progress. Otherwise the page stays open and shows the message.
            if (sv.active && !cl.intermission && svs.maxclients != 1) {
                m_entersound = 1;
                m_state = m_msave;
                key_dest = KD_MENU;
                M_ScanMSaves();
            } else {
                message = "Only a network server";
                message2 = "can save a multiplayer game";
                message_time = realtime;
            }
            break;
        default:
            break;
        }
        break;
    default:
        break;
    }
}

// ---- Setup -----------------------------------------------------------------------------

static int setup_cursor = 5;
static constexpr int setup_cursor_table[] = {40, 56, 80, 104, 128, 156};
// Both buffers hold 15 characters and the terminator, which matches the limit of 15 given to
// field_append.
static char setup_hostname[16];
static char setup_myname[16];
// The old values are kept so that accepting can tell whether the colours changed.
static int setup_oldtop, setup_oldbottom, setup_top, setup_bottom;
static uint8_t identityTable[256];
static uint8_t translationTable[256];

void M_Menu_Setup_f()
{
    m_state = m_setup;
    key_dest = KD_MENU;
    m_entersound = 1;
    x_strlcpy(setup_myname, cl_name.string, sizeof(setup_myname));
    x_strlcpy(setup_hostname, hostname.string, sizeof(setup_hostname));
    // The variable packs two colours of four bits each: 74 is 4 * 16 + 10, so the top is 4 and the
    // bottom 10.
    setup_top = setup_oldtop = (cl_color.integer >> 4) & 15;
    setup_bottom = setup_oldbottom = cl_color.integer & 15;
    setup_class = M_PlayerClass();
}

// The player picture's colours: the class block's two masks pick the pixels
// that take the chosen colours' remap rows.
static void build_translation()
{
    // Both tables start as the identity, so a pixel that no mask picks keeps its colour, and
    // leaving early below gives an unchanged picture.
    for (int i = 0; i < 256; i++)
        identityTable[i] = translationTable[i] = static_cast<uint8_t>(i);
    if (!playerTranslation || setup_class < 1 || setup_class > 5)
        return;
    // Colour 0 means no remap and becomes -1, while 1..10 become rows 0..9. Values of 11 to 15,
    // which the colour variable can hold, also become -1.
    const int top = setup_top <= 10 ? setup_top - 1 : -1;
    const int bottom = setup_bottom <= 10 ? setup_bottom - 1 : -1;
    // Within a class block the first mask starts at 256, the second at 512, and the remap rows of
    // 256 bytes at 768. A mask entry of 255 leaves that colour alone. Top colour 3 is row 2 and
    // reads from 768 + 512 = 1280 on. Where both masks pick an entry, the bottom colour wins
    // because it is written second.
    const uint8_t* block = playerTranslation + color_offsets[setup_class - 1];
    for (int i = 0; i < 256; i++) {
        if (top >= 0 && block[256 + i] != 255)
            translationTable[i] = identityTable[block[768 + 256 * top + i]];
        if (bottom >= 0 && block[512 + i] != 255)
            translationTable[i] = identityTable[block[768 + 256 * bottom + i]];
    }
}

void M_Setup_Draw()
{
    ScrollTitle(kNetTitle);
    M_Print(64, 40, "Hostname");
    M_DrawTextBox(160, 32, 16, 1);
    M_Print(168, 40, setup_hostname);
    M_Print(64, 56, "Your name");
    M_DrawTextBox(160, 48, 16, 1);
    M_Print(168, 56, setup_myname);
    M_Print(64, 80, "Current Class: ");
    M_Print(88, 88, ClassNames[setup_class - 1]);
    M_Print(64, 104, "First color patch");
    M_Print(64, 128, "Second color patch");
    M_DrawTextBox(64, 148, 14, 1);
    M_Print(72, 156, "Accept Changes");
    // Class and colours can change with any key, so the table is rebuilt for each draw, before the
    // picture that uses it.
    build_translation();
    // The x position includes half of the width beyond 320, which keeps the picture in line with a
    // centred 320-pixel page: at width 640 it is 220 + 160 = 380.
    Draw_TransPicTranslate(220 + static_cast<int>((vid.width - 320) >> 1), 72,
                           Draw_CachePic(va("gfx/menu/netp%i.lmp", setup_class)), translationTable);
    M_DrawArrow(56, setup_cursor_table[setup_cursor]);
    // The caret stands just after the text, at 8 pixels per character: five letters put it at 168
    // + 40 = 208.
    if (setup_cursor == 0)
        M_DrawCaret(168 + 8 * static_cast<int>(std::strlen(setup_hostname)), 40);
    if (setup_cursor == 1)
        M_DrawCaret(168 + 8 * static_cast<int>(std::strlen(setup_myname)), 56);
}

// A printable key for a text field. '"' is refused: the text is sent inside
// a quoted argument, which cannot carry one.
static bool field_char(int key)
{
    // The upper limit keeps out backspace, which is 127, and the named keys from 128 on, such as
    // the arrows.
    return key >= 32 && key <= 126 && key != '"';
}

static void field_append(char* text, size_t size, int max_len, int key)
{
    const size_t l = std::strlen(text);
    // A full field ignores the key. Both limits must hold: the caller's count of characters and
    // the room for the terminator.
    if (static_cast<int>(l) < max_len && l + 1 < size) {
        text[l] = static_cast<char>(key);
        text[l + 1] = 0;
    }
}

static void field_backspace(char* text)
{
    const size_t l = std::strlen(text);
    // The test keeps an empty field from being written one byte before its start.
    if (l)
        text[l - 1] = 0;
}

// The class is wrapped here, but the colours are merely stepped and may leave 0..10 until the end
// of M_Setup_Key brings them back.
static void setup_change(int dir)
{
    S_LocalSound(kChangeSound);
    const int classes = M_MissionPack() ? 5 : 4;
    switch (setup_cursor) {
    case 2:
        setup_class += dir;
        if (setup_class < 1)
            setup_class = classes;
        if (setup_class > classes)
            setup_class = 1;
        break;
    case 3: setup_top += dir; break;
    case 4: setup_bottom += dir; break;
    default: break;
    }
}

void M_Setup_Key(int key)
{
    switch (key) {
    case K_ESCAPE:
        M_Menu_MultiPlayer_f();
        return;
    case K_UPARROW:
        S_LocalSound(kMoveSound);
        if (--setup_cursor < 0)
            setup_cursor = 5;
        break;
    case K_DOWNARROW:
        S_LocalSound(kMoveSound);
        if (++setup_cursor > 5)
            setup_cursor = 0;
        break;
    case K_LEFTARROW:
        if (setup_cursor >= 2)
            setup_change(-1);
        break;
    case K_RIGHTARROW:
        if (setup_cursor >= 2)
            setup_change(1);
        break;
    case K_ENTER:
        if (setup_cursor == 0 || setup_cursor == 1)
            break;
        if (setup_cursor >= 2 && setup_cursor <= 4) {
            setup_change(1);
            break;
        }
        // Name and colours are sent just when they differ from the current ones, and the class is
        // sent each time. The name and colour go through the command buffer, so they take effect
        // when it runs.
        if (std::strcmp(cl_name.string, setup_myname))
            Cbuf_AddText(va("name \"%s\"\n", setup_myname));
        if (std::strcmp(hostname.string, setup_hostname))
            Cvar_Set("hostname", setup_hostname);
        if (setup_top != setup_oldtop || setup_bottom != setup_oldbottom)
            Cbuf_AddText(va("color %i %i\n", setup_top, setup_bottom));
        Cbuf_AddText(va("playerclass %d\n", setup_class));
        m_entersound = 1;
        M_Menu_MultiPlayer_f();
        return;
    case K_BACKSPACE:
        if (setup_cursor == 0)
            field_backspace(setup_hostname);
        if (setup_cursor == 1)
            field_backspace(setup_myname);
        break;
    default:
        // The server name is set directly; the player name goes out quoted.
        if (setup_cursor == 0 && key >= 32 && key <= 126)
            field_append(setup_hostname, sizeof(setup_hostname), 15, key);
        if (setup_cursor == 1 && field_char(key))
            field_append(setup_myname, sizeof(setup_myname), 15, key);
        break;
    }
    // Wraps the colours over eleven values: 10 plus 1 gives 0, and 0 minus 1 gives 10. It also
    // catches a stored colour above 10 after the first key that stays on the page.
    if (setup_top > 10)
        setup_top = 0;
    if (setup_top < 0)
        setup_top = 10;
    if (setup_bottom > 10)
        setup_bottom = 0;
    if (setup_bottom < 0)
        setup_bottom = 10;
}

// ---- Net driver choice -----------------------------------------------------------------

static int m_net_cursor;
static int m_net_items;

static constexpr const char* net_helpMessage[2][4] = {
    {" Novell network LANs    ", " or Windows 95 DOS-box. ", "                        ", "(LAN=Local Area Network)"},
    {" Commonly used to play  ", " over the Internet, but ", " also used on a Local   ", " Area Network.          "},
};

static bool net_item_available(int item)
{
    return item == 0 ? ipxAvailable != 0 : tcpipAvailable != 0;
}

void M_Net_Key(int key)
{
    // Up and down skip the items without a driver; with no driver at all
    // one pass over the items ends the search.
    for (int tries = 0; tries < m_net_items; tries++) {
        // A break in here leaves the switch, not the loop. If just item 1 has a driver, down from
        // 1 goes to 0 on the first pass and back to 1 on the second.
        switch (key) {
        case K_ESCAPE:
            M_Menu_MultiPlayer_f();
            break;
        case K_UPARROW:
            if (--m_net_cursor < 0)
                m_net_cursor = m_net_items - 1;
            break;
        case K_DOWNARROW:
            if (++m_net_cursor >= m_net_items)
                m_net_cursor = 0;
            break;
        case K_ENTER:
            m_entersound = 1;
            M_Menu_LanConfig_f();
            break;
        default:
            break;
        }
        // Keys other than up and down end the loop after one pass, so escape and enter are handled
        // once.
        if (net_item_available(m_net_cursor) || (key != K_UPARROW && key != K_DOWNARROW))
            break;
    }
    // Placed after the loop so that skipping an item still gives one sound.
    if (key == K_UPARROW || key == K_DOWNARROW)
        S_LocalSound(kMoveSound);
}

void M_Menu_Net_f()
{
    key_dest = KD_MENU;
    m_state = m_net;
    m_entersound = 1;
    // The item count must be set before the M_Net_Key call below, whose loop does nothing while it
    // is 0.
    m_net_items = 2;
    if (m_net_cursor > 1)
        m_net_cursor = 0;
    // One step back and one down returns to the same item if it has a driver, and otherwise moves
    // on to the next that has one. From 0 the cursor goes to -1 and back to 0.
    m_net_cursor--;
    M_Net_Key(K_DOWNARROW);
}

void M_Net_Draw()
{
    ScrollTitle(kNetTitle);
    M_DrawBigString(72, 70, "IPX");
    M_DrawBigString(72, 90, "TCP/IP");
    M_DrawTextBox(56, 134, 24, 4);
    const int item = m_net_cursor == 0 ? 0 : 1;
    for (int i = 0; i < 4; i++)
        M_Print(64, 142 + 8 * i, net_helpMessage[item][i]);
    M_DrawDot(64 + 20 * m_net_cursor);
}

// ---- LAN configuration -----------------------------------------------------------------

static int lanConfig_cursor = -1;
// The rows are the port, the class or the OK button, the search, and the address to join. The last
// two belong to joining.
static constexpr int lanConfig_cursor_table[] = {100, 120, 140, 172};
static int lanConfig_port;
// Room for five digits and the terminator, enough for the highest port, 65535.
static char lanConfig_portname[6];
static char lanConfig_joinname[30];

static bool joining()
{
    return m_multiplayer_cursor == 0;
}

void M_Menu_LanConfig_f()
{
    m_state = m_lanconfig;
    key_dest = KD_MENU;
    m_entersound = 1;
    // -1 marks the first visit. Joining over TCP/IP then starts on the search row, anything else
    // on row 1.
    if (lanConfig_cursor == -1)
        lanConfig_cursor = joining() && m_net_cursor == 1 ? 2 : 1;
    // Hosting has just rows 0 and 1, so a cursor left on a lower row by joining is moved up.
    if (!joining() && lanConfig_cursor > 1)
        lanConfig_cursor = 1;
    // The port goes back to the default at each opening; a typed one does not survive leaving the
    // page.
    lanConfig_port = DEFAULTnet_hostport;
    std::snprintf(lanConfig_portname, sizeof(lanConfig_portname), "%d", lanConfig_port);
    m_return_reason[0] = 0;
    setup_class = M_PlayerClass() - 1;
    m_return_onerror = 0;
}

void M_LanConfig_Draw()
{
    ScrollTitle(kNetTitle);
    M_Print(48, 60, va("%s - %s", joining() ? "Join Game" : "New Game", m_net_cursor == 0 ? "IPX" : "TCP/IP"));
    M_Print(56, 80, "Address:");
    M_Print(128, 80, m_net_cursor == 0 ? my_ipx_address : my_tcpip_address);
    M_Print(56, 100, "Port");
    M_DrawTextBox(120, 92, 6, 1);
    M_Print(128, 100, lanConfig_portname);
    if (joining()) {
        M_Print(56, 120, "Class:");
        M_Print(112, 120, ClassNames[setup_class]);
        M_Print(56, 140, "Search for local games...");
        M_Print(56, 156, "Join game at:");
        M_DrawTextBox(56, 164, 30, 1);
        M_Print(64, 172, lanConfig_joinname);
    } else {
        M_DrawTextBox(56, 112, 2, 1);
        M_Print(64, 120, "OK");
    }
    M_DrawArrow(48, lanConfig_cursor_table[lanConfig_cursor]);
    if (lanConfig_cursor == 0)
        M_DrawCaret(128 + 8 * static_cast<int>(std::strlen(lanConfig_portname)), 100);
    if (lanConfig_cursor == 3)
        M_DrawCaret(64 + 8 * static_cast<int>(std::strlen(lanConfig_joinname)), 172);
    if (m_return_reason[0])
        M_PrintWhite(56, 192, m_return_reason);
}

static void lan_enter()
{
    // Enter does nothing on the port row, nor on the class row when joining.
    if ((joining() && lanConfig_cursor < 2) || (!joining() && lanConfig_cursor == 0))
        return;
    m_entersound = 1;
    // When hosting, the game options page sends the class itself once the game begins.
    if (joining())
        Cbuf_AddText(va("playerclass %d\n", setup_class + 1));
    Cbuf_AddText("stopdemo\n");
    // Set before the branches, so that hosting, searching and connecting each start with the
    // chosen port.
    if (m_net_cursor == 0 || m_net_cursor == 1)
        net_hostport = lanConfig_port;
    if (!joining() && lanConfig_cursor == 1) {
        M_GameOptions_Open();
        return;
    }
    if (lanConfig_cursor == 2) {
        M_Menu_Search_f();
        return;
    }
    if (lanConfig_cursor == 3) {
        // The page must be remembered before m_state is cleared two lines further down, or m_none
        // would be stored as the page to return to.
        m_return_state = m_state;
        m_return_onerror = 1;
        key_dest = KD_GAME;
        m_state = m_none;
        Cbuf_AddText(va("connect \"%s\"\n", lanConfig_joinname));
    }
}

void M_LanConfig_Key(int key)
{
    const int classes = M_MissionPack() ? 5 : 4;
    switch (key) {
    case K_ESCAPE:
        M_Menu_Net_f();
        break;
    case K_UPARROW:
        S_LocalSound(kMoveSound);
        // When hosting, 2 is no real row but a stop on the way: the check after the switch turns
        // it into 1 for the up arrow and 0 otherwise.
        if (--lanConfig_cursor < 0)
            lanConfig_cursor = joining() ? 3 : 2;
        break;
    case K_DOWNARROW:
        S_LocalSound(kMoveSound);
        if (++lanConfig_cursor > 3)
            lanConfig_cursor = 0;
        break;
    case K_LEFTARROW:
        if (joining() && lanConfig_cursor == 1) {
            S_LocalSound(kChangeSound);
            if (--setup_class < 0)
                setup_class = classes - 1;
            if (setup_class > classes - 1)
                setup_class = classes - 1;
        }
        break;
    case K_RIGHTARROW:
        if (joining() && lanConfig_cursor == 1) {
            S_LocalSound(kChangeSound);
            if (++setup_class > classes - 1)
                setup_class = 0;
        }
        break;
    case K_ENTER:
        lan_enter();
        break;
    case K_BACKSPACE:
        if (lanConfig_cursor == 0)
            field_backspace(lanConfig_portname);
        if (lanConfig_cursor == 3)
            field_backspace(lanConfig_joinname);
        break;
    default:
        if (!field_char(key))
            break;
        if (lanConfig_cursor == 3)
            field_append(lanConfig_joinname, sizeof(lanConfig_joinname), 29, key);
        if (lanConfig_cursor == 0 && key >= '0' && key <= '9')
            field_append(lanConfig_portname, sizeof(lanConfig_portname), 5, key);
        break;
    }
    if (!joining() && lanConfig_cursor == 2)
        lanConfig_cursor = key == K_UPARROW ? 1 : 0;
    // The port text is read back and rewritten after each key. An emptied field reads as 0 and
    // shows "0", and a 5 typed after that turns "05" into "5". A port above 65535 is not taken:
    // adding 0 to "7000" makes 70000, so the field shows 7000 again.
    const long port = std::strtol(lanConfig_portname, nullptr, 10);
    if (port < 65536)
        lanConfig_port = static_cast<int>(port);
    std::snprintf(lanConfig_portname, sizeof(lanConfig_portname), "%d", lanConfig_port);
}

// ---- Search and server list ------------------------------------------------------------

static int searchComplete;
static double searchCompleteTime;
static int slist_cursor;
static int slist_sorted;

void M_Menu_Search_f()
{
    key_dest = KD_MENU;
    m_state = m_search;
    // The list flags are set before NET_Slist_f so that they already hold when the search starts.
    slistSilent = 1;
    searchComplete = 0;
    m_entersound = 0;
    slistLocal = 0;
    NET_Slist_f();
}

void M_Search_Draw()
{
    ScrollTitle(kNetTitle);
    M_DrawTextBox(108, 60, 12, 1);
    M_Print(116, 68, "Searching...");
    // Polling from here is what moves the search along, one call per drawn frame.
    if (slistInProgress) {
        NET_Poll();
        return;
    }
    // Stores the time once, in the first frame after the search ends, so that the three seconds
    // below count from a fixed point.
    if (!searchComplete) {
        searchComplete = 1;
        searchCompleteTime = realtime;
    }
    // Servers found open the list at once. Clearing slist_sorted makes its first draw sort the new
    // entries.
    if (hostCacheCount > 0) {
        key_dest = KD_MENU;
        m_state = m_slist;
        m_entersound = 1;
        slist_cursor = 0;
        slist_sorted = 0;
        m_return_onerror = 0;
        m_return_reason[0] = 0;
        return;
    }
    M_PrintWhite(72, 92, "No Vardo II servers found");
    if (realtime - searchCompleteTime >= 3.0)
        M_Menu_LanConfig_f();
}

// Sorts in place by comparing each pair. strcmp orders by character code, so "Zed" comes before
// "abc". Whole entries are swapped, which keeps each name with its connect address.
static void sort_servers()
{
    for (int i = 0; i < hostCacheCount; i++)
        for (int j = i + 1; j < hostCacheCount; j++)
            if (std::strcmp(hostcache[j].name, hostcache[i].name) < 0) {
                const hostcache_t t = hostcache[j];
                hostcache[j] = hostcache[i];
                hostcache[i] = t;
            }
}

static const char* driver_name(const hostcache_t& h)
{
    // Driver 0 is named directly; for the others the name comes from the LAN driver, whose index
    // is checked before the table is read.
    if (h.driver == 0)
        return net_drivers[0].name;
    if (h.ldriver >= 0 && h.ldriver < MAX_NET_LANDRIVERS)
        return net_landrivers[h.ldriver].name;
    return "";
}

void M_ServerList_Draw()
{
    // Sorting once keeps the rows still under the cursor, which is a plain index into the cache.
    if (!slist_sorted) {
        sort_servers();
        slist_sorted = 1;
    }
    ScrollTitle(kNetTitle);
    for (int n = 0; n < hostCacheCount && n < HOSTCACHESIZE; n++) {
        const hostcache_t& h = hostcache[n];
        char line[64];
        // A server that reports no maximum gets a line without player counts. The formats both pad
        // and cut, so a name takes exactly 11 columns and the map 8, whatever their length.
        if (h.maxusers)
            std::snprintf(line, sizeof(line), "%-11.11s %-8.8s %-10.10s %2d/%2d\n", h.name, h.map, driver_name(h),
                          h.users, h.maxusers);
        else
            std::snprintf(line, sizeof(line), "%-11.11s %-8.8s %-10.10s\n", h.name, h.map, driver_name(h));
        M_Print(16, 60 + 8 * n, line);
    }
    M_DrawArrow(0, 60 + 8 * slist_cursor);
    if (m_return_reason[0])
        M_PrintWhite(16, 176, m_return_reason);
}

void M_ServerList_Key(int key)
{
    switch (key) {
    case K_ESCAPE:
        M_Menu_LanConfig_f();
        break;
    case K_SPACE:
        M_Menu_Search_f();
        break;
    case K_UPARROW:
    case K_LEFTARROW:
        S_LocalSound(kMoveSound);
        // With an empty list this gives -1, which the check at the end of the function sets back
        // to 0.
        if (--slist_cursor < 0)
            slist_cursor = hostCacheCount - 1;
        break;
    case K_DOWNARROW:
    case K_RIGHTARROW:
        S_LocalSound(kMoveSound);
        if (++slist_cursor >= hostCacheCount)
            slist_cursor = 0;
        break;
    case K_ENTER:
        // The list can have been emptied by a search since it was drawn.
        if (slist_cursor < 0 || slist_cursor >= hostCacheCount)
            break;
        S_LocalSound(kEnterSound);
        // Saved before m_state is cleared, so that the server list is remembered as the page to
        // return to.
        m_return_state = m_state;
        m_return_onerror = 1;
        slist_sorted = 0;
        key_dest = KD_GAME;
        m_state = m_none;
        // Connects by cname, not by the name shown in the list.
        Cbuf_AddText(va("connect \"%s\"\n", hostcache[slist_cursor].cname));
        break;
    default:
        break;
    }
    if (slist_cursor < 0)
        slist_cursor = 0;
}
