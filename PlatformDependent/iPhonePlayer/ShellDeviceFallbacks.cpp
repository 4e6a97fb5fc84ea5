// Answers to the shell's device queries for a program that links the engine without the shell (the data builder,
// the headless runner, engine tests): what Linux tells of the machine, no generation and no density. They are weak,
// so the shell's own answers (Classes/Korva/DeviceInfo.cpp) replace them wherever the shell is linked.
#include <cstdlib>
#include <string>
#include <sys/utsname.h>

#include "Classes/Korva/KorvaShellInterface.h"

namespace shellfallback
{
namespace
{
struct FallbackNames
{
    std::string machine, node, system, release, language;
};

const FallbackNames& Names()
{
    static const FallbackNames* names = []() {
        FallbackNames* result = new FallbackNames();
        struct utsname name;
        if (uname(&name) == 0)
        {
            result->machine = name.machine;
            result->node = name.nodename;
            result->system = name.sysname;
            result->release = name.release;
        }
        const char* lang = std::getenv("LANG");
        if (lang != nullptr)
        {
            std::string text(lang);
            const size_t end = text.find_first_of(".@");
            if (end != std::string::npos)
                text.resize(end);
            if (text != "C" && text != "POSIX")
                result->language = text;
        }
        return result;
    }();
    return *names;
}

const char* FallbackText(const std::string& text)
{
    return text.empty() ? nullptr : text.c_str();
}
}
}

extern "C" {

__attribute__((weak)) const char* KorvaDeviceModel()
{
    return shellfallback::FallbackText(shellfallback::Names().machine);
}

__attribute__((weak)) const char* KorvaDeviceUniqueIdentifier()
{
    return nullptr;
}

__attribute__((weak)) const char* KorvaVendorIdentifier()
{
    return nullptr;
}

__attribute__((weak)) const char* KorvaDeviceName()
{
    return shellfallback::FallbackText(shellfallback::Names().node);
}

__attribute__((weak)) const char* KorvaSystemName()
{
    return shellfallback::FallbackText(shellfallback::Names().system);
}

__attribute__((weak)) const char* KorvaSystemVersion()
{
    return shellfallback::FallbackText(shellfallback::Names().release);
}

__attribute__((weak)) const char* KorvaSystemLanguage()
{
    return shellfallback::FallbackText(shellfallback::Names().language);
}

__attribute__((weak)) int KorvaDeviceGeneration()
{
    return 0;
}

__attribute__((weak)) float KorvaDeviceDPI()
{
    return -1.0F;
}

} // extern "C"
