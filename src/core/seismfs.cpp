/*
 * Finds and reads game files through one ordered list of directories and pak archives, where the
 * first match wins. FS_Init builds the list by pushing entries at its head, so later directories
 * override earlier ones, and then marks the base; FS_Gamedir drops what lies above that mark and
 * pushes another game's directories. FS_OpenFile walks the list and hands out a handle bounded to
 * one file, which the loaders read whole into a chosen memory pool and end with a zero byte.
 * Lookups leave their results in globals such as fs_filesize, which hold only until the next
 * lookup.
 */
#include "core/seismfs.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include "core/cmd.h"
#include "core/common.h"
#include "core/crc.h"
#include "core/errors.h"
#include "core/host_state.h"
#include "core/print.h"
#include "core/strlcpy.h"
#include "core/sys.h"
#include "core/x_endian.h"
#include "core/zone.h"

// Each hook is tested before it is called, so unfilled ones are simply skipped.
fs_hooks_t fs_hooks;

// Points at the argument or host_parms string itself, not a copy, so that string must outlive it.
char* fs_basedir;
char fs_userdir[MAX_OSPATH];
char fs_gamedir[MAX_OSPATH];
char fs_gamedir_nopath[32];
searchpath_t* fs_searchpaths;
searchpath_t* fs_base_searchpaths;

int fs_filesize = -1;
// Directory entry that supplied the last file; NULL when it came from a pak or was not found.
searchpath_t* fs_filepath;
int file_from_pak;

int gameflags;

char* maplist[MAX_MAPLIST];
int map_count;

// A macro rather than a function, so that __func__ and __LINE__ name the place that overflowed.
#define FS_OVERFLOW() Sys_Error("%s: %d: string buffer overflow!", __func__, __LINE__)

// ---------------------------------------------------------------------------
// Bounded read handles

fsfile_t::fsfile_t(fsfile_t&& other) noexcept
    : handle(other.handle), start(other.start), length(other.length)
{
    // The source gives up the FILE, so that it has one owner and is closed once.
    other.handle = nullptr;
    other.length = -1;
}

fsfile_t& fsfile_t::operator=(fsfile_t&& other) noexcept
{
    // Without this test, self-assignment would close the very handle it is about to keep.
    if (this != &other) {
        Close();
        handle = other.handle;
        start = other.start;
        length = other.length;
        other.handle = nullptr;
        other.length = -1;
    }
    return *this;
}

int fsfile_t::Tell() const
{
    if (!handle)
        return 0;
    // The stream position counts from the start of the host file, so a member starting at 1000
    // with the stream at 1040 is at 40. A failed ftell also ends up below zero and is reported as
    // 0.
    long pos = ftell(handle) - start;
    if (pos < 0)
        return 0;
    // Clamping to length keeps Remaining from going negative if the stream was moved past the
    // member's end.
    return pos > length ? length : static_cast<int>(pos);
}

int fsfile_t::Remaining() const
{
    return handle ? length - Tell() : 0;
}

size_t fsfile_t::Read(void* buf, size_t n)
{
    // A closed handle has nothing remaining, so n becomes 0 and fread is not reached with a null
    // stream.
    size_t left = static_cast<size_t>(Remaining());
    if (n > left)
        n = left;
    if (n == 0)
        return 0;
    return fread(buf, 1, n, handle);
}

char* fsfile_t::Gets(char* buf, int size)
{
    int left = Remaining();
    if (size <= 0 || left <= 0)
        return nullptr;
    // fgets reads at most size - 1 bytes: keep that within the file.
    int limit = left < size - 1 ? left + 1 : size;
    // With 3 bytes left and a 100-byte buffer the limit is 4, so fgets takes at most those 3 and
    // cannot run into the next pak member.
    return fgets(buf, limit, handle);
}

bool fsfile_t::Rewind()
{
    if (!handle)
        return false;
    clearerr(handle);
    return fseek(handle, start, SEEK_SET) == 0;
}

// Ownership passes to the caller, and the bounds are lost: for a pak member the bare stream reads
// on into whatever follows it.
FILE* fsfile_t::Release()
{
    FILE* f = handle;
    handle = nullptr;
    length = -1;
    return f;
}

void fsfile_t::Close()
{
    if (handle)
        fclose(handle);
    handle = nullptr;
    length = -1;
}

// ---------------------------------------------------------------------------
// Host file helpers

// Opens a regular file for reading. FIFOs, devices and directories are
// refused without blocking on them.
static FILE* FS_OpenRegular(const char* path, long* size)
{
    // O_NONBLOCK keeps open from waiting for a writer on a FIFO. The type is then checked on the
    // descriptor, so the file tested is the one that was opened.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    // Non-blocking mode was wanted for the open alone; stdio gets an ordinary blocking descriptor.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* f = fdopen(fd, "rb");
    if (!f) {
        close(fd);
        return nullptr;
    }
    if (size)
        *size = st.st_size;
    return f;
}

// Opens (creating or truncating) a regular file for writing; anything else
// that already holds the name is refused.
static FILE* FS_CreateRegular(const char* path)
{
    // O_TRUNC is left out on purpose: the contents are cut only after fstat has shown a regular
    // file.
    int fd = open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ftruncate(fd, 0) != 0) {
        close(fd);
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* f = fdopen(fd, "wb");
    if (!f)
        close(fd);
    return f;
}

// Lets a lookup treat an unreadable file as absent and go on to the next entry, instead of failing
// when it is opened.
static bool FS_IsReadableRegular(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, R_OK) == 0;
}

// 0 also when the directory is already there.
static int FS_MakeDir(const char* path)
{
    if (mkdir(path, 0777) == 0 || errno == EEXIST)
        return 0;
    // The fallback to 1 keeps a failure from being returned as 0, which callers take as success.
    return errno ? errno : 1;
}

// A relative path from outside must stay below the directory it is joined
// to: no leading '/', no ".." component.
static bool FS_PathStaysInside(const char* path)
{
    if (!path || path[0] == '/')
        return false;
    const char* p = path;
    for (;;) {
        const char* slash = strchr(p, '/');
        size_t n = slash ? static_cast<size_t>(slash - p) : strlen(p);
        // Only a whole component counts: "a/../b" is refused, while "a..b/c" passes.
        if (n == 2 && p[0] == '.' && p[1] == '.')
            return false;
        if (!slash)
            return true;
        p = slash + 1;
    }
}

// ---------------------------------------------------------------------------
// Pak archives

static uint8_t pak_dirbuf[MAX_FILES_IN_PACK * PAK_DIRENTRY_SIZE];

// Reads and checks a pak's directory. NULL when the file is missing or not an
// acceptable archive; every refusal but a missing file says why. Members
// must lie inside the file, so no later read of one can run past its end.
static pack_t* FS_LoadPackFile(const char* packfile)
{
    long filesize = 0;
    FILE* f = FS_OpenRegular(packfile, &filesize);
    if (!f)
        return nullptr;
    fsfile_t guard;  // closes the file on every refusal
    guard.handle = f;

    uint8_t header[PAK_HEADER_SIZE];
    if (fread(header, 1, sizeof(header), f) != sizeof(header)) {
        CON_Printf(CON_TERMLOG, "WARNING: %s is too short to be a packfile, ignored\n", packfile);
        return nullptr;
    }
    if (memcmp(header, "PACK", 4) != 0) {
        CON_Printf(CON_TERMLOG, "WARNING: %s is not a packfile, ignored\n", packfile);
        return nullptr;
    }
    int dirofs = LE_Long(header + 4);
    int dirlen = LE_Long(header + 8);
    // Negative values stop the program, whereas the other refusals here just skip the archive.
    if (dirlen < 0 || dirofs < 0)
        Sys_Error("Invalid packfile %s (dirlen: %i, dirofs: %i)", packfile, dirlen, dirofs);

    // Integer division ignores a partial entry at the end; dirbytes below is worked out again from
    // the whole entries.
    int numfiles = dirlen / PAK_DIRENTRY_SIZE;
    if (numfiles == 0) {
        CON_Printf(CON_TERMLOG, "WARNING: %s has no files, ignored\n", packfile);
        return nullptr;
    }
    if (numfiles > MAX_FILES_IN_PACK) {
        CON_Printf(CON_TERMLOG, "WARNING: %s has %i files (max. allowed is %i), ignored\n",
                   packfile, numfiles, MAX_FILES_IN_PACK);
        return nullptr;
    }
    size_t dirbytes = static_cast<size_t>(numfiles) * PAK_DIRENTRY_SIZE;
    if (!LE_InRange(static_cast<size_t>(filesize), dirofs, static_cast<int64_t>(dirbytes))) {
        CON_Printf(CON_TERMLOG,
                   "WARNING: %s directory (%i bytes at %i) lies past the end of the file (%li bytes), ignored\n",
                   packfile, static_cast<int>(dirbytes), dirofs, filesize);
        return nullptr;
    }
    if (fseek(f, dirofs, SEEK_SET) != 0 || fread(pak_dirbuf, 1, dirbytes, f) != dirbytes) {
        CON_Printf(CON_TERMLOG, "WARNING: %s directory could not be read, ignored\n", packfile);
        return nullptr;
    }

    // All entries are checked before anything is allocated, so a refusal in this loop leaves no
    // zone blocks to free.
    for (int i = 0; i < numfiles; i++) {
        const uint8_t* e = pak_dirbuf + i * PAK_DIRENTRY_SIZE;
        // The name needs a zero byte within its field, since the messages and the copy below read
        // it as a C string.
        if (!memchr(e, 0, PAK_NAME_SIZE)) {
            CON_Printf(CON_TERMLOG, "WARNING: %s member %i has an unterminated name, ignored\n",
                       packfile, i);
            return nullptr;
        }
        int filepos = LE_Long(e + PAK_NAME_SIZE);
        int filelen = LE_Long(e + PAK_NAME_SIZE + 4);
        if (!LE_InRange(static_cast<size_t>(filesize), filepos, filelen)) {
            CON_Printf(CON_TERMLOG,
                       "WARNING: %s member %s (%i bytes at %i) lies outside the file (%li bytes), ignored\n",
                       packfile, reinterpret_cast<const char*>(e), filelen, filepos, filesize);
            return nullptr;
        }
    }

    unsigned short crc;
    CRC_Init(&crc);
    CRC_ProcessBlock(pak_dirbuf, &crc, dirbytes);
    // The mission pack is recognised by its directory's entry count and checksum. FS_Init looks at
    // this flag after adding the directory, to decide whether to keep it.
    if (numfiles == MISSIONPACK_NUMFILES && crc == MISSIONPACK_CRC)
        gameflags |= GAMEFLAG_MISSIONPACK;

    auto* files = static_cast<packfile_t*>(Z_Malloc(numfiles * static_cast<int>(sizeof(packfile_t)), 1));
    for (int i = 0; i < numfiles; i++) {
        const uint8_t* e = pak_dirbuf + i * PAK_DIRENTRY_SIZE;
        if (x_strlcpy(files[i].name, reinterpret_cast<const char*>(e), sizeof(files[i].name)) >=
            sizeof(files[i].name))
            FS_OVERFLOW();
        files[i].filepos = LE_Long(e + PAK_NAME_SIZE);
        files[i].filelen = LE_Long(e + PAK_NAME_SIZE + 4);
    }

    auto* pack = static_cast<pack_t*>(Z_Malloc(sizeof(pack_t), 1));
    if (x_strlcpy(pack->filename, packfile, sizeof(pack->filename)) >= sizeof(pack->filename))
        FS_OVERFLOW();
    // Release empties the guard, so the stream stays open and now belongs to the pack until
    // FS_FreePack.
    pack->handle = guard.Release();
    pack->numfiles = numfiles;
    pack->files = files;
    CON_Printf(CON_TERMLOG, "Added packfile %s (%i files)\n", packfile, numfiles);
    return pack;
}

// Frees the archive but not the search path node that points to it; that is left to the caller,
// because nodes may live on the hunk or in the zone.
static void FS_FreePack(pack_t* pack)
{
    if (pack->handle)
        fclose(pack->handle);
    Z_Free(pack->files);
    Z_Free(pack);
}

// Nodes added by FS_Init's base setup come from the hunk and are dropped by its mark. Those added
// by FS_Gamedir come from the zone, so they can be freed one at a time.
static searchpath_t* FS_NewSearchPath(bool zone)
{
    if (zone)
        return static_cast<searchpath_t*>(Z_Malloc(sizeof(searchpath_t), 1));
    return static_cast<searchpath_t*>(Hunk_AllocName(sizeof(searchpath_t), "searchpath"));
}

// Pushes the directory's archives 0..9, then the directory itself, so loose
// files are found before any archive and pak9 before pak0.
static void FS_AddDirectory(const char* dir, bool zone)
{
    for (int i = 0; i < MAX_PACKS_PER_DIR; i++) {
        char pakfile[MAX_OSPATH];
        if (x_snprintf(pakfile, sizeof(pakfile), "%s/pak%i.pak", dir, i) >= static_cast<int>(sizeof(pakfile)))
            FS_OVERFLOW();
        pack_t* pak = FS_LoadPackFile(pakfile);
        // A missing or refused archive does not end the scan, so the numbering may have gaps.
        if (!pak)
            continue;
        searchpath_t* search = FS_NewSearchPath(zone);
        search->pack = pak;
        search->next = fs_searchpaths;
        fs_searchpaths = search;
    }
    // The pack member is not set for a directory, so this counts on the allocators returning
    // zeroed memory; a null pack is how the walkers recognise a directory.
    searchpath_t* search = FS_NewSearchPath(zone);
    if (x_strlcpy(search->filename, dir, sizeof(search->filename)) >= sizeof(search->filename))
        FS_OVERFLOW();
    search->next = fs_searchpaths;
    fs_searchpaths = search;
}

static void FS_AddGameDirectory(bool zone)
{
    FS_AddDirectory(fs_gamedir, zone);
    // The user directory is pushed last, so its files hide those of the game directory. When both
    // are the same path, it is added once.
    if (strcmp(fs_userdir, fs_gamedir) != 0)
        FS_AddDirectory(fs_userdir, zone);
}

static void FS_SetDir(char* out, const char* base, const char* name)
{
    if (x_snprintf(out, MAX_OSPATH, "%s/%s", base, name) >= MAX_OSPATH)
        FS_OVERFLOW();
}

static void FS_MakeUserDir()
{
    // This makes just the last component, so the parent directory has to exist already.
    if (FS_MakeDir(fs_userdir) != 0)
        Sys_Error("Unable to create directory %s", fs_userdir);
}

static void FS_SetNoPath()
{
    const char* slash = strrchr(fs_gamedir, '/');
    if (x_strlcpy(fs_gamedir_nopath, slash ? slash + 1 : fs_gamedir, sizeof(fs_gamedir_nopath)) >=
        sizeof(fs_gamedir_nopath))
        FS_OVERFLOW();
}

void FS_Init()
{
    Cmd_AddCommand("path", FS_Path_f);
    Cmd_AddCommand("maplist", FS_Maplist_f);

    fs_searchpaths = nullptr;
    fs_base_searchpaths = nullptr;

    int i = COM_CheckParm("-basedir");
    // The second test makes sure an argument follows the option before argv[i + 1] is used.
    if (i && i < host_parms->argc - 1) {
        fs_basedir = host_parms->argv[i + 1];
        CON_Printf(CON_TERMLOG, "%s: basedir changed to: %s\n", "FS_Init", fs_basedir);
    } else {
        fs_basedir = host_parms->basedir;
    }

    FS_SetDir(fs_userdir, host_parms->userdir, "rira1");
    FS_MakeUserDir();
    FS_SetDir(fs_gamedir, fs_basedir, "rira1");
    FS_SetNoPath();
    FS_AddGameDirectory(false);

    if (!COM_CheckParm("-noriftways")) {
        // Without a protocol hook the value is 19, so the mission pack is tried.
        const int protocol = fs_hooks.protocol ? fs_hooks.protocol() : 19;
        if (protocol == 18) {
            CON_Printf(CON_TERMLOG, "Old protocol requested: disabling mission pack support request.\n");
        } else {
            // The mark and the old head together allow the attempt to be undone: the head tells
            // which entries to unlink, the mark which hunk memory to give back.
            int mark = Hunk_LowMark();
            searchpath_t* head = fs_searchpaths;
            FS_SetDir(fs_userdir, host_parms->userdir, "riftways");
            FS_MakeUserDir();
            FS_SetDir(fs_gamedir, fs_basedir, "riftways");
            x_strlcpy(fs_gamedir_nopath, "riftways", sizeof(fs_gamedir_nopath));
            FS_AddGameDirectory(false);

            if (!(gameflags & GAMEFLAG_MISSIONPACK)) {
                CON_Printf(CON_TERMLOG, "Missing or invalid mission pack installation\n");
                // The entries have to be walked before the hunk is released, because the nodes
                // themselves lie above the mark. The packs are in the zone and need freeing
                // separately.
                while (fs_searchpaths != head) {
                    searchpath_t* s = fs_searchpaths;
                    fs_searchpaths = s->next;
                    if (s->pack) {
                        CON_Printf(CON_TERMLOG, "Removed packfile %s\n", s->pack->filename);
                        FS_FreePack(s->pack);
                    } else {
                        CON_Printf(CON_TERMLOG, "Removed path %s\n", s->filename);
                    }
                }
                Hunk_FreeToLowMark(mark);
                // Puts back the directory names that were changed for the attempt, so that writes
                // go to the base game's user directory again.
                FS_SetDir(fs_gamedir, fs_basedir, "rira1");
                FS_SetDir(fs_userdir, host_parms->userdir, "rira1");
                FS_SetNoPath();
            }
        }
    }

    // Set before "-game" is handled, so that whatever FS_Gamedir pushes lies above the mark and
    // can be removed later.
    fs_base_searchpaths = fs_searchpaths;

    i = COM_CheckParm("-game");
    if (i && i < host_parms->argc - 1)
        FS_Gamedir(host_parms->argv[i + 1]);
}

void FS_Gamedir(const char* dir)
{
    // The name is joined to both the base and the user directory, so it must be a single component
    // that cannot lead elsewhere.
    if (strstr(dir, "..") || strchr(dir, '/') || strchr(dir, '\\') || strchr(dir, ':')) {
        CON_Printf(CON_TERMLOG, "Gamedir should be a single directory name, not a path\n");
        return;
    }
    // Naming the current game again, in any letter case, changes nothing and keeps the cache.
    if (!strcasecmp(fs_gamedir_nopath, dir))
        return;
    if (x_strlcpy(fs_gamedir_nopath, dir, sizeof(fs_gamedir_nopath)) >= sizeof(fs_gamedir_nopath))
        FS_OVERFLOW();

    // Entries above the base mark were allocated in the zone, so each node is freed here along
    // with its pack.
    while (fs_searchpaths != fs_base_searchpaths) {
        searchpath_t* s = fs_searchpaths;
        fs_searchpaths = s->next;
        if (s->pack)
            FS_FreePack(s->pack);
        Z_Free(s);
    }
    // Cached data is tied to the old path; the same name may now resolve to a different file.
    Cache_Flush();

    if (!strcasecmp(dir, "vn")) {
        CON_Printf(CON_TERMLOG, "WARNING: Gamedir not set to vn :\nIt is reserved for Vardonet.\n");
        return;
    }
    // For these names the stripped list is already the result, so no directory is pushed.
    if (!strcasecmp(dir, "riftways") || !strcasecmp(dir, "rira1"))
        return;

    FS_SetDir(fs_gamedir, fs_basedir, dir);
    // The game directory goes in first and the user directory after it, so that user files are
    // found first, as in the base setup.
    FS_AddDirectory(fs_gamedir, true);
    FS_SetDir(fs_userdir, host_parms->userdir, dir);
    FS_MakeUserDir();
    if (strcmp(fs_userdir, fs_gamedir) != 0)
        FS_AddDirectory(fs_userdir, true);
}

// ---------------------------------------------------------------------------
// Lookup

static int FS_NotFound(const char* path)
{
    CON_Printf(CON_TERMLOG | CON_DEVELOPER, "%s: can't find %s\n", "FS_OpenFile", path);
    fs_filepath = nullptr;
    fs_filesize = -1;
    return -1;
}

// Returns the length, or -1 with file closed when nothing matches. A hit also sets fs_filesize,
// fs_filepath and file_from_pak, so callers that need them should read them before the next
// lookup.
int FS_OpenFile(const char* path, fsfile_t& file)
{
    // Closing first means that a failed lookup cannot leave the caller holding the previous file.
    file.Close();
    file_from_pak = 0;
    if (!path || !*path || !FS_PathStaysInside(path))
        return FS_NotFound(path ? path : "");

    for (searchpath_t* s = fs_searchpaths; s; s = s->next) {
        if (s->pack) {
            pack_t* pak = s->pack;
            for (int i = 0; i < pak->numfiles; i++) {
                // Member names are compared exactly, letter case included, and the first match in
                // the directory is used.
                if (strcmp(pak->files[i].name, path) != 0)
                    continue;
                // Each open gets its own stream instead of sharing pak->handle, so several members
                // can be read at once without moving each other's position.
                FILE* f = FS_OpenRegular(pak->filename, nullptr);
                if (!f)
                    Sys_Error("Couldn't reopen %s", pak->filename);
                file.handle = f;
                file.start = pak->files[i].filepos;
                file.length = pak->files[i].filelen;
                if (fseek(f, file.start, SEEK_SET) != 0) {
                    file.Close();
                    Sys_Error("Couldn't reopen %s", pak->filename);
                }
                file_from_pak = 1;
                fs_filepath = nullptr;
                fs_filesize = file.length;
                return file.length;
            }
        } else {
            char netpath[MAX_OSPATH];
            // A path cut to fit would name another file.
            if (x_snprintf(netpath, sizeof(netpath), "%s/%s", s->filename, path) >=
                static_cast<int>(sizeof(netpath)))
                continue;
            if (!FS_IsReadableRegular(netpath))
                continue;
            long size = 0;
            FILE* f = FS_OpenRegular(netpath, &size);
            // The file was readable a moment ago, so failing to open it now is fatal rather than a
            // reason to search on.
            if (!f)
                Sys_Error("Couldn't reopen %s", netpath);
            // Lengths are ints and the loaders allocate one byte more, so a size of INT_MAX or
            // above could not be represented; the search goes on to the next entry.
            if (size >= INT_MAX) {
                fclose(f);
                continue;
            }
            file.handle = f;
            file.start = 0;
            file.length = static_cast<int>(size);
            fs_filepath = s;
            fs_filesize = file.length;
            return file.length;
        }
    }
    return FS_NotFound(path);
}

// The caller owns the returned stream, which is NULL on failure. A pak member is positioned at its
// start, but the caller must stop after the returned number of bytes.
int FS_OpenFile(const char* path, FILE** handle)
{
    fsfile_t file;
    int len = FS_OpenFile(path, file);
    *handle = file.Release();
    return len;
}

// ---------------------------------------------------------------------------
// Whole-file loaders

enum class LoadPool { hunk, zone, temp, cache, stack, buf, heap };

// One request to FS_LoadFile. zone_id matters only for the zone pool, cu only for the cache, and
// buffer with bufsize only for stack and buf.
struct loadreq_t {
    LoadPool pool;
    int zone_id = 1;
    cacheuser_t* cu = nullptr;
    void* buffer = nullptr;
    int bufsize = 0;
};

// Gives back a block whose file could not be read whole.
static void FS_DropBlock(const loadreq_t& req, uint8_t* buf, int hunkmark, bool temp)
{
    switch (req.pool) {
    case LoadPool::hunk:
        Hunk_FreeToLowMark(hunkmark);
        break;
    case LoadPool::zone:
        Z_Free(buf);
        break;
    case LoadPool::cache:
        Cache_Free(req.cu);
        break;
    case LoadPool::heap:
        free(buf);
        break;
    case LoadPool::temp:
    case LoadPool::stack:
    case LoadPool::buf:
        // A caller's own buffer matches neither branch and is left alone; just a temporary or hunk
        // block taken in its place is given back.
        if (temp)
            Hunk_HighMark();  // drops the temporary block
        else if (req.pool == LoadPool::buf && buf != req.buffer)
            Hunk_FreeToLowMark(hunkmark);
        break;
    }
}

// Shared by all the loaders: opens the file, takes a block from the requested pool, reads the
// whole file into it and adds a zero byte. Returns NULL for a missing file or a short read;
// running out of memory is fatal.
static uint8_t* FS_LoadFile(const char* path, const loadreq_t& req)
{
    fsfile_t file;
    int len = FS_OpenFile(path, file);
    if (len < 0)
        return nullptr;

    // A path that was found fits MAX_OSPATH, and so does its base name.
    char base[MAX_OSPATH];
    COM_FileBase(path, base);

    int size = len + 1;
    // Taken before any allocation, so FS_DropBlock can return the hunk to this point.
    int hunkmark = Hunk_LowMark();
    bool temp = false;
    uint8_t* buf = nullptr;
    switch (req.pool) {
    case LoadPool::hunk:
        buf = static_cast<uint8_t*>(Hunk_AllocName(size, base));
        break;
    case LoadPool::zone:
        buf = static_cast<uint8_t*>(Z_Malloc(size, req.zone_id));
        break;
    case LoadPool::temp:
        buf = static_cast<uint8_t*>(Hunk_TempAlloc(size));
        temp = true;
        break;
    case LoadPool::cache:
        buf = static_cast<uint8_t*>(Cache_Alloc(req.cu, size, base));
        break;
    case LoadPool::stack:
        // The strict comparison keeps a byte for the terminator: a 99-byte file fits a 100-byte
        // buffer, while a 100-byte file goes to temporary memory.
        if (req.buffer && len < req.bufsize) {
            buf = static_cast<uint8_t*>(req.buffer);
        } else {
            buf = static_cast<uint8_t*>(Hunk_TempAlloc(size));
            temp = true;
        }
        break;
    case LoadPool::buf:
        if (req.buffer && len <= req.bufsize) {
            buf = static_cast<uint8_t*>(req.buffer);
        } else {
            if (req.buffer)
                CON_Printf(CON_TERMLOG, "%s: insufficient buffer for %s not used.\n", "FS_LoadBufFile", path);
            buf = static_cast<uint8_t*>(Hunk_AllocName(size, path));
        }
        break;
    case LoadPool::heap:
        buf = static_cast<uint8_t*>(malloc(size));
        break;
    }
    if (!buf)
        Sys_Error("%s: not enough space for %s", "FS_LoadFile", path);

    // The terminator lets callers parse text files as C strings; it is not counted in fs_filesize.
    buf[len] = 0;
    if (fs_hooks.begindisc)
        fs_hooks.begindisc();
    size_t got = file.Read(buf, len);
    // The stream's error flag has to be read before Close, which clears the handle.
    bool failed = got != static_cast<size_t>(len) || ferror(file.handle);
    file.Close();
    if (fs_hooks.enddisc)
        fs_hooks.enddisc();

    if (failed) {
        CON_Printf(CON_NORMAL, "%s: short read of %s (%i of %i bytes)\n", "FS_LoadFile", path,
                   static_cast<int>(got), len);
        FS_DropBlock(req, buf, hunkmark, temp);
        // FS_OpenFile had stored the full length, which would be misleading after a failed load.
        fs_filesize = -1;
        return nullptr;
    }
    return buf;
}

unsigned char* FS_LoadHunkFile(const char* path)
{
    return FS_LoadFile(path, {LoadPool::hunk});
}

unsigned char* FS_LoadZoneFile(const char* path, int zone_id)
{
    loadreq_t req{LoadPool::zone};
    req.zone_id = zone_id;
    return FS_LoadFile(path, req);
}

unsigned char* FS_LoadTempFile(const char* path)
{
    return FS_LoadFile(path, {LoadPool::temp});
}

// The block is reached through cu, so no pointer is returned. If the file is missing, the function
// ends before cu is passed to the cache.
void FS_LoadCacheFile(const char* path, cacheuser_t* cu)
{
    loadreq_t req{LoadPool::cache};
    req.cu = cu;
    FS_LoadFile(path, req);
}

// The result may or may not be buffer itself, so callers must use the returned pointer.
unsigned char* FS_LoadStackFile(const char* path, void* buffer, int bufsize)
{
    loadreq_t req{LoadPool::stack};
    req.buffer = buffer;
    req.bufsize = bufsize;
    return FS_LoadFile(path, req);
}

// bufsize carries the capacity in and the file's length out, or 0 on failure. Data that does not
// go into buffer is placed on the hunk, so use the returned pointer.
unsigned char* FS_LoadBufFile(const char* path, void* buffer, int* bufsize)
{
    loadreq_t req{LoadPool::buf};
    req.buffer = buffer;
    req.bufsize = *bufsize;
    uint8_t* data = FS_LoadFile(path, req);
    *bufsize = data ? fs_filesize : 0;
    return data;
}

// The block comes from malloc, so the caller releases it with free.
unsigned char* FS_LoadMallocFile(const char* path)
{
    return FS_LoadFile(path, {LoadPool::heap});
}

// ---------------------------------------------------------------------------
// Writing and copying

int FS_WriteFile(const char* path, const void* data, int len)
{
    if (!path)
        path = "";
    // Stricter than the lookup's check: two dots anywhere in the path are refused, even inside a
    // name such as "a..b".
    if (strstr(path, "..")) {
        CON_Printf(CON_NORMAL, "Relative pathnames are not allowed.\n");
        return 1;
    }
    if (path[0] == '/') {
        CON_Printf(CON_NORMAL, "Absolute pathnames are not allowed.\n");
        return 1;
    }
    char name[MAX_OSPATH];
    if (x_snprintf(name, sizeof(name), "%s/%s", fs_userdir, path) >= static_cast<int>(sizeof(name)))
        Host_Error("%s: %d: string buffer overflow!", "FS_WriteFile", __LINE__);

    FILE* f = FS_CreateRegular(name);
    if (!f) {
        CON_Printf(CON_NORMAL, "Error opening %s\n", path);
        return 1;
    }
    CON_Printf(CON_TERMLOG, "%s: %s\n", "FS_WriteFile", name);
    // A negative length counts as zero, which still creates the file or empties an existing one.
    size_t n = len > 0 ? static_cast<size_t>(len) : 0;
    bool ok = n == 0 || fwrite(data, 1, n, f) == n;
    // fclose comes first in the expression so that it runs even after a failed write. It can also
    // report errors of its own, as buffered data may not reach the disk until then.
    ok = (fclose(f) == 0) && ok;
    if (!ok) {
        CON_Printf(CON_NORMAL, "Error in writing %s\n", path);
        return 1;
    }
    return 0;
}

// Makes the directories leading to path, but not its last component: with user directory "/u",
// "/u/a/b/c.dat" creates "/u/a" and "/u/a/b". Returns 0 on success.
int FS_CreatePath(const char* path)
{
    if (!path || !*path) {
        CON_Printf(CON_NORMAL, "%s: no path!\n", "FS_CreatePath");
        return 1;
    }
    if (strstr(path, "..")) {
        CON_Printf(CON_NORMAL, "Relative pathnames are not allowed.\n");
        return 1;
    }
    const char* user = host_parms->userdir;
    size_t ulen = strlen(user);
    if (strncmp(path, user, ulen) != 0)
        Sys_Error("Attempted to create a directory out of user's path");
    if (path[ulen] == 0) {
        CON_Printf(CON_NORMAL, "%s: bad path\n", "FS_CreatePath");
        return 1;
    }
    // The prefix must end at a component boundary; otherwise "/u2/x" would pass as lying below
    // "/u".
    if (path[ulen] != '/')
        Sys_Error("Attempted to create a directory out of user's path");

    char dir[MAX_OSPATH];
    if (x_strlcpy(dir, path, sizeof(dir)) >= sizeof(dir))
        FS_OVERFLOW();
    // Each slash is replaced by a terminator for the mkdir and then restored, so dir grows by one
    // component at a time. The user directory itself is not created here.
    for (char* p = dir + ulen + 1; *p; p++) {
        if (*p != '/')
            continue;
        *p = 0;
        int err = FS_MakeDir(dir);
        *p = '/';
        if (err)
            return err;
    }
    return 0;
}

// Copies count bytes (all of src when count < 0) in chunks; nonzero when a
// read or write fails or the source ends early.
static int FS_CopyStream(FILE* src, FILE* dst, long long count)
{
    // Static to keep it off the stack, so two copies must not run at the same time. A count of
    // 40000 goes through as 16384, 16384 and 7232 bytes.
    static uint8_t chunk[16384];
    while (count > 0) {
        size_t want = count > static_cast<long long>(sizeof(chunk)) ? sizeof(chunk) : static_cast<size_t>(count);
        size_t got = fread(chunk, 1, want, src);
        if (ferror(src) || got != want)
            return 1;
        if (fwrite(chunk, 1, got, dst) != got || ferror(dst))
            return 1;
        count -= static_cast<long long>(got);
    }
    return 0;
}

// Copies from src's current position. FS_CreatePath limits dst to places below the user directory:
// a path outside it is fatal, not an error return.
static int FS_CopyTo(const char* func, FILE* src, long long count, const char* dst)
{
    if (FS_CreatePath(dst) != 0) {
        CON_Printf(CON_NORMAL, "%s: unable to create directory\n", func);
        return 1;
    }
    FILE* out = FS_CreateRegular(dst);
    if (!out) {
        CON_Printf(CON_NORMAL, "%s: unable to create %s\n", func, dst);
        return 1;
    }
    int err = FS_CopyStream(src, out, count);
    // A failed close may mean lost buffered data, so it turns the copy into a failure.
    if (fclose(out) != 0)
        err = 1;
    return err;
}

int FS_CopyFile(const char* src, const char* dst)
{
    if (!src || !dst) {
        CON_Printf(CON_NORMAL, "%s: null input\n", "FS_CopyFile");
        return 1;
    }
    struct stat st;
    if (stat(src, &st) != 0) {
        CON_Printf(CON_NORMAL, "%s: unable to stat %s\n", "FS_CopyFile", src);
        return 1;
    }
    FILE* in = FS_OpenRegular(src, nullptr);
    if (!in) {
        CON_Printf(CON_NORMAL, "%s: unable to open %s\n", "FS_CopyFile", src);
        return 1;
    }
    fsfile_t guard;
    guard.handle = in;
    int err = FS_CopyTo("FS_CopyFile", in, st.st_size, dst);
    guard.Close();
    if (err)
        return err;
    // The copy keeps the source's modification time. The result of utime is ignored, so a failure
    // there does not fail the copy.
    struct utimbuf times;
    times.actime = time(nullptr);
    times.modtime = st.st_mtime;
    utime(dst, &times);
    return 0;
}

// The stream stays open and belongs to the caller; it is left just after the copied bytes.
int FS_CopyFromFile(FILE* handle, const char* dst, int count)
{
    if (!handle || !dst) {
        CON_Printf(CON_NORMAL, "%s: null input\n", "FS_CopyFromFile");
        return 1;
    }
    return FS_CopyTo("FS_CopyFromFile", handle, count, dst);
}

int FS_CopyFromFile(fsfile_t& file, const char* dst, int count)
{
    if (!file.IsOpen() || !dst) {
        CON_Printf(CON_NORMAL, "%s: null input\n", "FS_CopyFromFile");
        return 1;
    }
    // Checking against the member's end keeps the copy from running into the next member of the
    // pak.
    if (count < 0 || count > file.Remaining()) {
        CON_Printf(CON_NORMAL, "%s: %i bytes asked, %i left in the file\n", "FS_CopyFromFile", count,
                   file.Remaining());
        return 1;
    }
    return FS_CopyTo("FS_CopyFromFile", file.handle, count, dst);
}

// Returns 0 when found and -1 otherwise. It looks just for loose files in the current user and
// game directories, so a file inside a pak or in another search directory is not reported.
int FS_FileInGamedir(const char* path)
{
    if (!path || !*path || !FS_PathStaysInside(path))
        return -1;
    char name[MAX_OSPATH];
    for (const char* dir : {static_cast<const char*>(fs_userdir), static_cast<const char*>(fs_gamedir)}) {
        if (x_snprintf(name, sizeof(name), "%s/%s", dir, path) < static_cast<int>(sizeof(name)) &&
            FS_IsReadableRegular(name))
            return 0;
    }
    return -1;
}

// ---------------------------------------------------------------------------
// Console commands

void FS_Path_f()
{
    CON_Printf(CON_NORMAL, "Current search path:\n");
    for (searchpath_t* s = fs_searchpaths; s; s = s->next) {
        // The rule separates the current game's entries, listed above it, from the base entries.
        if (s == fs_base_searchpaths)
            CON_Printf(CON_NORMAL, "----------\n");
        if (s->pack)
            CON_Printf(CON_NORMAL, "%s (%i files)\n", s->pack->filename, s->pack->numfiles);
        else
            CON_Printf(CON_NORMAL, "%s\n", s->filename);
    }
}

// Takes one candidate file name (below "maps/") into the list; false once
// the list is full.
static bool FS_MaplistAdd(const char* name, const char* prefix)
{
    if (map_count >= MAX_MAPLIST) {
        CON_Printf(CON_NORMAL, "WARNING: reached maximum number of maps to list\n");
        return false;
    }
    // A name that does not match is skipped with true, since the scan should go on; false is kept
    // for a full list.
    if (prefix && strncasecmp(name, prefix, strlen(prefix)) != 0)
        return true;
    char map[64];
    x_strlcpy(map, name, sizeof(map));
    size_t len = strlen(map);
    if (len <= 4)
        return true;
    map[len - 4] = 0;
    // The same map may exist in several directories and archives; it is listed once, ignoring
    // letter case.
    for (int i = 0; i < map_count; i++)
        if (!strcasecmp(maplist[i], map))
            return true;
    // For "demo1.bsp" len is 9, so 6 bytes are copied: "demo1" and its terminator.
    char* copy = static_cast<char*>(Z_Malloc(static_cast<int>(len - 3), 1));
    memcpy(copy, map, len - 3);
    maplist[map_count++] = copy;
    return true;
}

static bool FS_MaplistDir(const char* dir, const char* prefix)
{
    char mapdir[MAX_OSPATH];
    if (x_snprintf(mapdir, sizeof(mapdir), "%s/maps", dir) >= static_cast<int>(sizeof(mapdir)))
        return true;
    DIR* d = opendir(mapdir);
    // Having no maps directory is normal, so the scan goes on with the next search path entry.
    if (!d)
        return true;
    bool more = true;
    while (more) {
        dirent* e = readdir(d);
        if (!e)
            break;
        if (fnmatch("*.bsp", e->d_name, 0) != 0)
            continue;
        char full[MAX_OSPATH];
        if (x_snprintf(full, sizeof(full), "%s/%s", mapdir, e->d_name) >= static_cast<int>(sizeof(full)))
            continue;
        struct stat st;
        if (stat(full, &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        // A full list ends the loop through more, so closedir below still runs.
        more = FS_MaplistAdd(e->d_name, prefix);
    }
    closedir(d);
    return more;
}

void FS_Maplist_f()
{
    const char* prefix = Cmd_Argc() > 1 ? Cmd_Argv(1) : nullptr;
    bool more = true;
    for (searchpath_t* s = fs_searchpaths; s && more; s = s->next) {
        if (!s->pack) {
            more = FS_MaplistDir(s->filename, prefix);
            continue;
        }
        for (int i = 0; i < s->pack->numfiles && more; i++) {
            const char* name = s->pack->files[i].name;
            if (strncmp(name, "maps/", 5) != 0)
                continue;
            size_t len = strlen(name);
            // 5 and 4 are the lengths of "maps/" and ".bsp"; the length is tested first so that
            // the suffix comparison stays inside the name.
            if (len < 5 + 4 || strcmp(name + len - 4, ".bsp") != 0)
                continue;
            more = FS_MaplistAdd(name + 5, prefix);
        }
    }

    if (map_count == 0) {
        CON_Printf(CON_NORMAL, "No maps found.\n\n");
        return;
    }
    CON_Printf(CON_NORMAL, "Found %d maps:\n\n", map_count);
    qsort(maplist, map_count, sizeof(maplist[0]), COM_StrCompare);
    Con_ShowList(map_count, const_cast<const char**>(maplist));
    CON_Printf(CON_NORMAL, "\n");
    // The names are zone copies made for this one listing. Freeing them and resetting the count
    // lets the next "maplist" start empty.
    for (int i = 0; i < map_count; i++) {
        Z_Free(maplist[i]);
        maplist[i] = nullptr;
    }
    map_count = 0;
}
