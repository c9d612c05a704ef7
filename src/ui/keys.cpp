/*
 * Turns key events into command text, console edits, chat text or menu input. Key_Event records
 * the key's state, then picks a route from key_dest and the key tables filled by Key_Init, which
 * must have run first. A bound key has its text queued in the command buffer; other presses go to
 * Key_Console, Key_Message or M_Keydown. The console and chat lines queue their finished text in
 * the same buffer. The bindings come from the bind commands through Key_SetBinding, and
 * Key_WriteBindings saves them as bind commands.
 */
#include "ui/keys.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "client/client.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/errors.h"
#include "core/print.h"
#include "core/strlcat.h"
#include "core/strlcpy.h"
#include "core/zone.h"
#include "platform/vid_sdl.h"
#include "ui/console.h"
#include "ui/menu.h"
#include "ui/screen.h"

int key_dest;
// A ring of 32 lines, which the "& 31" steps rely on. Each line starts with the prompt ']', so
// typed text begins at index 1 and a line whose index 1 is 0 counts as empty.
char key_lines[32][MAXCMDLINE];
int edit_line;
// Equals edit_line except while older lines are being recalled.
int history_line;
int key_linepos;
int key_insert;
// Each entry is NULL or a zone copy owned by this table; replace it through Key_SetBinding so the
// old copy is freed.
char* keybindings[256];
int keydown[256];
// Presses since the last release; above 1 means the key is repeating while held.
int key_repeats[256];
int shift_down;
char chat_buffer[32];
int chat_bufferlen;
int team_message;
// Counts events; Key_Event drops an event while the count is still 0 or less after the increment.
// Set to -2, it swallows two events (-1, 0) and lets the third through (1).
int key_count;
int key_lastpress;

static int keyshift[256];     // the character a key gives with SHIFT held
static bool consolekeys[256];  // keys that edit the console line in place of their binding
static bool menubound[256];    // keys whose bindings run while the menu has the keys

struct keyname_t {
    const char* name;
    int keynum;
};

static constexpr keyname_t keynames[] = {
    {"TAB", 9}, {"ENTER", 13}, {"ESCAPE", 27}, {"SPACE", 32}, {"BACKSPACE", 127},
    {"UPARROW", 128}, {"DOWNARROW", 129}, {"LEFTARROW", 130}, {"RIGHTARROW", 131},
    {"ALT", 132}, {"CTRL", 133}, {"SHIFT", 134},
    {"F1", 135}, {"F2", 136}, {"F3", 137}, {"F4", 138}, {"F5", 139}, {"F6", 140},
    {"F7", 141}, {"F8", 142}, {"F9", 143}, {"F10", 144}, {"F11", 145}, {"F12", 146},
    {"INS", 147}, {"DEL", 148}, {"PGDN", 149}, {"PGUP", 150}, {"HOME", 151}, {"END", 152},
    {"MOUSE1", 200}, {"MOUSE2", 201}, {"MOUSE3", 202}, {"MWHEELUP", 203}, {"MWHEELDOWN", 204},
    {"MOUSE4", 205}, {"MOUSE5", 206},
    {"JOY1", 207}, {"JOY2", 208}, {"JOY3", 209}, {"JOY4", 210},
    {"AUX1", 211}, {"AUX2", 212}, {"AUX3", 213}, {"AUX4", 214}, {"AUX5", 215}, {"AUX6", 216},
    {"AUX7", 217}, {"AUX8", 218}, {"AUX9", 219}, {"AUX10", 220}, {"AUX11", 221}, {"AUX12", 222},
    {"AUX13", 223}, {"AUX14", 224}, {"AUX15", 225}, {"AUX16", 226}, {"AUX17", 227}, {"AUX18", 228},
    {"AUX19", 229}, {"AUX20", 230}, {"AUX21", 231}, {"AUX22", 232}, {"AUX23", 233}, {"AUX24", 234},
    {"AUX25", 235}, {"AUX26", 236}, {"AUX27", 237}, {"AUX28", 238}, {"AUX29", 239}, {"AUX30", 240},
    {"AUX31", 241}, {"AUX32", 242},
    {"PAUSE", 255}, {"SEMICOLON", 59},
};
static_assert(sizeof(keynames) / sizeof(keynames[0]) == 75);

// A single character is its own key number, case kept: "a" gives 97 and "A" gives 65. Longer names
// match the table without regard to case. NULL, empty and unknown names give -1.
int Key_StringToKeynum(const char* str)
{
    if (!str || !str[0])
        return -1;
    // The cast keeps characters above 127 from turning into negative key numbers.
    if (!str[1])
        return static_cast<unsigned char>(str[0]);
    for (const keyname_t& kn : keynames)
        if (!strcasecmp(str, kn.name))
            return kn.keynum;
    return -1;
}

// For a printable key the result points to a static buffer that the next such call overwrites, so
// use or copy it before then.
const char* Key_KeynumToString(int keynum)
{
    static char tinystr[2];
    if (keynum == -1)
        return "<KEY NOT FOUND>";
    // Space (32) and backspace (127) fall outside this range and so get their names from the
    // table. Semicolon (59) is inside it and comes back as ";".
    if (keynum > 32 && keynum < 127) {
        tinystr[0] = static_cast<char>(keynum);
        tinystr[1] = 0;
        return tinystr;
    }
    for (const keyname_t& kn : keynames)
        if (kn.keynum == keynum)
            return kn.name;
    return "<UNKNOWN KEYNUM>";
}

// Stores a copy, so the caller keeps its own string. NULL only removes the binding, and a key
// outside 0 to 255 is ignored. The old text is freed before the new one is copied, so binding must
// not point into the key's current binding.
void Key_SetBinding(int keynum, const char* binding)
{
    if (keynum < 0 || keynum > 255)
        return;
    if (keybindings[keynum]) {
        Z_Free(keybindings[keynum]);
        keybindings[keynum] = nullptr;
    }
    if (!binding)
        return;
    const size_t l = strlen(binding);
    char* copy = static_cast<char*>(Z_Malloc(static_cast<int>(l + 1), 1));
    memcpy(copy, binding, l + 1);
    keybindings[keynum] = copy;
}

static void Key_Unbind_f()
{
    if (Cmd_Argc() != 2) {
        CON_Printf(0, "unbind <key> : remove commands from a key\n");
        return;
    }
    const int b = Key_StringToKeynum(Cmd_Argv(1));
    if (b == -1) {
        CON_Printf(0, "\"%s\" isn't a valid key\n", Cmd_Argv(1));
        return;
    }
    Key_SetBinding(b, nullptr);
}

static void Key_Unbindall_f()
{
    for (int i = 0; i < 256; i++)
        Key_SetBinding(i, nullptr);
}

// With a key alone it prints the binding; with a command it sets it. Any other argument count
// gives the usage line, so a command of several words has to arrive as one quoted argument.
static void Key_Bind_f()
{
    const int c = Cmd_Argc();
    if (c != 2 && c != 3) {
        CON_Printf(0, "bind <key> [command] : attach a command to a key\n");
        return;
    }
    const int b = Key_StringToKeynum(Cmd_Argv(1));
    if (b == -1) {
        CON_Printf(0, "\"%s\" isn't a valid key\n", Cmd_Argv(1));
        return;
    }
    if (c == 2) {
        if (keybindings[b])
            CON_Printf(0, "\"%s\" = \"%s\"\n", Cmd_Argv(1), keybindings[b]);
        else
            CON_Printf(0, "\"%s\" is not bound\n", Cmd_Argv(1));
        return;
    }
    char cmd[1024];
    strncpy(cmd, Cmd_Argv(2), sizeof(cmd) - 1);
    // strncpy leaves no terminator when the source fills the buffer; a longer command is cut to
    // 1023 characters.
    cmd[sizeof(cmd) - 1] = 0;
    Key_SetBinding(b, cmd);
}

void Key_Init()
{
    for (auto& line : key_lines) {
        line[0] = ']';
        line[1] = 0;
    }
    key_linepos = 1;

    for (int i = 32; i < 128; i++)
        consolekeys[i] = true;
    // These two keep running their bindings while the console is open instead of typing a
    // character.
    consolekeys[int('`')] = false;
    consolekeys[int('~')] = false;
    for (int k : {K_TAB, K_ENTER, K_UPARROW, K_DOWNARROW, K_LEFTARROW, K_RIGHTARROW, K_SHIFT, K_INS, K_DEL, K_PGDN,
                  K_PGUP, K_HOME, K_END, K_MWHEELUP, K_MWHEELDOWN})
        consolekeys[k] = true;

    // Start with every key mapping to itself, so SHIFT changes only the keys set below.
    for (int i = 0; i < 256; i++)
        keyshift[i] = i;
    for (int i = 'a'; i <= 'z'; i++)
        keyshift[i] = i - 'a' + 'A';
    // The two strings pair up by position, '1' with '!' and '`' with '~', and must stay the same
    // length.
    static constexpr const char* plain = "1234567890-=,./;'[]\\`";
    static constexpr const char* shifted = "!@#$%^&*()_+<>?:\"{}|~";
    for (int i = 0; plain[i]; i++)
        keyshift[static_cast<unsigned char>(plain[i])] = static_cast<unsigned char>(shifted[i]);

    menubound[K_ESCAPE] = true;
    for (int i = K_F1; i <= K_F12; i++)
        menubound[i] = true;

    Cmd_AddCommand("bind", Key_Bind_f);
    Cmd_AddCommand("unbind", Key_Unbind_f);
    Cmd_AddCommand("unbindall", Key_Unbindall_f);
}

// Forgets held keys without queueing their release commands; the next press of a key then counts
// as a first press, not a repeat.
void Key_ClearStates()
{
    for (int i = 0; i < 256; i++) {
        keydown[i] = 0;
        key_repeats[i] = 0;
    }
}

// ---------------------------------------------------------------------------
// Console edit line

// The backscroll that shows the oldest text; never below 0, so a screen
// taller than the text ring cannot turn it negative.
static int Key_OldestBackscroll()
{
    // The screen shows height / 8 rows: with 100 text lines and a height of 480 the limit is 100 -
    // 60 - 1 = 39. The cast keeps the subtraction signed.
    const int limit = con_totallines - static_cast<int>(vid.height / 8) - 1;
    return limit > 0 ? limit : 0;
}

// Replaces the text after the prompt but leaves key_linepos alone; the caller must move the cursor
// to fit the new line.
static void Key_SetLine(const char* text)
{
    char* line = key_lines[edit_line];
    line[0] = ']';
    x_strlcpy(line + 1, text, MAXCMDLINE - 1);
}

// Completes the text before the cursor. The text after it is set aside in kept, the line is cut at
// the cursor, and the two are joined again at the end, so the tail survives whether or not a match
// was found.
static void Key_Complete()
{
    char* line = key_lines[edit_line];
    char kept[MAXCMDLINE] = "";
    if (line[key_linepos]) {
        x_strlcpy(kept, line + key_linepos, sizeof(kept));
        line[key_linepos] = 0;
    }

    // Leading slashes, blanks and control characters are skipped. Only the first word is
    // completed: a space after it means arguments have begun. The cast stops characters above 127
    // from counting as blanks.
    const char* word = line + 1;
    while (*word && (*word == '\\' || *word == '/' || static_cast<unsigned char>(*word) <= ' '))
        word++;
    if (*word && !strchr(word, ' ')) {
        const char* names[MAX_LIST_NAMES];
        // The running count is passed on so that each lister adds its names after those already
        // found.
        int count = ListCommands(word, names, 0);
        count += ListCvars(word, names, count);
        count += ListAlias(word, names, count);
        const size_t wordlen = strlen(word);
        // A single match replaces the whole line, leading slash included, and gains a space ready
        // for an argument.
        if (count == 1) {
            char text[MAXCMDLINE];
            x_strlcpy(text, names[0], sizeof(text) - 1);
            x_strlcat(text, " ", sizeof(text) - 1);
            Key_SetLine(text);
            key_linepos = static_cast<int>(strlen(line));
        } else if (count > 1) {
            qsort(names, static_cast<size_t>(count), sizeof(names[0]), COM_StrCompare);
            CON_Printf(0, "\n");
            CON_Printf(0, "%d possible completions:\n\n", count);
            Con_ShowList(count, names);
            CON_Printf(0, "\n");
            // The longest prefix all names share; stops at the shortest name's
            // end, so equal names cannot run it past their ends.
            size_t prefix = strlen(names[0]);
            // For "say" and "say_team" the prefix stays 3. If "sa" was typed, 3 exceeds 2, so the
            // line becomes "]say" with the cursor at 4.
            for (int i = 1; i < count; i++) {
                size_t j = 0;
                while (j < prefix && names[i][j] && names[i][j] == names[0][j])
                    j++;
                prefix = j;
            }
            if (prefix > wordlen) {
                char text[MAXCMDLINE];
                // Two bytes are held back, for the prompt and the terminator.
                const size_t n = prefix < sizeof(text) - 2 ? prefix : sizeof(text) - 2;
                memcpy(text, names[0], n);
                text[n] = 0;
                Key_SetLine(text);
                key_linepos = static_cast<int>(strlen(line));
            }
        }
    }
    line[key_linepos] = 0;
    // If the completed text and the tail together are too long, the end of the tail is cut off.
    x_strlcat(line, kept, MAXCMDLINE);
}

// Edits key_lines[edit_line] in place. The cases keep key_linepos between 1, just after the
// prompt, and the line's length.
static void Key_Console(int key)
{
    char* line = key_lines[edit_line];
    const int len = static_cast<int>(strlen(line));

    switch (key) {
    case K_ENTER:
        Cbuf_AddText(line + 1);
        Cbuf_AddText("\n");
        CON_Printf(0, "%s\n", line);
        // The entered line stays behind as history and the next slot, the oldest once the ring is
        // full, is cleared for typing: after 31 comes 0.
        edit_line = (edit_line + 1) & 31;
        history_line = edit_line;
        key_lines[edit_line][0] = ']';
        key_lines[edit_line][1] = 0;
        key_linepos = 1;
        // Without a server no frame is composed soon; show the command's output now.
        if (cls.state == CONN_DISCONNECTED)
            SCR_UpdateScreen();
        return;
    case K_TAB:
        if (key_linepos > 1)
            Key_Complete();
        return;
    case K_LEFTARROW:
        if (key_linepos > 1)
            key_linepos--;
        return;
    case K_BACKSPACE:
        if (key_linepos > 1) {
            // The count includes the terminator. With "]abc" and the cursor at 3, two bytes move
            // down and leave "]ac".
            memmove(line + key_linepos - 1, line + key_linepos, static_cast<size_t>(len - key_linepos + 1));
            key_linepos--;
        }
        return;
    case K_DEL:
        if (key_linepos < len)
            memmove(line + key_linepos, line + key_linepos + 1, static_cast<size_t>(len - key_linepos));
        return;
    case K_RIGHTARROW:
        if (key_linepos < len) {
            key_linepos++;
        } else if (key_linepos < MAXCMDLINE - 1) {
            // At the end: retype the previous command one character at a time.
            const char* prev = key_lines[(edit_line + 31) & 31];
            if (static_cast<int>(strlen(prev)) > key_linepos) {
                line[key_linepos] = prev[key_linepos];
                key_linepos++;
                line[key_linepos] = 0;
            }
        }
        return;
    case K_INS:
        key_insert ^= 1;
        return;
    // Steps back past empty lines. Reaching edit_line means nothing older is left, so history_line
    // returns to where it started. The recalled line is copied over the current one, so editing it
    // leaves the history entry unchanged.
    case K_UPARROW: {
        const int start = history_line;
        do
            history_line = (history_line + 31) & 31;
        while (history_line != edit_line && !key_lines[history_line][1]);
        if (history_line == edit_line)
            history_line = start;
        if (history_line != edit_line)
            memcpy(line, key_lines[history_line], MAXCMDLINE);
        key_linepos = static_cast<int>(strlen(line));
        return;
    }
    // Does nothing unless a line was recalled; stepping past the newest entry gives an empty line.
    case K_DOWNARROW:
        if (history_line == edit_line)
            return;
        do
            history_line = (history_line + 1) & 31;
        while (history_line != edit_line && !key_lines[history_line][1]);
        if (history_line == edit_line) {
            line[0] = ']';
            line[1] = 0;
            key_linepos = 1;
        } else {
            memcpy(line, key_lines[history_line], MAXCMDLINE);
            key_linepos = static_cast<int>(strlen(line));
        }
        return;
    case K_PGUP:
    case K_MWHEELUP:
        con_backscroll += 2;
        if (con_backscroll > Key_OldestBackscroll())
            con_backscroll = Key_OldestBackscroll();
        return;
    case K_PGDN:
    case K_MWHEELDOWN:
        con_backscroll -= 2;
        if (con_backscroll < 0)
            con_backscroll = 0;
        return;
    case K_HOME:
        if (keydown[K_CTRL])
            con_backscroll = Key_OldestBackscroll();
        else
            key_linepos = 1;
        return;
    case K_END:
        if (keydown[K_CTRL])
            con_backscroll = 0;
        else
            key_linepos = len;
        return;
    default:
        break;
    }

    // The last index is reserved for the terminator, so typing stops at MAXCMDLINE - 1.
    if (key < 32 || key > 127 || key_linepos < 1 || key_linepos >= MAXCMDLINE - 1)
        return;
    if (key_insert) {
        int n = len;
        if (n >= MAXCMDLINE - 1)
            line[--n] = 0;  // the last character drops out so the line stays in its 256 bytes
        memmove(line + key_linepos + 1, line + key_linepos, static_cast<size_t>(n - key_linepos + 1));
        line[key_linepos++] = static_cast<char>(key);
    } else {
        // At the end of the line the new character overwrites the terminator, so another must
        // follow; in the middle the rest of the line stays.
        const bool at_end = !line[key_linepos];
        line[key_linepos++] = static_cast<char>(key);
        if (at_end)
            line[key_linepos] = 0;
    }
}

// ---------------------------------------------------------------------------
// Chat line

static void Key_Message(int key)
{
    if (key == K_ENTER) {
        Cbuf_AddText(team_message ? "say_team \"" : "say \"");
        Cbuf_AddText(chat_buffer);
        Cbuf_AddText("\"\n");
        chat_buffer[0] = 0;
        chat_bufferlen = 0;
        key_dest = KD_GAME;
        return;
    }
    // 127 is let through because it is backspace, handled next.
    if (key < 32 || key > 127)
        return;
    if (key == K_BACKSPACE) {
        if (chat_bufferlen)
            chat_buffer[--chat_bufferlen] = 0;
        return;
    }
    // The text goes out as one quoted argument; a quote would end it early
    // and run the rest as commands of their own.
    if (key == '"' || chat_bufferlen >= 31)
        return;
    // The length is at most 30 here, so the terminator lands no further than index 31, the last
    // byte of the buffer.
    chat_buffer[chat_bufferlen++] = static_cast<char>(key);
    chat_buffer[chat_bufferlen] = 0;
}

// ---------------------------------------------------------------------------
// Key events

static void Key_QueueRelease(const char* binding, int key)
{
    // A key bound to "+name" queues "-name" and the key number, the same number its press sent.
    // Bindings without '+' have nothing to end.
    if (binding && binding[0] == '+')
        Cbuf_AddText(va("-%s %i\n", binding + 1, key));
}

void Key_Event(int key, int down)
{
    // The tables hold 256 keys; anything else is no key.
    if (key < 0 || key > 255)
        return;

    // Recorded before any of the early returns, so keydown is right even for events that are
    // otherwise dropped.
    keydown[key] = down;
    if (keydown[K_CTRL] && keydown[K_ALT] && keydown[K_DEL])
        Sys_Error("ctrl-alt-del pressed");

    if (!down)
        key_repeats[key] = 0;
    key_lastpress = key;
    if (++key_count <= 0)
        return;

    bool unbound_extra = false;
    if (down) {
        key_repeats[key]++;
        // Repeats are dropped in the game and the menu but kept for typing in the console and
        // chat, and while the console is forced up with no menu open.
        if (key_repeats[key] > 1 && (key_dest == KD_GAME || key_dest == KD_MENU) && !(con_forcedup && m_state == 0))
            return;
        if (key >= K_MOUSE1 && !keybindings[key]) {
            CON_Printf(0, "%s is unbound, hit F4 to set.\n", Key_KeynumToString(key));
            unbound_extra = true;
        }
    }

    if (!unbound_extra) {
        if (key == K_SHIFT)
            shift_down = down;

        // Escape acts on the press only and never reaches its binding. In chat it discards the
        // typed text.
        if (key == K_ESCAPE) {
            if (!down)
                return;
            switch (key_dest) {
            case KD_GAME:
            case KD_CONSOLE:
                M_ToggleMenu_f();
                return;
            case KD_CHAT:
                chat_buffer[0] = 0;
                chat_bufferlen = 0;
                key_dest = KD_GAME;
                return;
            case KD_MENU:
                M_Keydown(key);
                return;
            default:
                Sys_Error("Bad key_dest");
            }
        }

        // Releases run whatever has the keys, so an action held when the
        // console or the menu opened still ends.
        if (!down) {
            Key_QueueRelease(keybindings[key], key);
            // SHIFT may have changed since the press, so the shifted key's binding is released
            // too: letting go of 'a' also ends a "+" action bound to 'A'. The test avoids queueing
            // the same release twice.
            if (keyshift[key] != key)
                Key_QueueRelease(keybindings[keyshift[key]], key);
            return;
        }
    }

    // During a demo, a console key pressed in the game view opens the menu instead of running its
    // binding.
    if (cls.demo_playback && consolekeys[key] && key_dest == KD_GAME) {
        M_ToggleMenu_f();
        return;
    }
    if (cl.intermission == 12)
        Cbuf_AddText("map keep1\n");

    // Three cases run the binding: a menubound key in the menu, a non-editing key in the console,
    // and any key in the game unless the forced-up console wants it. With that console up, 'w' is
    // typed but F1 still runs its binding. Chat matches none of them, so its keys go to
    // Key_Message.
    if ((key_dest == KD_MENU && menubound[key]) || (key_dest == KD_CONSOLE && !consolekeys[key]) ||
        (key_dest == KD_GAME && (!con_forcedup || !consolekeys[key]))) {
        const char* binding = keybindings[key];
        if (!binding)
            return;
        // A "+" command gets the key number as its argument; other bindings are queued as they
        // stand, with a line end to finish the command.
        if (binding[0] == '+')
            Cbuf_AddText(va("%s %i\n", binding, key));
        else {
            Cbuf_AddText(binding);
            Cbuf_AddText("\n");
        }
        return;
    }

    // Applied only after the binding lookup, so bindings go by the unshifted key and SHIFT affects
    // typed text and menu input only.
    if (shift_down)
        key = keyshift[key];
    switch (key_dest) {
    // KD_GAME gets here only for an editing key while the console is forced up.
    case KD_GAME:
    case KD_CONSOLE:
        Key_Console(key);
        return;
    case KD_CHAT:
        Key_Message(key);
        return;
    case KD_MENU:
        M_Keydown(key);
        return;
    default:
        Sys_Error("Bad key_dest");
    }
}

// Writes one line for each bound key, such as bind "F1" "help", and leaves f open for the caller.
// Empty bindings are skipped like missing ones.
void Key_WriteBindings(FILE* f)
{
    for (int i = 0; i < 256; i++) {
        if (!keybindings[i] || !keybindings[i][0])
            continue;
        // The double-quote key has no form a bind line can quote, and its
        // line would stop the file being read back: it is not written.
        if (i == '"')
            continue;
        // A quote or line end inside the text would end the quoted token
        // when the file is read back and run the rest as a new command.
        fprintf(f, "bind \"%s\" \"", Key_KeynumToString(i));
        // The dropped characters are lost from the saved text: a binding of say "hi" is written as
        // say hi.
        for (const char* s = keybindings[i]; *s; s++)
            if (*s != '"' && *s != '\r' && *s != '\n')
                fputc(*s, f);
        fputs("\"\n", f);
    }
}
