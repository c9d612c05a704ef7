#include "ui/keys.h"

#include <cstring>
#include <strings.h>

#include "core/cmd.h"
#include "core/print.h"
#include "core/zone.h"

int key_dest;
char key_lines[32][MAXCMDLINE];
int edit_line;
int history_line;
int key_linepos;
int key_insert;
char* keybindings[256];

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

int Key_StringToKeynum(const char* str)
{
    if (!str || !str[0])
        return -1;
    if (!str[1])
        return static_cast<unsigned char>(str[0]);
    for (const keyname_t& kn : keynames)
        if (!strcasecmp(str, kn.name))
            return kn.keynum;
    return -1;
}

const char* Key_KeynumToString(int keynum)
{
    static char tinystr[2];
    if (keynum == -1)
        return "<KEY NOT FOUND>";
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
    cmd[sizeof(cmd) - 1] = 0;
    Key_SetBinding(b, cmd);
}

// Key events themselves arrive with the input layer; for now the edit ring
// and the bindings are set up.
void Key_Init()
{
    for (auto& line : key_lines) {
        line[0] = ']';
        line[1] = 0;
    }
    key_linepos = 1;
    Cmd_AddCommand("bind", Key_Bind_f);
    Cmd_AddCommand("unbind", Key_Unbind_f);
    Cmd_AddCommand("unbindall", Key_Unbindall_f);
}

void Key_WriteBindings(FILE* f)
{
    for (int i = 0; i < 256; i++) {
        if (!keybindings[i] || !keybindings[i][0])
            continue;
        // A quote or line end inside the text would end the quoted token
        // when the file is read back and run the rest as a new command.
        fprintf(f, "bind \"%s\" \"", Key_KeynumToString(i));
        for (const char* s = keybindings[i]; *s; s++)
            if (*s != '"' && *s != '\r' && *s != '\n')
                fputc(*s, f);
        fputs("\"\n", f);
    }
}

// Nothing receives key events yet, so nothing is held.
void Key_Event(int, int) {}
void Key_ClearStates() {}
