// Virtual file system: the search path over directories and pak archives,
// the whole-file loaders, and writing below the user directory.
#pragma once

#include <cstdio>

struct cacheuser_t;

enum : int {
    MAX_OSPATH = 256,
    MAX_FILES_IN_PACK = 2048,
    MAX_PACKS_PER_DIR = 10,      // "pak0.pak" .. "pak9.pak"
    PAK_HEADER_SIZE = 12,
    PAK_DIRENTRY_SIZE = 64,
    PAK_NAME_SIZE = 56,
    GAMEFLAG_MISSIONPACK = 0x40,
    MAX_MAPLIST = 256,
};

// The mission pack's archive is recognised by its member count and the
// CRC-16 of its directory bytes; the data set is built to match.
constexpr int MISSIONPACK_NUMFILES = 16;
constexpr unsigned short MISSIONPACK_CRC = 0x5ac3;

struct packfile_t {
    char name[64];
    int filepos;
    int filelen;
};

struct pack_t {
    char filename[MAX_OSPATH];
    FILE* handle;          // kept open while the entry is on the list
    int numfiles;
    packfile_t* files;
};

struct searchpath_t {
    char filename[MAX_OSPATH];   // the directory, when pack is NULL
    pack_t* pack;
    searchpath_t* next;
};

// What the file system needs from above: the disc indicator the screen shows
// while a file is read (filled by Draw_Init), and the protocol the server
// speaks, 18 leaving the mission pack out (filled by SV_Init). Left NULL, no
// indicator shows and the protocol is 19.
struct fs_hooks_t {
    void (*begindisc)();
    void (*enddisc)();
    int (*protocol)();
};
extern fs_hooks_t fs_hooks;

extern char* fs_basedir;
extern char fs_userdir[MAX_OSPATH];
extern char fs_gamedir[MAX_OSPATH];
extern char fs_gamedir_nopath[32];
extern searchpath_t* fs_searchpaths;
extern searchpath_t* fs_base_searchpaths;

// Results of the last lookup or load.
extern int fs_filesize;            // -1 when nothing was found
extern searchpath_t* fs_filepath;  // directory of a loose file, else NULL
extern int file_from_pak;

extern int gameflags;

extern char* maplist[MAX_MAPLIST];
extern int map_count;

// One file of the search path, open for reading and bounded to its own bytes.
//
// A pak member's stream is the archive itself, positioned inside it: bytes
// past `length` belong to the next member. Read through Read/Gets (they stop
// at the member's end) and go back to the file's start with Rewind (the
// member's first byte, not the archive's). Whoever reads `handle` directly
// must read at most `length` bytes from `start`. The stream is closed when
// the object goes away (or by Close); Release hands it over instead.
struct fsfile_t {
    FILE* handle = nullptr;
    long start = 0;     // offset of the file's first byte in handle
    int length = -1;    // the file's length; -1 when nothing is open

    fsfile_t() = default;
    fsfile_t(const fsfile_t&) = delete;
    fsfile_t& operator=(const fsfile_t&) = delete;
    fsfile_t(fsfile_t&& other) noexcept;
    fsfile_t& operator=(fsfile_t&& other) noexcept;
    ~fsfile_t() { Close(); }

    bool IsOpen() const { return handle != nullptr; }
    int Tell() const;        // bytes of the file already consumed
    int Remaining() const;   // bytes of the file still to read
    // Reads at most n bytes, never past the file's end; returns the count.
    size_t Read(void* buf, size_t n);
    // Reads one line like fgets, stopping at the file's end; NULL at the end.
    char* Gets(char* buf, int size);
    // Back to the file's first byte; false when the stream cannot seek.
    bool Rewind();
    FILE* Release();
    void Close();
};

void FS_Init();
void FS_Gamedir(const char* dir);

// Looks the relative path up along the search path and opens it: returns its
// length and fills file (positioned at its first byte), or returns -1 and
// leaves file closed. Paths that begin with '/' or hold a ".." component, and
// anything but a regular file, are never found.
int FS_OpenFile(const char* path, fsfile_t& file);
// The same with a bare stream that the caller closes; the caller must read at
// most the returned length from the stream's position (see fsfile_t).
int FS_OpenFile(const char* path, FILE** handle);

// Whole-file loaders: the data gets one NUL byte behind it, fs_filesize holds
// its length. NULL for a missing file and for a file that could not be read
// whole (the block is given back).
unsigned char* FS_LoadHunkFile(const char* path);
unsigned char* FS_LoadZoneFile(const char* path, int zone_id);
unsigned char* FS_LoadTempFile(const char* path);
void FS_LoadCacheFile(const char* path, cacheuser_t* cu);
unsigned char* FS_LoadStackFile(const char* path, void* buffer, int bufsize);
unsigned char* FS_LoadBufFile(const char* path, void* buffer, int* bufsize);
unsigned char* FS_LoadMallocFile(const char* path);

// Writing: every path is below fs_userdir (FS_WriteFile) or the user
// directory of host_parms (the others); ".." is refused.
int FS_WriteFile(const char* path, const void* data, int len);
int FS_CreatePath(const char* path);
int FS_CopyFile(const char* src, const char* dst);
int FS_CopyFromFile(FILE* handle, const char* dst, int count);
// The same from a bounded file: a count beyond what is left of it is refused.
int FS_CopyFromFile(fsfile_t& file, const char* dst, int count);
int FS_FileInGamedir(const char* path);

void FS_Path_f();
void FS_Maplist_f();
