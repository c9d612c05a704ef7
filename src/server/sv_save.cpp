// Save games and level travel: the level-state and clients work files, the
// save slots with their "info.dat", and the commands that write and read them.
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "core/cmd.h"
#include "core/common.h"
#include "core/errors.h"
#include "core/host_state.h"
#include "core/print.h"
#include "core/seismfs.h"
#include "core/strlcpy.h"
#include "core/sys.h"
#include "progs/pr_exec.h"
#include "progs/pr_strng.h"
#include "server/server.h"
#include "server/world.h"

// Moves game state between the running server and text files in the user directory. SaveGamestate
// writes the current level to its own file, and LoadGamestate respawns a level and lays the saved
// fields over the fresh entities. A clients file carries the players across, and Reenter then runs
// the progs for them. A save slot is a directory holding copies of those level files plus
// "info.dat", so saving writes the level first and then copies, while loading copies back and then
// calls LoadGamestate. The path buffers and the scan buffer are shared by these steps, so a nested
// call overwrites what its caller left there.
char savename[256];
char savedest[256];
// The clock of the level being left. Host_Changelevel2_f sets it before the new level is loaded,
// and Reenter subtracts it from the new sv.time.
double old_time;
// Both masks travel as unsigned numbers in "info.dat" and come back through a cast, so -1 is
// written as 4294967295 and reads back as -1.
int32_t info_mask;
int32_t info_mask2;

namespace {

// Level files, the clients file and "info.dat" all start with this number, and the readers refuse
// any other value. Raise it when the order or the number of fields in one of them changes.
constexpr int SAVEGAME_VERSION = 5;
constexpr size_t SAVE_TEXT = 32768;  // the readers' word and block buffer

// Scan buffer for the words of a file (comment, map, light styles) and the blocks.
char save_text[SAVE_TEXT];

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Formats into a 256-byte path buffer; a cut path ends in a host error.
void PathFormat(char* out, const char* function, int line, const char* fmt, const char* a, const char* b)
{
    // snprintf returns the length the full text needs, so 256 or more means it was cut: 255
    // characters and the NUL are the most that fit. Callers must pass a buffer of at least 256
    // bytes, since the size is fixed here.
    const int n = std::snprintf(out, 256, fmt, a, b);
    if (n < 0 || n >= 256)
        Host_Error("%s: %d: string buffer overflow!", function, line);
}

// The level-state path of a level; false for a name that would leave the
// user directory. A '/' of a map in a sub-folder becomes '_' in the file name.
bool LevelPath(char* out, const char* level, const char* function, int line)
{
    // An empty name, a ".." anywhere or a leading '/' is refused before any path is built. The
    // callers print their own message, and out is left untouched.
    if (!level[0] || std::strstr(level, "..") || level[0] == '/')
        return false;
    char flat[64];
    x_strlcpy(flat, level, sizeof(flat));
    // The level "unit/town" gives the file "unit_town.gip", so the level files all lie directly in
    // the user directory, where the "*.gip" searches find them.
    for (char* p = flat; *p; p++)
        if (*p == '/')
            *p = '_';
    PathFormat(out, function, line, "%s/%s.gip", fs_userdir, flat);
    return true;
}

// Letters and digits only, so a name can hold no '/' and no '.'. That also keeps a slot from
// having the same name as another slot's ".new" or ".old" directory.
bool ValidSaveName(const char* name)
{
    if (!name[0])
        return false;
    for (const char* p = name; *p; p++)
        if (!std::isalnum(static_cast<unsigned char>(*p)))
            return false;
    return true;
}

// The 39-character save comment: the level title, the date, no blanks.
void SaveComment(char* out)
{
    // Columns 0 to 19 take the title, 20 stays a gap, and the 16 characters of the date start at
    // 21 and end at 36. The last two columns are padding.
    std::memset(out, ' ', 39);
    out[39] = 0;
    const char* title = sv_hooks.leveltitle ? sv_hooks.leveltitle() : "";
    const size_t n = std::min<size_t>(std::strlen(title), 20);
    std::memcpy(out, title, n);
    char date[20];
    const time_t now = std::time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    const size_t d = std::strftime(date, sizeof(date), "%m/%d/%Y %H:%M", &local);
    std::memcpy(out + 21, date, std::min<size_t>(d, 17));
    // The readers take the comment as one blank-free word. A blank left in it would shift each
    // later field of the header by a word.
    for (int i = 0; i < 39; i++)
        if (out[i] == ' ')
            out[i] = '_';
}

// Client slot i plays as entity i + 1, because entity 0 is the world. A player flagged FLAG_NOSAVE
// is left out of the clients file, just as flagged entities are left out of a level file.
bool ClientSaved(int slot)
{
    const client_t* c = &svs.clients[slot];
    return c->active && !(COM_FloatToInt(EDICT_NUM(slot + 1)->v.flags) & FLAG_NOSAVE);
}

// Writes the level-state file (or the clients file); false, with the reason
// printed, when it could not be written whole.
bool WriteGamestate(bool clients_only, const char* function)
{
    if (clients_only) {
        PathFormat(savename, function, __LINE__, "%s/%s", fs_userdir, "clients.gip");
    } else if (!LevelPath(savename, sv.name, function, __LINE__)) {
        CON_Printf(CON_NORMAL, "%s: bad level name %s\n", function, sv.name);
        return false;
    }
    File f(std::fopen(savename, "w"));
    if (!f) {
        CON_Printf(CON_NORMAL, "%s: Unable to open %s for writing!\n", function, savename);
        return false;
    }
    // LoadGamestate reads the fields back in this same order, so a change here needs the same
    // change there. The clients file has no header beyond the version: entity numbers and blocks
    // follow directly.
    std::fprintf(f.get(), "%i\n", SAVEGAME_VERSION);
    if (clients_only) {
        for (int i = 0; i < svs.maxclients; i++) {
            if (!ClientSaved(i))
                continue;
            std::fprintf(f.get(), "%i\n", i + 1);
            ED_Write(f.get(), EDICT_NUM(i + 1));
            std::fflush(f.get());
        }
    } else {
        char comment[40];
        SaveComment(comment);
        std::fprintf(f.get(), "%s\n", comment);
        std::fprintf(f.get(), "%f\n", static_cast<double>(skill.value));
        std::fprintf(f.get(), "%s\n", sv.name);
        std::fprintf(f.get(), "%f\n", sv.time);
        // An empty style would print a blank line, which a word reader skips, and the next style
        // would then slide into its place. Writing "m" keeps one word for each style.
        for (const char* style : sv.lightstyles)
            std::fprintf(f.get(), "%s\n", style[0] ? style : "m");
        SV_SaveEffects(f.get());
        // The number -1 marks the block of globals. Entity blocks carry their own number, starting
        // at 1, so the world is not written.
        std::fprintf(f.get(), "-1\n");
        ED_WriteGlobals(f.get());
        for (int n = 1; n < sv.num_edicts; n++) {
            edict_t* e = EDICT_NUM(n);
            if (COM_FloatToInt(e->v.flags) & FLAG_NOSAVE)
                continue;
            std::fprintf(f.get(), "%i\n", n);
            ED_Write(f.get(), e);
            std::fflush(f.get());
        }
    }
    // The error state is read before closing, because the stream is gone afterwards. fclose
    // flushes the last buffered text, so its result counts too; release() keeps the deleter from
    // closing the file a second time.
    const bool failed = std::ferror(f.get()) != 0;
    if (std::fclose(f.release()) != 0 || failed) {
        CON_Printf(CON_NORMAL, "%s: error writing %s\n", function, savename);
        return false;
    }
    return true;
}

// Reads one raw block: up to and including the first '}' outside a quoted
// value (an end of file or a NUL ends it too). False when it does not fit.
bool ReadBlock(FILE* f, char* out, size_t size)
{
    size_t n = 0;
    bool quoted = false;
    for (;;) {
        const int c = std::fgetc(f);
        if (c == EOF || c == 0)
            break;
        // Room is kept for the terminating NUL. With a buffer of 32768 bytes, a block of up to
        // 32766 characters fits, and one more makes the read fail.
        if (n + 1 >= size - 1)
            return false;
        out[n++] = static_cast<char>(c);
        // A '}' inside a quoted value must not end the block, so each quote mark flips the state.
        // At the end of the file the result is an empty text and true, which LoadGamestate takes
        // as the end of the data.
        if (c == '"')
            quoted = !quoted;
        else if (c == '}' && !quoted)
            break;
    }
    out[n] = 0;
    return true;
}

// True when the text after a block's '{' reads as key and value pairs closed
// by '}', the way the entity parsers take it (they end the program otherwise).
bool BlockComplete(const char* data)
{
    // Each round takes a key and then its value. A '}' where a key is due closes the block
    // properly, while a '}' or the end of the text where a value is due means the block was cut
    // short.
    for (;;) {
        data = COM_Parse(data);
        if (!data)
            return false;
        if (!std::strcmp(com_token, "}"))
            return true;
        data = COM_Parse(data);
        if (!data || !std::strcmp(com_token, "}"))
            return false;
    }
}

// Reads a blank-free word into save_text; false at the end of the file.
bool ReadWord(FILE* f)
{
    // The width 32767 is SAVE_TEXT less one byte for the NUL; change the two together. Each call
    // overwrites the previous word, so callers copy what they need to keep.
    return std::fscanf(f, "%32767s", save_text) == 1;
}

// Hands every active client to the progs after a level change. It expects the level and the client
// entities to be loaded and sv.time to be set, and it leaves host_client and sv_player on the last
// client handled.
void Reenter()
{
    // Leaving one level at 250 and entering another restored at 100 gives -150. The progs receive
    // this difference in parm0.
    const double diff = sv.time - old_time;
    for (int i = 0; i < svs.maxclients; i++) {
        client_t* c = &svs.clients[i];
        if (!c->active)
            continue;
        host_client = c;
        edict_t* e = c->edict;
        sv_player = e;
        // The low four bits of the colours, plus one, give the team: colours of 0x4D hold 13
        // there, so the team is 14.
        e->v.team = static_cast<float>((c->colors & 15) + 1);
        e->v.netname = PR_SetEngineString(c->name);
        e->v.player_class = c->playerclass;
        // The spawn parameters are addressed by counting on from spawn_parm1, so the sixteen
        // globals must stay consecutive in GlobalVar.
        for (int k = 0; k < 16; k++)
            PR_GlobalFloat(static_cast<GlobalVar>(static_cast<int>(GlobalVar::spawn_parm1) + k)) = c->spawn_parms[k];
        PR_GlobalFloat(GlobalVar::time) = static_cast<float>(sv.time);
        PR_GlobalInt(GlobalVar::this_ent) = EDICT_TO_PROG(e);
        PR_GlobalFloat(GlobalVar::parm0) = static_cast<float>(diff);
        PR_ExecuteProgram(PR_GlobalInt(GlobalVar::client_reenter));
    }
    // The progs may have changed the players just now, so the clients file is rewritten with their
    // new state for the next load that reads it.
    SaveGamestate(1);
}

// Every "*.gip" of dir, each as a full path (skipped when it would not fit).
template <typename Fn>
void ForEachGip(const char* dir, Fn fn)
{
    char path[256];
    x_strlcpy(path, dir, sizeof(path));
    const size_t base = std::strlen(path);
    // The find calls take no handle, so a search is shared state: fn must not start another one.
    // Each name is written after the directory part, which is cut back to its own length
    // afterwards.
    for (const char* name = Sys_FindFirstFile(dir, "*.gip"); name; name = Sys_FindNextFile()) {
        const int n = std::snprintf(path + base, sizeof(path) - base, "/%s", name);
        if (n > 0 && static_cast<size_t>(n) < sizeof(path) - base)
            fn(path);
        path[base] = 0;
    }
    Sys_FindClose();
}

// Removes a slot directory with what a slot holds.
void RemoveSlot(const char* path)
{
    ForEachGip(path, [](const char* file) { unlink(file); });
    char info[256];
    if (std::snprintf(info, sizeof(info), "%s/info.dat", path) < static_cast<int>(sizeof(info)))
        unlink(info);
    // rmdir removes only an empty directory, so a slot that holds other files stays in place. The
    // results of the removals are ignored.
    rmdir(path);
}

bool DirExists(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool WriteInfo(const char* dir, const char* function)
{
    PathFormat(savedest, function, __LINE__, "%s/%s", dir, "info.dat");
    File f(std::fopen(savedest, "w"));
    if (!f) {
        CON_Printf(CON_NORMAL, "%s: Unable to open %s for writing!\n", function, savedest);
        return false;
    }
    char comment[40];
    SaveComment(comment);
    // ReadInfo depends on this order: version, comment, the spawn parameters, skill, map, time,
    // client count, five settings and two masks.
    std::fprintf(f.get(), "%i\n", SAVEGAME_VERSION);
    std::fprintf(f.get(), "%s\n", comment);
    for (float parm : svs.clients[0].spawn_parms)
        std::fprintf(f.get(), "%f\n", static_cast<double>(parm));
    std::fprintf(f.get(), "%d\n", current_skill);
    std::fprintf(f.get(), "%s\n", sv.name);
    std::fprintf(f.get(), "%f\n", sv.time);
    std::fprintf(f.get(), "%d\n", svs.maxclients);
    std::fprintf(f.get(), "%f\n", static_cast<double>(deathmatch.value));
    std::fprintf(f.get(), "%f\n", static_cast<double>(coop.value));
    std::fprintf(f.get(), "%f\n", static_cast<double>(teamplay.value));
    std::fprintf(f.get(), "%f\n", static_cast<double>(randomclass.value));
    const cvar_t* pc = Cvar_FindVar("_cl_playerclass");
    // An absent variable is stored as 0.0, so that the two masks behind it keep their position.
    std::fprintf(f.get(), "%f\n", pc ? static_cast<double>(pc->value) : 0.0);
    std::fprintf(f.get(), "%u\n", static_cast<unsigned>(info_mask));
    std::fprintf(f.get(), "%u\n", static_cast<unsigned>(info_mask2));
    const bool failed = std::ferror(f.get()) != 0;
    if (std::fclose(f.release()) != 0 || failed) {
        CON_Printf(CON_NORMAL, "%s: error writing %s\n", function, savedest);
        return false;
    }
    return true;
}

// What "info.dat" holds; read whole before "load" changes anything.
struct SaveInfo {
    float skill;
    char map[64];
    int maxclients;
    float vars[5];  // deathmatch, coop, teamplay, randomclass, _cl_playerclass; < 0 when absent
    unsigned masks[2];
};

// Opens and reads the slot's "info.dat" and checks its level file; false
// with the reason printed.
bool ReadInfo(const char* slot, SaveInfo& info)
{
    PathFormat(savedest, "Host_Loadgame_f", __LINE__, "%s/%s", slot, "info.dat");
    File f(std::fopen(savedest, "r"));
    if (!f) {
        CON_Printf(CON_NORMAL, "%s: ERROR: couldn't open savefile\n", "Host_Loadgame_f");
        return false;
    }
    int version = 0;
    if (std::fscanf(f.get(), "%i", &version) != 1)
        version = 0;
    if (version != SAVEGAME_VERSION) {
        CON_Printf(CON_NORMAL, "Savegame is version %i, not %i\n", version, SAVEGAME_VERSION);
        return false;
    }
    // The spawn parameters and the time are read only to move past them. Host_Loadgame_f takes the
    // parameters from the loaded level with SV_SaveSpawnparms instead.
    float parm = 0, time = 0;
    bool ok = ReadWord(f.get());
    for (int i = 0; ok && i < 16; i++)
        ok = std::fscanf(f.get(), "%f", &parm) == 1;
    // The && chain stops at the first field that fails, so the later reads are skipped. A map name
    // of 64 characters or more is refused rather than cut to a different name.
    ok = ok && std::fscanf(f.get(), "%f", &info.skill) == 1 && ReadWord(f.get()) &&
         std::strlen(save_text) < sizeof(info.map);
    if (ok)
        x_strlcpy(info.map, save_text, sizeof(info.map));
    ok = ok && std::fscanf(f.get(), "%f", &time) == 1 && std::fscanf(f.get(), "%d", &info.maxclients) == 1;
    if (!ok) {
        CON_Printf(CON_NORMAL, "%s: ERROR: bad savefile\n", "Host_Loadgame_f");
        return false;
    }
    // A file that ends before these fields is still accepted. The -1 tells the loader to leave
    // that setting alone, which works because stored values count only from 0 up.
    for (float& v : info.vars)
        if (std::fscanf(f.get(), "%f", &v) != 1)
            v = -1;
    for (unsigned& m : info.masks)
        if (std::fscanf(f.get(), "%u", &m) != 1)
            m = 0;

    // The level the player stood on must be in the slot too.
    char level[256];
    if (!LevelPath(level, info.map, "Host_Loadgame_f", __LINE__)) {
        CON_Printf(CON_NORMAL, "%s: ERROR: bad savefile\n", "Host_Loadgame_f");
        return false;
    }
    // LevelPath puts a '/' before the file name, so strrchr finds one here. The same file name is
    // then looked up inside the slot, since the user directory may still hold another game's
    // files.
    const char* file = std::strrchr(level, '/') + 1;
    char inslot[256];
    PathFormat(inslot, "Host_Loadgame_f", __LINE__, "%s/%s", slot, file);
    File lf(std::fopen(inslot, "r"));
    version = 0;
    if (!lf || std::fscanf(lf.get(), "%i", &version) != 1 || version != SAVEGAME_VERSION) {
        CON_Printf(CON_NORMAL, "%s: ERROR: couldn't open savefile\n", "Host_Loadgame_f");
        return false;
    }
    return true;
}

// A variable that is not registered is passed over silently.
void SetVar(const char* name, float value)
{
    if (Cvar_FindVar(name))
        Cvar_SetValue(name, value);
}

// Clients of slots a smaller count leaves out lose their place.
void DropClientsFrom(int count)
{
    // SV_DropClient works on host_client, so it is pointed at each client in turn and put back at
    // the end. The loop runs to maxclientslimit, not maxclients, to reach every allocated slot.
    client_t* const saved = host_client;
    for (int i = count; i < svs.maxclientslimit; i++) {
        if (!svs.clients[i].active)
            continue;
        host_client = &svs.clients[i];
        SV_DropClient(0);
    }
    host_client = saved;
}

bool DemoPlayback() { return sv_hooks.demoplaying && sv_hooks.demoplaying(); }

} // namespace

// A failed write ends in a host error here. Host_Savegame_f calls WriteGamestate directly instead,
// so that it can print a message and let the game go on.
int SaveGamestate(int clients_only)
{
    const char* function = "SaveGamestate";
    if (!WriteGamestate(clients_only != 0, function))
        Host_Error("%s: The level could not be saved properly!", function);
    return 0;
}

// Mode 0 returns to a saved level and pauses, mode 1 lays the clients file over the running level,
// mode 2 loads from a save slot, and mode 3 acts like mode 0 without the pause. The result is 0
// when loaded and -1 when not; damaged data found after the spawn ends in a host error, because
// the old level is gone by then.
int LoadGamestate(const char* level, const char* startspot, int mode)
{
    if (mode == 1 && !sv.active) {
        CON_Printf(CON_NORMAL, "%s: server not active\n", "LoadGamestate");
        return -1;
    }
    if (mode == 1) {
        PathFormat(savename, "LoadGamestate", __LINE__, "%s/%s", fs_userdir, "clients.gip");
    } else if (!level || !LevelPath(savename, level, "LoadGamestate", __LINE__)) {
        CON_Printf(CON_NORMAL, "%s: bad level name %s\n", "LoadGamestate", level ? level : "");
        return -1;
    }
    if (mode == 0)
        CON_Printf(CON_NORMAL, "Loading game from %s...\n", savename);

    File f(std::fopen(savename, "r"));
    if (!f) {
        // A missing file is normal on a first visit to a level, and the callers then spawn it
        // fresh. Only a load from a slot reports it.
        if (mode == 2)
            CON_Printf(CON_NORMAL, "%s: ERROR: couldn't open savefile\n", "LoadGamestate");
        return -1;
    }
    int version = 0;
    if (std::fscanf(f.get(), "%i", &version) != 1)
        version = 0;
    if (version != SAVEGAME_VERSION) {
        CON_Printf(CON_NORMAL, "Savegame is version %i, not %i\n", version, SAVEGAME_VERSION);
        return -1;
    }

    float time = 0;
    if (mode != 1) {
        float level_skill = 0;
        char map[64];
        if (!ReadWord(f.get()) || std::fscanf(f.get(), "%f", &level_skill) != 1 || !ReadWord(f.get()) ||
            std::strlen(save_text) >= sizeof(map)) {
            CON_Printf(CON_NORMAL, "Couldn't load map\n");
            return -1;
        }
        x_strlcpy(map, save_text, sizeof(map));
        if (std::fscanf(f.get(), "%f", &time) != 1)
            Host_Error("%s: bad level header", "LoadGamestate");
        Cvar_SetValue("skill", level_skill);

        // The spawn may release the names' memory: keep copies.
        char spot[64];
        if (startspot)
            x_strlcpy(spot, startspot, sizeof(spot));
        SV_SpawnServer(map, startspot ? spot : nullptr);
        if (!sv.active) {
            CON_Printf(CON_NORMAL, "Couldn't load map\n");
            return -1;
        }
        for (char* style : sv.lightstyles) {
            if (!ReadWord(f.get()))
                Host_Error("%s: bad light styles", "LoadGamestate");
            x_strlcpy(style, save_text, MAX_SV_LIGHTSTYLES);
        }
        SV_LoadEffects(f.get());
    }

    bool corrected = false;
    for (;;) {
        int n = 0;
        const int got = std::fscanf(f.get(), "%i", &n);
        // Clean end of the data: no further entity number follows. Text that is not a number gives
        // 0 instead of EOF and is an error.
        if (got == EOF)
            break;
        if (got != 1)
            Host_Error("%s: bad entity number", "LoadGamestate");
        if (!ReadBlock(f.get(), save_text, SAVE_TEXT))
            Host_Error("%s: Loadgame buffer overflow", "LoadGamestate");
        const char* data = COM_Parse(save_text);
        if (!com_token[0])
            break;
        if (std::strcmp(com_token, "{"))
            Host_Error("%s: First token isn't a brace", "LoadGamestate");
        // Checked first because the entity parsers end the program on a block that is not closed.
        if (!BlockComplete(data))
            Host_Error("%s: block without closing brace", "LoadGamestate");

        if (n == -1) {
            ED_ParseGlobals(data);
            // The globals block may bring in the start spot of the time of saving. The one this
            // spawn was given replaces it.
            PR_GlobalInt(GlobalVar::start_spot) = PR_SetEngineString(sv.startspot);
            continue;
        }
        if (n < 0 || n >= MAX_EDICTS)
            Host_Error("%s: bad entity number %d", "LoadGamestate", n);
        edict_t* ent = EDICT_NUM(n);
        // Fields the block does not name must read as zero, not as whatever the spawn put there.
        std::memset(&ent->v, 0, static_cast<size_t>(progs->entity_fields) * 4);
        // A slot that was free at the spawn (a temporary one, or above the
        // map's count) is in use again when its block holds fields.
        ent->free = 0;
        ED_ParseEdict(data, ent);
        // The count covers every loaded entity; slots it passes over that no
        // block names are free.
        for (; sv.num_edicts <= n; sv.num_edicts++) {
            edict_t* skipped = EDICT_NUM(sv.num_edicts);
            if (skipped == ent)
                continue;
            std::memset(&skipped->v, 0, static_cast<size_t>(progs->entity_fields) * 4);
            skipped->free = 1;
            skipped->freetime = 0;
        }
        if (mode != 0)
            ent->v.restored = 1.0f;
        // The parser can mark the entity free again. It must then leave the world links, where the
        // spawn may have put it.
        if (ent->free) {
            SV_UnlinkEdict(ent);
            continue;
        }
        SV_LinkEdict(ent, 0);
        // A model's index can differ between spawns, while its name stays the same, so the index
        // is looked up again by name. Entities with index 0 are left without a model.
        if (ent->v.modelindex != 0 && ent->v.model && PR_GetString(ent->v.model)[0]) {
            const int index = SV_ModelIndex(PR_GetString(ent->v.model));
            if (index != COM_FloatToInt(ent->v.modelindex)) {
                ent->v.modelindex = static_cast<float>(index);
                corrected = true;
            }
        }
    }
    // The nested load below opens the clients file and reuses savename, so this level's file is
    // finished with first.
    f.reset();

    if (mode == 2) {
        sv.time = time;
    } else if (mode == 0 || mode == 3) {
        sv.time = time;
        if (mode == 0)
            sv.paused = 1;
        // Server flags belong to the whole game, not to one level: the value in svs replaces the
        // one the saved globals may have brought back.
        PR_GlobalFloat(GlobalVar::serverflags) = static_cast<float>(svs.serverflags);
        // Players come from the clients file, not from the state they had when this level was last
        // saved. Without that file Reenter is skipped and the load still counts as done.
        if (LoadGamestate(nullptr, nullptr, 1) == 0)
            Reenter();
    }
    if (mode != 1 && corrected)
        CON_Printf(CON_DEVELOPER, "*** Auto-corrected model indexes!\n");
    return 0;
}

void Host_RemoveGIPFiles(const char* path)
{
    ForEachGip(path ? path : fs_userdir, [](const char* file) { unlink(file); });
}

// Builds its paths in savename and savedest, so both are overwritten. It stops at the first copy
// that fails and returns that error; files copied before it stay in the target.
int Host_CopyFiles(const char* source, const char* pattern, const char* target)
{
    for (const char* name = Sys_FindFirstFile(source, pattern); name; name = Sys_FindNextFile()) {
        const bool fits = std::snprintf(savename, sizeof(savename), "%s/%s", source, name) < 256 &&
                          std::snprintf(savedest, sizeof(savedest), "%s/%s", target, name) < 256;
        if (!fits) {
            // The search is closed before each early way out, the host error included, as nothing
            // after that call would close it.
            Sys_FindClose();
            Host_Error("%s: %d: string buffer overflow!", "Host_CopyFiles", __LINE__);
        }
        const int err = FS_CopyFile(savename, savedest);
        if (err) {
            CON_Printf(CON_NORMAL, "Error copying %s to %s\n", savename, savedest);
            Sys_FindClose();
            return err;
        }
    }
    Sys_FindClose();
    return 0;
}

// A path that does not begin with the user directory is ignored.
void Host_DeleteSave(const char* path)
{
    if (std::strncmp(path, fs_userdir, std::strlen(fs_userdir)))
        return;
    RemoveSlot(path);
}

void Host_Changelevel2_f()
{
    if (Cmd_Argc() < 2) {
        CON_Printf(CON_NORMAL, "changelevel2 <levelname> : continue game on a new level in the unit\n");
        return;
    }
    if (!sv.active || DemoPlayback()) {
        CON_Printf(CON_NORMAL, "Only the server may changelevel\n");
        return;
    }
    char level[64], spot[64];
    x_strlcpy(level, Cmd_Argv(1), sizeof(level));
    const bool has_spot = Cmd_Argc() > 2;
    if (has_spot)
        x_strlcpy(spot, Cmd_Argv(2), sizeof(spot));
    const char* startspot = has_spot ? spot : nullptr;

    // The order matters: the old level's parameters, clock and state must be stored before
    // LoadGamestate or SV_SpawnServer replaces that level.
    SV_SaveSpawnparms();
    old_time = sv.time;
    SaveGamestate(0);

    if (LoadGamestate(level, startspot, 0) == 0)
        return;
    // Reached when the level has no usable saved state. It starts fresh, and the players are then
    // laid over it from the clients file.
    SV_SpawnServer(level, startspot);
    if (!sv.active)
        return;
    if (LoadGamestate(nullptr, nullptr, 1) != 0)
        return;
    Reenter();
}

void Host_Restart_f()
{
    if (DemoPlayback() || !sv.active || cmd_source == src_client)
        return;
    char map[64], spot[64];
    // The spawn sets up sv again, so the names are copied out before they are passed to it.
    x_strlcpy(map, sv.name, sizeof(map));
    x_strlcpy(spot, sv.startspot, sizeof(spot));

    // With "restore" the level returns to its saved state and the players re-enter; if that fails,
    // it is spawned new with the saved clients. Without the word, it is a plain respawn.
    if (Cmd_Argc() == 2 && !strcasecmp(Cmd_Argv(1), "restore")) {
        if (LoadGamestate(map, spot, 3) == 0)
            return;
        SV_SpawnServer(map, spot);
        if (sv.active && LoadGamestate(nullptr, nullptr, 1) == 0)
            Reenter();
        return;
    }
    SV_SpawnServer(map, spot);
}

// The one argument of a save command when it is a valid save name; else
// prints why (the usage or the bad name) and gives NULL.
static const char* SaveNameArgument(const char* usage)
{
    if (Cmd_Argc() != 2) {
        CON_Printf(CON_NORMAL, "%s", usage);
        return nullptr;
    }
    const char* name = Cmd_Argv(1);
    if (!ValidSaveName(name)) {
        CON_Printf(CON_NORMAL, "Invalid save name.\n");
        return nullptr;
    }
    return name;
}

void Host_Savegame_f()
{
    const char* function = "Host_Savegame_f";
    if (cmd_source == src_client)
        return;
    if (!sv.active) {
        CON_Printf(CON_NORMAL, "Not playing a local game.\n");
        return;
    }
    if (sv_hooks.intermission && sv_hooks.intermission()) {
        CON_Printf(CON_NORMAL, "Can't save in intermission.\n");
        return;
    }
    const char* name = SaveNameArgument("save <savename> : save a game\n");
    if (!name)
        return;
    for (int i = 0; i < svs.maxclients; i++) {
        if (svs.clients[i].active && svs.clients[i].edict->v.health <= 0) {
            CON_Printf(CON_NORMAL, "Can't savegame with a dead player\n");
            return;
        }
    }

    char slot[256], work[256], old[256];
    if (std::snprintf(slot, sizeof(slot), "%s/%s", fs_userdir, name) >= 256 ||
        std::snprintf(work, sizeof(work), "%s/%s.new", fs_userdir, name) >= 256 ||
        std::snprintf(old, sizeof(old), "%s/%s.old", fs_userdir, name) >= 256) {
        CON_Printf(CON_NORMAL, "%s: save directory name too long\n", function);
        return;
    }
    // Written before anything is copied, so that the user directory holds the current level beside
    // the levels visited earlier.
    if (!WriteGamestate(false, "SaveGamestate")) {
        CON_Printf(CON_NORMAL, "%s: The game could not be saved properly!\n", function);
        return;
    }

    // The new slot is built beside the old one and replaces it only whole:
    // a failure leaves the old slot as it was.
    RemoveSlot(work);
    if (Sys_mkdir(work) != 0) {
        CON_Printf(CON_NORMAL, "Unable to create save directory\n");
        return;
    }
    char clients[256];
    PathFormat(clients, function, __LINE__, "%s/%s", fs_userdir, "clients.gip");
    // The players are already in the level file as entities. Removing the clients file keeps the
    // "*.gip" copy below from taking it into the slot.
    unlink(clients);
    CON_Printf(CON_NORMAL, "Saving game to %s...\n", slot);
    if (Host_CopyFiles(fs_userdir, "*.gip", work) != 0 || !WriteInfo(work, function)) {
        RemoveSlot(work);
        CON_Printf(CON_NORMAL, "%s: The game could not be saved properly!\n", function);
        return;
    }
    // A leftover backup would block the next step, because rename cannot replace a directory that
    // has files in it.
    RemoveSlot(old);
    const bool had_old = DirExists(slot);
    // For a slot "game1", the old directory moves to "game1.old" and then "game1.new" becomes
    // "game1". If the second move fails, the old one is moved back.
    if ((had_old && std::rename(slot, old) != 0) || std::rename(work, slot) != 0) {
        if (had_old && !DirExists(slot))
            std::rename(old, slot);
        RemoveSlot(work);
        CON_Printf(CON_NORMAL, "%s: The game could not be saved properly!\n", function);
        return;
    }
    if (had_old)
        RemoveSlot(old);
}

void Host_Loadgame_f()
{
    const char* function = "Host_Loadgame_f";
    if (cmd_source == src_client)
        return;
    const char* name = SaveNameArgument("load <savename> : load a game\n");
    if (!name)
        return;
    char slot[256];
    if (std::snprintf(slot, sizeof(slot), "%s/%s", fs_userdir, name) >= 256) {
        CON_Printf(CON_NORMAL, "%s: save directory name too long\n", function);
        return;
    }
    CON_Printf(CON_NORMAL, "Loading game from %s...\n", slot);
    // Checked before the running game is given up.
    SaveInfo info{};
    if (!ReadInfo(slot, info))
        return;

    if (sv_hooks.mapbegins)
        sv_hooks.mapbegins();
    Host_RemoveGIPFiles(nullptr);
    if (sv_hooks.gamekeys)
        sv_hooks.gamekeys();

    // The 0.1 lifts a value just below a whole number past it before the conversion: 1.99 becomes
    // 2.09.
    current_skill = COM_FloatToInt(info.skill + 0.1);
    Cvar_SetValue("skill", static_cast<float>(current_skill));
    // The game modes start from 0, so one that "info.dat" lacks ends up off instead of keeping the
    // running game's value. The player class is not reset here.
    for (const char* v : {"deathmatch", "coop", "teamplay", "randomclass"})
        SetVar(v, 0);
    if (info.maxclients > 0) {
        // A save made for 16 clients on a server limited to 8 runs with 8. A stored count of zero
        // or less leaves the present one unchanged.
        const int count = info.maxclients < svs.maxclientslimit ? info.maxclients : svs.maxclientslimit;
        DropClientsFrom(count);
        svs.maxclients = count;
    }
    const char* names[] = {"deathmatch", "coop", "teamplay", "randomclass", "_cl_playerclass"};
    for (int i = 0; i < 5; i++)
        if (info.vars[i] >= 0)
            SetVar(names[i], info.vars[i]);
    info_mask = static_cast<int32_t>(info.masks[0]);
    info_mask2 = static_cast<int32_t>(info.masks[1]);

    // Cleared again just before the copy, so that no level file written since the first clearing
    // mixes with those of the slot.
    Host_RemoveGIPFiles(nullptr);
    // The settings and the work files have already been changed, so a failed copy ends in a host
    // error instead of a return to the running game.
    if (Host_CopyFiles(slot, "*.gip", fs_userdir) != 0)
        Host_Error("%s: The game could not be loaded properly!", function);

    if (LoadGamestate(info.map, nullptr, 2) != 0)
        return;

    SV_SaveSpawnparms();
    // Entity 1 is the first client's. The class it was saved with overrides the one set from
    // "info.dat" above, so the variable, the progs and the client record agree.
    const float pclass = EDICT_NUM(1)->v.player_class;
    SetVar("_cl_playerclass", pclass);
    if (progs->crc == PROGHEADER_CRC)
        PR_GlobalFloat(GlobalVar::game_playerclass) = pclass;
    svs.clients[0].playerclass = pclass;
    sv.loadgame = 1;
    sv.paused = 1;

    // A dedicated server has no local player to connect.
    if (!isDedicated && sv_hooks.connectlocal)
        sv_hooks.connectlocal();
}

void Host_DeleteSave_f()
{
    if (cmd_source == src_client)
        return;
    const char* name = SaveNameArgument("deletesave <savename> : delete a saved game\n");
    if (!name)
        return;
    char slot[256];
    if (std::snprintf(slot, sizeof(slot), "%s/%s", fs_userdir, name) >= 256)
        return;
    Host_DeleteSave(slot);
}

// Registers the console commands; each handler checks for itself whether the server state and the
// source of the command allow it.
void Host_InitSaveCommands()
{
    Cmd_AddCommand("restart", Host_Restart_f);
    Cmd_AddCommand("changelevel2", Host_Changelevel2_f);
    Cmd_AddCommand("load", Host_Loadgame_f);
    Cmd_AddCommand("save", Host_Savegame_f);
    Cmd_AddCommand("deletesave", Host_DeleteSave_f);
}
