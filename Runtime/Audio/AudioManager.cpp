#include "Runtime/Audio/AudioManager.h"

#include <limits>
#include <new>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/File/FileUtilities.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"

FMOD_RESULT F_CALLBACK FMOD_FILE_Open(const char* name, int unicode, unsigned int* filesize, void** handle,
                                      void** userdata)
{
    if (handle)
        *handle = nullptr;
    if (!name || !handle)
        return FMOD_ERR_FILE_NOTFOUND;
    FileAccessor* file = KORVA_NEW(FileAccessor, kMemAudio)();
    if (!file)
        return FMOD_ERR_MEMORY;
    const KorvaStr path = PathToAbsolutePath(KorvaStr(name));
    if (!file->Open(path.c_str(), kReadPermission))
    {
        KORVA_DELETE(file, kMemAudio);
        return FMOD_ERR_FILE_NOTFOUND;
    }
    const uint64_t size = file->Size();
    if (filesize)
        *filesize = size > std::numeric_limits<unsigned int>::max() ? std::numeric_limits<unsigned int>::max()
                                                                     : static_cast<unsigned int>(size);
    *handle = file;
    return FMOD_OK;
}

FMOD_RESULT F_CALLBACK FMOD_FILE_Close(void* handle, void* userdata)
{
    FileAccessor* file = static_cast<FileAccessor*>(handle);
    if (!file)
        return FMOD_ERR_FILE_BAD;
    const bool closed = file->Close();
    KORVA_DELETE(file, kMemAudio);
    return closed ? FMOD_OK : FMOD_ERR_FILE_BAD;
}

FMOD_RESULT F_CALLBACK FMOD_FILE_Read(void* handle, void* buffer, unsigned int sizebytes, unsigned int* bytesread,
                                      void* userdata)
{
    if (bytesread)
        *bytesread = 0;
    FileAccessor* file = static_cast<FileAccessor*>(handle);
    if (!file)
        return FMOD_ERR_INTERNAL;
    uint64_t actual = 0;
    if (!file->Read(sizebytes, buffer, actual))
        return FMOD_ERR_FILE_BAD;
    if (bytesread)
        *bytesread = static_cast<unsigned int>(actual);
    return actual == sizebytes ? FMOD_OK : FMOD_ERR_FILE_EOF;
}

FMOD_RESULT F_CALLBACK FMOD_FILE_Seek(void* handle, unsigned int pos, void* userdata)
{
    FileAccessor* file = static_cast<FileAccessor*>(handle);
    if (!file)
        return FMOD_ERR_INTERNAL;
    return file->Seek(pos, kBeginning) ? FMOD_OK : FMOD_ERR_FILE_BAD;
}
