/*
 * Wraps the platform's clock, terminal output, directory listing and mkdir. Time is counted from
 * the first reading, taken through a replaceable function pointer. A directory scan lives in
 * static state, so one can run at a time: Sys_FindFirstFile opens it and returns the first match,
 * Sys_FindNextFile continues it, and Sys_FindClose must end it before the next.
 */
#include "core/sys.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fnmatch.h>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>

#include "core/host_state.h"
#include "core/zone.h"

// ---- Clock ------------------------------------------------------------------

static double wall_clock()
{
    timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<double>(tv.tv_sec) + tv.tv_usec * 0.000001;
}

double (*sys_clock)() = wall_clock;
static bool clock_first = true;
static double clock_starttime;

double Sys_DoubleTime()
{
    const double now = sys_clock();
    if (clock_first) {
        clock_first = false;
        clock_starttime = now;
        return 0;
    }
    return now - clock_starttime;
}

void Sys_ResetClock()
{
    // The next Sys_DoubleTime call returns 0 and makes its own reading the new start.
    clock_first = true;
}

// ---- Terminal ---------------------------------------------------------------

void Sys_PrintTerm(const char* text)
{
    if (sys_nostdout.value != 0)
        return;
    for (const char* p = text; *p; p++)
        putc(*p, stdout);
    fflush(stdout);
}

// ---- Directories ------------------------------------------------------------

static DIR* finddir;
static char* findpath;
static char* findpattern;
static dirent* finddata;

static char* zone_copy(const char* s)
{
    const size_t l = strlen(s);
    char* copy = static_cast<char*>(Z_Malloc(static_cast<int>(l + 1), 1));
    memcpy(copy, s, l + 1);
    return copy;
}

const char* Sys_FindNextFile()
{
    if (!finddir)
        return nullptr;
    while ((finddata = readdir(finddir)) != nullptr) {
        if (fnmatch(findpattern, finddata->d_name, FNM_PATHNAME) != 0)
            continue;
        // d_name is relative to the scanned directory, so stat needs the path in front.
        std::string full = std::string(findpath) + "/" + finddata->d_name;
        struct stat st;
        // The returned name is readdir's storage: copy it before the next search call or
        // Sys_FindClose.
        if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            return finddata->d_name;
    }
    return nullptr;
}

const char* Sys_FindFirstFile(const char* path, const char* pattern)
{
    if (finddir)
        Sys_Error("Sys_FindFirst without FindClose");
    finddir = opendir(path);
    // finddir stays null here, so a new scan may start without Sys_FindClose.
    if (!finddir)
        return nullptr;
    findpath = zone_copy(path);
    findpattern = zone_copy(pattern);
    return Sys_FindNextFile();
}

void Sys_FindClose()
{
    if (finddir)
        closedir(finddir);
    finddir = nullptr;
    if (findpath)
        Z_Free(findpath);
    if (findpattern)
        Z_Free(findpattern);
    findpath = findpattern = nullptr;
    finddata = nullptr;
}

int Sys_mkdir(const char* path)
{
    // EEXIST counts as success even when the existing path is not a directory.
    if (mkdir(path, 0777) == 0 || errno == EEXIST)
        return 0;
    return -1;
}

