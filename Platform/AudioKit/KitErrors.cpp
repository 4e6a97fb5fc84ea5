/*
 * Turns a result code into fixed English text for logs or messages. A range check comes first,
 * then a switch with one text per named code, and the shared generic text catches the rest. The
 * returned pointers refer to string literals, so callers must not free them and may keep them.
 */
#include "Platform/AudioKit/fmod_errors.h"

namespace
{
const char* const kGenericText = "The audio kit reported an error.";
}

const char* FMOD_ErrorString(FMOD_RESULT result)
{
    const int code = static_cast<int>(result);
    // A code outside 0 to 95, such as 96 or -1, gets this text; a code inside the range without
    // its own case gets kGenericText.
    if (code < 0 || code > 95)
        return "Unknown error.";
    switch (code)
    {
        case FMOD_OK: return "No errors.";
        case FMOD_ERR_CHANNEL_ALLOC: return "No free channel is left to play the sound on.";
        case FMOD_ERR_FILE_BAD: return "The file could not be read or is damaged.";
        case FMOD_ERR_FILE_COULDNOTSEEK: return "Seeking in the file failed.";
        case FMOD_ERR_FILE_EOF: return "The end of the file came before the data that was asked for.";
        case FMOD_ERR_FILE_NOTFOUND: return "The file was not found.";
        case FMOD_ERR_FORMAT: return "The sound's format is not supported.";
        case FMOD_ERR_INTERNAL: return "The audio kit failed internally.";
        case FMOD_ERR_INVALID_HANDLE: return "The object or channel is no longer valid.";
        case FMOD_ERR_INVALID_PARAM: return "A parameter is invalid, or the call is not allowed now.";
        case FMOD_ERR_MEMORY: return "Out of memory.";
        case FMOD_ERR_NET_SOCKET_ERROR: return "A network connection could not be opened.";
        case FMOD_ERR_NOTREADY: return "The data is not ready yet; try again later.";
        case FMOD_ERR_PLUGIN: return "A unit's callback reported a failure.";
        default: return kGenericText;
    }
}
