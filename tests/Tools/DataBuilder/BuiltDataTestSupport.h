#pragma once
// Helpers of the tests that read back what the data builder wrote.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/File/AsyncReadManager.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Tools/DataBuilder/DataBuilderRuntime.h"

namespace builttest
{
// The builder's runtime and the asynchronous reader, started once per process.
inline void InitializeBuilderRuntimeOnce()
{
    static const bool initialized = [] {
        InitializeDataBuilderRuntime();
        InitializeAsyncReadManager();
        return true;
    }();
    (void)initialized;
}

// A new folder "/tmp/<prefix>_XXXXXX"; empty when it cannot be made.
inline std::string MakeTempFolder(const char* prefix)
{
    std::string pattern = std::string("/tmp/") + prefix + "_XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    const char* made = mkdtemp(name.data());
    return made != nullptr ? std::string(made) : std::string();
}

// Destroys the objects loaded (by instance ID) from the file, then unloads its stream.
inline void DestroyLoadedAndUnload(std::vector<int>& loaded, const std::string& path)
{
    for (int id : loaded)
        if (Object* object = Object::IDToPointer(id))
            DestroySingleObject(object);
    loaded.clear();
    if (!path.empty())
        GetPersistentManager().UnloadStream(path.c_str(), false);
}

// Removes a flat folder of files.
inline void RemoveFolder(const std::string& folder)
{
    if (folder.empty())
        return;
    if (DIR* dir = opendir(folder.c_str()))
    {
        while (dirent* entry = readdir(dir))
        {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                std::remove((folder + "/" + name).c_str());
        }
        closedir(dir);
    }
    rmdir(folder.c_str());
}

// Reads every object of one class from a written file, without waking them.
template<class T>
std::vector<T*> ReadObjectsOfClass(const std::string& path, int classID)
{
    std::vector<T*> objects;
    SerializedFile* file = new SerializedFile();
    if (!file->InitializeRead(path.c_str(), ResourceImageGroup(), 7168, 2, kNoTransferInstructionFlags))
    {
        file->Release();
        return objects;
    }
    for (const std::pair<int64_t, SerializedFile::ObjectInfo>& object : file->GetObjects())
    {
        if (object.second.classID != classID)
            continue;
        T* read = static_cast<T*>(Object::Produce(classID, 0, kMemBaseObject, kCreateObjectDefault));
        file->ReadObject(object.first, kCreateObjectDefault, true, nullptr, nullptr, *read);
        objects.push_back(read);
    }
    file->Release();
    return objects;
}
}
