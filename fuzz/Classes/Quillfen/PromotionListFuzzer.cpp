// Fuzz target: the input is a cross-promotion list as the server sends it. Whatever it holds, the choice ends, and
// stores at most the one entry it chose: that entry's state has the six keys, an identifier taken from the list and
// the display count "1"; nothing else is written.
#include <cstdint>
#include <string>

#include "Classes/Quillfen/Interstitiel.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "fuzz/FuzzSupport.h"

using fuzzsupport::Check;

namespace
{
std::string gPromoFolder;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::QuietCountingLog();
    gPromoFolder = fuzzsupport::ScratchFolder("promotion-list");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::EmptyFolder(gPromoFolder);
    NSUserDefaults defaults(gPromoFolder + "/defaults.json");
    const std::string list(reinterpret_cast<const char*>(data), size);
    // Apps whose name starts with "i" count as installed.
    std::shared_ptr<NSDictionary> chosen = Interstitiel::ChooseEntry(
        list, defaults, [](const std::string& url) { return !url.empty() && url[0] == 'i'; });
    const std::shared_ptr<NSDictionary> stored = defaults.dictionaryRepresentation();
    if (chosen == nullptr)
    {
        Check(stored->count() == 0, "nothing chosen but something stored");
        return 0;
    }
    Check(stored->count() == 1, "more than the chosen entry stored");
    Check(chosen->count() == 6, "the chosen entry lacks a key");
    const NSString* identifier = chosen->objectOfClassForKey<NSString>("Id");
    const NSString* display = chosen->objectOfClassForKey<NSString>("Display");
    const NSString* link = chosen->objectOfClassForKey<NSString>("Link");
    Check(identifier != nullptr && list.find("Id:" + identifier->string() + ";") != std::string::npos,
          "the identifier is not from the list");
    Check(display != nullptr && display->string() == "1", "a new entry's count is not 1");
    Check(link != nullptr && !link->string().empty(), "an entry without link was chosen");
    Check(stored->objectForKey("ad_" + identifier->string()) != nullptr, "the entry is stored under another key");
    return 0;
}
