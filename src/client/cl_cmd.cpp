#include <cstring>

#include "client/client.h"
#include "core/cmd.h"
#include "core/msg_io.h"
#include "core/print.h"

// The buffer has no overflow allowance (an overflow would end the program),
// so every command is written only when the whole item fits.
static bool command_fits(size_t textlen)
{
    return textlen < static_cast<size_t>(cls.message.maxsize) &&
           static_cast<size_t>(cls.message.cursize) + 1 + textlen + 1 <= static_cast<size_t>(cls.message.maxsize);
}

bool CL_QueueCommand(const char* text)
{
    if (!cls.message.data || !command_fits(strlen(text)))
        return false;
    MSG_WriteByte(&cls.message, clc_command);
    MSG_WriteString(&cls.message, text);
    return true;
}

// Appends clc_command and the text when the whole command fits the message;
// a command that does not fit is dropped with a message.
static void forward_text(const char* word, const char* args)
{
    const size_t len = (word ? strlen(word) : 0) + (word && args ? 1 : 0) + (args ? strlen(args) : 0);
    if (!command_fits(len)) {
        CON_Printf(0, "Command too long, not sent to the server\n");
        return;
    }
    MSG_WriteByte(&cls.message, clc_command);
    if (word) {
        SZ_Print(&cls.message, word);
        if (args) {
            SZ_Print(&cls.message, " ");
            SZ_Print(&cls.message, args);
        }
    } else {
        SZ_Print(&cls.message, args);
    }
}

void Cmd_ForwardToServer()
{
    if (cls.state != CONN_CONNECTED) {
        CON_Printf(0, "Can't \"%s\", not connected\n", Cmd_Argv(0));
        return;
    }
    if (cls.demo_playback)
        return;
    forward_text(Cmd_Argv(0), Cmd_Argc() > 1 ? Cmd_Args() : nullptr);
}

void Cmd_ForwardToServer_f()
{
    if (cls.state != CONN_CONNECTED) {
        CON_Printf(0, "Can't \"%s\", not connected\n", Cmd_Argv(0));
        return;
    }
    if (cls.demo_playback)
        return;
    if (Cmd_Argc() > 1)
        forward_text(nullptr, Cmd_Args());
}

void CL_Cmd_Init()
{
    Cmd_AddCommand("cmd", Cmd_ForwardToServer_f);
}
