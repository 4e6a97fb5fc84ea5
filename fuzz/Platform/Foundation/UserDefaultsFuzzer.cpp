// Fuzz target: the input is the user defaults file found at start-up. A file that is not a store is reported and
// kept aside byte for byte; entries that cannot be read are reported each, the others load, and a copy of the file
// is kept; the file itself is never changed by reading. What loaded is readable under every key, saves, and reads
// back the same with nothing reported.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "Platform/Foundation/NSUserDefaults.h"
#include "fuzz/FuzzSupport.h"

using fuzzsupport::Check;
using fuzzsupport::Counts;

namespace
{
std::string gFolder;
std::string gPath;

bool SameValue(NSObject* a, NSObject* b)
{
    if (const NSDictionary* dictionary = dynamic_cast<const NSDictionary*>(a))
    {
        const NSDictionary* other = dynamic_cast<const NSDictionary*>(b);
        if (other == nullptr || other->count() != dictionary->count())
            return false;
        for (const NSDictionary::Entry& entry : dictionary->entries())
            if (!SameValue(entry.second.get(), other->objectForKey(entry.first)))
                return false;
        return true;
    }
    if (const NSString* text = dynamic_cast<const NSString*>(a))
    {
        const NSString* other = dynamic_cast<const NSString*>(b);
        return other != nullptr && other->string() == text->string();
    }
    const NSNumber* number = dynamic_cast<const NSNumber*>(a);
    const NSNumber* other = dynamic_cast<const NSNumber*>(b);
    if (number == nullptr || other == nullptr || std::strcmp(number->objCType(), other->objCType()) != 0)
        return false;
    if (!number->isFloatingPoint())
        return number->longLongValue() == other->longLongValue();
    const double x = number->doubleValue();
    const double y = other->doubleValue();
    return (std::isnan(x) && std::isnan(y)) || x == y;
}
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::QuietCountingLog();
    gFolder = fuzzsupport::ScratchFolder("defaults");
    gPath = gFolder + "/UserDefaults.json";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::EmptyFolder(gFolder);
    if (!fuzzsupport::WriteFile(gPath, data, size))
        return 0;
    const std::string original(reinterpret_cast<const char*>(data), size);
    fuzzsupport::ResetCounts();

    std::shared_ptr<NSDictionary> loaded;
    {
        NSUserDefaults store(gPath);
        loaded = store.dictionaryRepresentation();
        for (const NSDictionary::Entry& entry : loaded->entries())
        {
            NSObjectRef value = store.objectForKey(entry.first);
            Check(value != nullptr, "a listed key reads as null");
            Check(dynamic_cast<NSString*>(value.get()) != nullptr || dynamic_cast<NSNumber*>(value.get()) != nullptr,
                  "a value is neither a string nor a number");
        }

        std::string kept;
        const bool keptAside = fuzzsupport::ReadFile(gPath + ".corrupt", kept);
        std::string current;
        if (!fuzzsupport::ReadFile(gPath, current))
        {
            // Refused as a whole: reported once, nothing loaded, the bytes kept aside.
            Check(Counts().errors == 1, "a refused file was not reported once");
            Check(loaded->count() == 0, "a refused file loaded values");
            Check(keptAside && kept == original, "a refused file was not kept aside as it was");
            return 0;
        }
        Check(current == original, "reading changed the file");
        Check(Counts().errors == 0, "an accepted file reported an error");
        if (Counts().warnings > 0)
            Check(keptAside && kept == original, "a file with dropped entries was not copied aside");
        else
            Check(!keptAside, "a copy was kept of a file that loaded whole");

        Check(store.synchronize(), "the loaded values could not be saved");
    }

    fuzzsupport::ResetCounts();
    NSUserDefaults reread(gPath);
    Check(Counts().errors == 0 && Counts().warnings == 0, "a saved file reads back with reports");
    std::shared_ptr<NSDictionary> again = reread.dictionaryRepresentation();
    Check(again->count() == loaded->count(), "a saved file reads back with other keys");
    for (const NSDictionary::Entry& entry : loaded->entries())
        Check(SameValue(entry.second.get(), again->objectForKey(entry.first)), "a saved value reads back different");
    return 0;
}
