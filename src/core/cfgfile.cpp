#include "core/cfgfile.h"

#include <cstring>
#include <vector>

#include "core/cvar.h"
#include "core/seismfs.h"

// Bounded to the file's own bytes, also when it is a member of a pak.
static fsfile_t cfg_file;

int CFG_OpenConfig(const char* name)
{
    CFG_CloseConfig();
    if (FS_OpenFile(name, cfg_file) < 0)
        return -1;
    return 0;
}

void CFG_CloseConfig()
{
    cfg_file.Close();
}

void CFG_ReadCvars(const char** names, int count)
{
    if (count <= 0 || !cfg_file.IsOpen())
        return;

    // The list ends at its first NULL name; a name met again is not counted
    // again, so reading goes on until each of them has been set once.
    int named = 0;
    while (named < count && names[named])
        named++;
    std::vector<bool> done(static_cast<size_t>(named));

    char buff[1024];
    int found = 0;
    while (found < named) {
        std::memset(buff, 0, sizeof(buff));
        if (!cfg_file.Gets(buff, sizeof(buff)))
            break;
        // A last line without its line end is not taken.
        if (!std::strchr(buff, '\n') && cfg_file.Remaining() == 0)
            break;

        for (char* p = buff; *p; p++) {
            if (*p == '\r' || *p == '\n') {
                *p = 0;
                break;
            }
            if (*p == '\t')
                *p = ' ';
        }
        size_t len = std::strlen(buff);
        while (len > 0 && buff[len - 1] == ' ')
            buff[--len] = 0;
        if (len == 0 || buff[len - 1] != '"')
            continue;
        buff[--len] = 0;

        for (int i = 0; i < named; i++) {
            size_t n = std::strlen(names[i]);
            if (std::strncmp(buff, names[i], n) || buff[n] != ' ')
                continue;
            const char* q = std::strchr(buff, '"');
            if (q) {
                Cvar_Set(names[i], q + 1);
                if (!done[static_cast<size_t>(i)]) {
                    done[static_cast<size_t>(i)] = true;
                    found++;
                }
            }
            break;
        }
    }
    cfg_file.Rewind();
}
