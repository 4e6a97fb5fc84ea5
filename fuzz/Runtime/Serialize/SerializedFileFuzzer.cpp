// Fuzz target: opens the input as a serialized file and reads every object it lists into an object of the
// stored class. Bad input must fail the open or the read with a logged error, never crash or read out of bounds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/File/AsyncReadManager.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Tools/DataBuilder/DataBuilderRuntime.h"

namespace
{
bool Quiet(LogType, const char*, va_list)
{
    return false;
}

char gInputPath[64];

void RemoveInput()
{
    std::remove(gInputPath);
}
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    InitializeDataBuilderRuntime();
    InitializeAsyncReadManager();
    SetLogEntryHandler(Quiet);
    std::snprintf(gInputPath, sizeof(gInputPath), "/tmp/korva_fuzz_serialized_%d", (int)getpid());
    std::atexit(RemoveInput);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FILE* input = std::fopen(gInputPath, "wb");
    if (input == nullptr)
        return 0;
    const bool written = std::fwrite(data, 1, size, input) == size;
    std::fclose(input);
    if (!written)
        return 0;

    SerializedFile* file = new SerializedFile();
    if (file->InitializeRead(gInputPath, ResourceImageGroup(), 7168, 2, kNoTransferInstructionFlags))
    {
        for (const std::pair<int64_t, SerializedFile::ObjectInfo>& stored : file->GetObjects())
        {
            const Object::RTTI* rtti = Object::ClassIDToRTTI(stored.second.classID);
            if (rtti == nullptr || rtti->factory == nullptr || rtti->isAbstract)
                continue;
            Object* object = Object::Produce(stored.second.classID, 0, kMemBaseObject, kCreateObjectDefault);
            if (object == nullptr)
                continue;
            const TypeTree* usedTree = nullptr;
            bool didSafeRead = false;
            file->ReadObject(stored.first, kCreateObjectDefault, true, &usedTree, &didSafeRead, *object);
            DestroySingleObject(object);
        }
    }
    file->Release();
    return 0;
}
