/*
 * Splits text into tokens, takes paths apart, formats short strings and looks up program
 * arguments. COM_Parse leaves its token in the shared com_token, so a caller has to use or copy it
 * before the next call overwrites it. The argument lookups go through COM_Argc and COM_Argv to
 * host_parms, which must therefore hold the real arguments before COM_Init looks for "-safe".
 */
#include "core/common.h"

#include <cctype>
#include <cstdarg>
#include <cstring>
#include <strings.h>

#include "core/cmd.h"
#include "core/errors.h"
#include "core/host_state.h"
#include "core/print.h"
#include "core/sys.h"

char com_token[1024];
int safemode;

const char* COM_Parse(const char* data)
{
    size_t len = 0;
    // Cleared before the NULL test, so com_token is empty whenever NULL is returned.
    com_token[0] = 0;
    if (!data)
        return nullptr;

    for (;;) {
        // The lower bound stops at the NUL and, where char is signed, keeps bytes from 128 up from
        // counting as blanks.
        while (*data >= 1 && *data <= ' ')
            data++;
        if (!*data)
            return nullptr;
        if (data[0] == '/' && data[1] == '/') {
            while (*data && *data != '\n')
                data++;
            continue;
        }
        break;
    }

    if (*data == '"') {
        data++;
        while (*data && *data != '"') {
            if (len < sizeof(com_token) - 1)
                com_token[len++] = *data;
            data++;
        }
        com_token[len] = 0;
        // An empty pair of quotes gives an empty token with a non-NULL result, which tells it from
        // the end of the text. With no closing quote the result points at the NUL, and the next
        // call returns NULL.
        return *data ? data + 1 : data;
    }

    // Bytes from 128 up are printable too.
    while (static_cast<unsigned char>(*data) > ' ') {
        if (len < sizeof(com_token) - 1)
            com_token[len++] = *data;
        data++;
    }
    com_token[len] = 0;
    return data;
}

const char* COM_SkipPath(const char* pathname)
{
    const char* last = pathname;
    for (const char* p = pathname; *p; p++) {
        if (*p == '/')
            last = p + 1;
    }
    return last;
}

void COM_StripExtension(const char* in, char* out)
{
    while (*in && *in != '.')
        *out++ = *in++;
    *out = 0;
}

void COM_FileBase(const char* in, char* out)
{
    ptrdiff_t len = static_cast<ptrdiff_t>(std::strlen(in));
    if (len == 0) {
        std::strcpy(out, "?model?");
        return;
    }
    // For "progs/ogre.mdl" dot stops at 10 and slash at 5, so the 4 characters "ogre" are copied.
    // For "ogre" dot runs down to 0 and slash to -1; the difference of 1 selects "?model?".
    ptrdiff_t dot = len - 1;
    while (dot > 0 && in[dot] != '.')
        dot--;
    ptrdiff_t slash = dot;
    while (slash >= 0 && in[slash] != '/')
        slash--;
    if (dot - slash < 2) {
        std::strcpy(out, "?model?");
        return;
    }
    std::memcpy(out, in + slash + 1, static_cast<size_t>(dot - slash - 1));
    out[dot - slash - 1] = 0;
}

void COM_DefaultExtension(char* path, const char* extension, size_t size)
{
    size_t len = std::strlen(path);
    // An empty path has no last character to start the backward scan from.
    if (len) {
        const char* src = path + len - 1;
        while (*src != '/' && src != path) {
            if (*src == '.')
                return;
            src--;
        }
    }
    if (x_strlcat(path, extension, size) >= size)
        Sys_Error("%s: %d: string buffer overflow!", "COM_DefaultExtension", 232);
}

int COM_StrCompare(const void* a, const void* b)
{
    // qsort passes pointers to the array's elements, which are themselves pointers, hence the
    // extra dereference.
    return strcasecmp(*static_cast<const char* const*>(a), *static_cast<const char* const*>(b));
}

const char* COM_FileExtension(const char* in)
{
    static char exten[8];
    while (*in && *in != '.')
        in++;
    if (!*in)
        return "";
    in++;
    int i = 0;
    for (; i < 7 && in[i]; i++)
        exten[i] = in[i];
    exten[i] = 0;
    return exten;
}

char* x_strlwr(char* s)
{
    // The cast to unsigned char matters: tolower is undefined for negative values other than EOF.
    for (char* p = s; *p; p++)
        *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    return s;
}

char* x_strupr(char* s)
{
    for (char* p = s; *p; p++)
        *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    return s;
}

char* va(const char* format, ...)
{
    static char buffers[4][1024];
    static int index;
    char* buf = buffers[++index & 3];
    va_list ap;
    va_start(ap, format);
    int n = x_vsnprintf(buf, sizeof(buffers[0]), format, ap);
    va_end(ap);
    // The return value is the length the whole text would have had, so 1024 already means that a
    // character was lost.
    if (n >= static_cast<int>(sizeof(buffers[0])))
        CON_Printf(CON_DEVELOPER, "%s: overflow (string truncated)\n", "va");
    return buf;
}

int COM_Argc()
{
    return host_parms ? host_parms->argc : 0;
}

const char* COM_Argv(int i)
{
    if (!host_parms || !host_parms->argv || i < 0 || i >= host_parms->argc || !host_parms->argv[i])
        return "";
    return host_parms->argv[i];
}

int COM_CheckParm(const char* parm)
{
    // Starts at 1 to pass over the program name, which leaves 0 free to mean absent.
    for (int i = 1; i < COM_Argc(); i++) {
        if (!std::strcmp(parm, COM_Argv(i)))
            return i;
    }
    return 0;
}

void COM_Cmdline_f()
{
    CON_Printf(CON_NORMAL, "cmdline was:");
    for (int i = 0; i < COM_Argc() && i < 50; i++)
        CON_Printf(CON_NORMAL, " %s", COM_Argv(i));
    CON_Printf(CON_NORMAL, "\n");
}

void COM_Init()
{
    Cmd_AddCommand("cmdline", COM_Cmdline_f);
    safemode = COM_CheckParm("-safe");
}
