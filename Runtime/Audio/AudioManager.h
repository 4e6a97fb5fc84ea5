#pragma once

// The audio manager's kit callbacks. The file callbacks serve every file the kit reads through the engine's
// virtual file system, so sound slices inside the data folder and its archives open; the kit may call them from
// its own threads (each handle is a private FileAccessor).

#include "Platform/AudioKit/fmod.h"

FMOD_RESULT F_CALLBACK FMOD_FILE_Open(const char* name, int unicode, unsigned int* filesize, void** handle,
                                      void** userdata);
FMOD_RESULT F_CALLBACK FMOD_FILE_Close(void* handle, void* userdata);
FMOD_RESULT F_CALLBACK FMOD_FILE_Read(void* handle, void* buffer, unsigned int sizebytes, unsigned int* bytesread,
                                      void* userdata);
FMOD_RESULT F_CALLBACK FMOD_FILE_Seek(void* handle, unsigned int pos, void* userdata);
