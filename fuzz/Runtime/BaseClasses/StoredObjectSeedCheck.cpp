// Checks the stored-object seed folder: every stored class has its seed, under its class ID, and reading the seed
// back into a new object of the class takes exactly its bytes (what the writer wrote, the reader reads). Prints
// each class that fails and exits 1 when any does.
#include <cstdio>
#include <string>

#include "Tools/DataBuilder/DataBuilderRuntime.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/StoredClasses.h"
#include "fuzz/StoredObjectFuzzSupport.h"

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "Usage: %s SEED_FOLDER\n", argv[0]);
        return 2;
    }
    InitializeDataBuilderRuntime();
    fuzzsupport::QuietCountingLog();
    const std::vector<int> classes = fuzzsupport::StoredClassIDs();
    int failed = 0;
    for (int classID : classes)
    {
        const std::string name = fuzzsupport::StoredObjectSeedName(classID);
        std::string bytes;
        const char* fault = nullptr;
        if (!fuzzsupport::ReadFile(std::string(argv[1]) + "/" + name, bytes))
            fault = "has no seed file";
        else if (bytes.size() < 3 || ((uint8_t)bytes[0] | (uint8_t)bytes[1] << 8) != classID)
            fault = "has a seed of another class";
        else
        {
            Object* object = Object::Produce(classID, 0, kMemBaseObject, kCreateObjectDefault);
            object->Reset();
            const fuzzsupport::StoredRead read = fuzzsupport::ReadStoredWith(
                *object, (const uint8_t*)bytes.data() + 2, bytes.size() - 2, kReadWriteFromSerializedFile);
            DestroySingleObject(object);
            if (!read.inBounds)
                fault = "reads past the end of its seed";
            else if (read.consumed != bytes.size() - 3)
                fault = "reads fewer bytes than its seed holds";
        }
        if (fault != nullptr)
        {
            std::printf("%s (class %d) %s\n", name.c_str(), classID, fault);
            ++failed;
        }
    }
    std::printf("%zu stored classes, %d without a sound seed\n", classes.size(), failed);
    return failed == 0 && !classes.empty() ? 0 : 1;
}
