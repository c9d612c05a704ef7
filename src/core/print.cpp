/*
 * Formats each message once and passes it to the terminal, the log and, through optional hooks,
 * the console above. The column lister builds whole rows first and prints them through the same
 * routine.
 */
#include "core/print.h"

#include <cstdarg>
#include <cstring>

#include "core/common.h"
#include "core/debuglog.h"
#include "core/errors.h"
#include "core/host_state.h"
#include "core/sys.h"
#include "core/zone.h"

print_hooks_t print_hooks;

void CON_Printf(int flags, const char* fmt, ...)
{
    // Local, so the audio thread's messages cannot disturb another caller's.
    char msg[4096];
    va_list ap;

    if ((flags & CON_DEVELOPER) && developer.value == 0) {
        // Bit 2 of con_debuglog lets a suppressed developer message still reach the log.
        if (con_debuglog & 2) {
            va_start(ap, fmt);
            x_vsnprintf(msg, sizeof(msg), fmt, ap);
            va_end(ap);
            LOG_Print(msg);
        }
        return;
    }

    va_start(ap, fmt);
    x_vsnprintf(msg, sizeof(msg), fmt, ap);
    va_end(ap);

    Sys_PrintTerm(msg);
    if (con_debuglog)
        LOG_Print(msg);

    // A false return from the console hook also skips the refresh.
    if ((flags & CON_TERMLOG) || !print_hooks.console || !print_hooks.console(msg))
        return;

    if (!(flags & CON_NOREFRESH) && print_hooks.refresh)
        print_hooks.refresh();
}

void Con_ShowList(int count, const char** names)
{
    int longest = 0;
    for (int i = 0; i < count; i++) {
        int len = static_cast<int>(std::strlen(names[i]));
        if (len > longest)
            longest = len;
    }
    int width = longest + 2;
    const int con_linewidth = print_hooks.linewidth ? print_hooks.linewidth() : 38;

    // A name longer than the console line gets a row of its own.
    int cols = con_linewidth / width;
    if (cols < 1)
        cols = 1;
    int rows = count / cols + 1;
    // Short lists use fewer, taller columns: 10 names in 5 columns would take 3 rows, so they
    // become 3 columns of 4.
    if (rows <= 4) {
        cols = count / 5 + 1;
        rows = count / cols + 1;
    }

    // The line buffer holds a row of the console, or one overlong name whole.
    int linesize = (con_linewidth > longest ? con_linewidth : longest) + 1;
    char* line = static_cast<char*>(Z_Malloc(linesize, Z_MAINZONE));
    for (int r = 0; r < rows; r++) {
        line[0] = 0;
        // Stepping by rows walks across a row of a list laid out down the columns.
        for (int c = 0, i = r; c < cols && i < count; c++, i += rows) {
            x_strlcat(line, names[i], static_cast<size_t>(linesize));
            if (c == cols - 1)
                continue;
            for (int pad = static_cast<int>(std::strlen(names[i])); pad < width; pad++)
                x_strlcat(line, " ", static_cast<size_t>(linesize));
        }
        // Rounding up by a full row can leave the last one empty.
        if (line[0])
            CON_Printf(CON_NORMAL, "%s\n", line);
    }
    Z_Free(line);
}
