/*
 * Answers the engine's questions about the device: model, generation, screen density, names,
 * language and identifiers. The C functions at the end share one process-wide cache; they work out
 * an answer on first use and hand out pointers into the cached strings. The generation derives
 * from the model and the density from the generation, while the unique identifier falls back on
 * the vendor identifier, which is kept in a file so that it survives restarts. An answer that
 * comes out empty is not kept, and the next call tries again. The cache has no locking of its own.
 */
#include "Classes/Korva/DeviceInfo.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <openssl/evp.h>

#include "Classes/Korva/KorvaShellInterface.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/UIKit/UIScreen.h"
#include "Runtime/Utilities/LogAssert.h"

namespace deviceinfo
{
namespace
{
std::string SystemModel()
{
    const std::string& posed = UIDevice::currentDevice()->machine();
    // A machine name set on the UIDevice takes precedence over what the kernel reports.
    if (!posed.empty())
        return posed;
    struct utsname names;
    if (uname(&names) != 0)
        return std::string();
    return names.machine;
}

bool SystemInterfaceAddress(const char* name, uint8_t address[6])
{
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool found = false;
    for (struct ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next)
    {
        // An interface is listed once per address family, and the AF_PACKET entry is the one that
        // carries its hardware address. Entries may also come without an address at all, so that
        // is tested first.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET || entry->ifa_name == nullptr ||
            std::strcmp(entry->ifa_name, name) != 0)
            continue;
        const struct sockaddr_ll* link = reinterpret_cast<const struct sockaddr_ll*>(entry->ifa_addr);
        // The caller's array holds exactly six bytes, so a hardware address of another length is
        // passed over.
        if (link->sll_halen != 6)
            continue;
        std::memcpy(address, link->sll_addr, 6);
        found = true;
    }
    freeifaddrs(list);
    return found;
}

// Holds the two replaceable sources next to the answers obtained so far. An empty string, a
// generation of 0 and a negative density each mean that the answer is not known yet.
struct DeviceInfoCache
{
    ModelSource modelSource = SystemModel;
    InterfaceAddressSource addressSource = SystemInterfaceAddress;
    std::string model, uniqueIdentifier, vendorIdentifier, deviceName, systemName, systemVersion, language;
    int generation = 0;
    float density = -1.0F;
};

DeviceInfoCache& Cache()
{
    // Allocated once and never freed, so the pointers handed out remain valid even while other
    // static objects are destroyed at exit.
    static DeviceInfoCache* cache = new DeviceInfoCache();
    return *cache;
}

// The kept answer, or null when it is still empty (so that it is asked again).
const char* DeviceInfoKeep(std::string& slot, const std::string& answer)
{
    // The first answer that isn't empty stays, and the string is not assigned again, so a pointer
    // given out earlier holds until ResetCaches.
    if (slot.empty())
        slot = answer;
    return slot.empty() ? nullptr : slot.c_str();
}

bool DeviceInfoHasPrefix(const char* text, const char* prefix, int* number)
{
    const size_t length = std::strlen(prefix);
    if (std::strncmp(text, prefix, length) != 0)
        return false;
    // Reads the digits right after the prefix and stops at the first other character: "iPad2,5"
    // with the prefix "iPad2," gives 5.
    if (number != nullptr)
        *number = std::atoi(text + length);
    return true;
}

bool SystemBefore7()
{
    // Reads just the leading number, so "6.1.4" counts as 6.1; an empty version reads as 0 and
    // counts as before 7.
    return std::atof(UIDevice::currentDevice()->systemVersion().c_str()) < 7.0;
}

bool IsUuidText(const std::string& text)
{
    uuid_t parsed;
    // uuid_parse sees the text only up to its first zero byte, so the size test is what rejects
    // bytes that follow one.
    return text.size() == 36 && uuid_parse(text.c_str(), parsed) == 0;
}

bool MakeFolders(const std::string& path)
{
    // The search starts at 1 so that a leading slash does not yield an empty folder name. For
    // "/a/b" it makes "/a" and then "/a/b". A folder that already exists counts as made.
    for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1))
    {
        const std::string part = slash == std::string::npos ? path : path.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            return true;
    }
}

// The identifier kept in the Library folder; a new one is made and written when the file is missing or unreadable.
std::string ReadOrMakeVendorIdentifier()
{
    const std::string path = VendorIdentifierPath();
    if (!path.empty())
    {
        if (FILE* file = std::fopen(path.c_str(), "rb"))
        {
            // 63 bytes leave room for the 36 characters and a line end; a longer file is cut short
            // and then fails the identifier test.
            char buffer[64] = {};
            const size_t length = std::fread(buffer, 1, sizeof(buffer) - 1, file);
            std::fclose(file);
            std::string text(buffer, length);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
                text.pop_back();
            if (IsUuidText(text))
                return text;
            ErrorString(("The vendor identifier file '" + path + "' is not an identifier; a new one replaces it").c_str());
        }
    }
    uuid_t made;
    uuid_generate(made);
    char text[37] = {};
    uuid_unparse_upper(made, text);
    const std::string identifier(text);
    // With no folder to write to, the new identifier lasts only as long as the cache that holds
    // it.
    if (path.empty())
        return identifier;
    const size_t slash = path.rfind('/');
    // The text goes to a second file that is renamed over the real one when complete, so an
    // interrupted write can't leave half an identifier under the final name.
    const std::string temporary = path + ".new";
    bool written = slash != std::string::npos && MakeFolders(path.substr(0, slash));
    if (written)
    {
        const int descriptor = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        written = descriptor >= 0;
        if (written)
        {
            const std::string line = identifier + "\n";
            written = write(descriptor, line.data(), line.size()) == static_cast<ssize_t>(line.size());
            // The earlier result stands last in the condition so that fsync, and close below it,
            // run even after a failed write; otherwise the descriptor would stay open.
            written = fsync(descriptor) == 0 && written;
            written = close(descriptor) == 0 && written;
        }
        written = written && rename(temporary.c_str(), path.c_str()) == 0;
        if (!written)
            unlink(temporary.c_str());
    }
    if (!written)
        ErrorString(("Could not keep the vendor identifier in '" + path + "': " + std::strerror(errno)).c_str());
    // Returned even when the file could not be written, so the caller has an identifier for this
    // run.
    return identifier;
}

std::string LanguageOfEnvironment()
{
    for (const char* variable : {"LANGUAGE", "LANG"})
    {
        const char* value = std::getenv(variable);
        if (value == nullptr || value[0] == 0)
            continue;
        std::string text(value);
        // Cuts at the first separator: a colon ends the first entry of a list, a dot starts the
        // character set and an at sign a modifier. "de:en" gives "de", while "C.UTF-8" becomes "C"
        // and is skipped below.
        const size_t end = text.find_first_of(":.@");
        if (end != std::string::npos)
            text.resize(end);
        if (text.empty() || text == "C" || text == "POSIX")
            continue;
        return text;
    }
    return std::string();
}
}

// Matches exact models and narrow prefixes first; the bare "iPhone", "iPad" and "iPod" tests must
// stay last, or they would swallow the known models. Where one prefix covers several generations,
// the number after the comma decides: "iPhone5,3" gives kiPhone5C, and "iPad4,5" gives
// kiPadMini2Gen.
int GenerationOfModel(const char* model)
{
    if (model == nullptr)
        return kGenerationNone;
    int n = 0;
    if (std::strcmp(model, "iPhone2,1") == 0)
        return kiPhone3GS;
    if (DeviceInfoHasPrefix(model, "iPhone3,", nullptr))
        return kiPhone4;
    if (DeviceInfoHasPrefix(model, "iPhone4,", nullptr))
        return kiPhone4S;
    if (DeviceInfoHasPrefix(model, "iPhone5,", &n))
        return n < 3 ? kiPhone5 : kiPhone5C;
    if (DeviceInfoHasPrefix(model, "iPhone6,", nullptr))
        return kiPhone5S;
    if (DeviceInfoHasPrefix(model, "iPhone7,2", nullptr))
        return kiPhone6;
    if (DeviceInfoHasPrefix(model, "iPhone7,1", nullptr))
        return kiPhone6Plus;
    if (std::strcmp(model, "iPod4,1") == 0)
        return kiPodTouch4Gen;
    if (DeviceInfoHasPrefix(model, "iPod5,", nullptr))
        return kiPodTouch5Gen;
    if (DeviceInfoHasPrefix(model, "iPad2,", &n))
        return n < 5 ? kiPad2Gen : kiPadMini1Gen;
    if (DeviceInfoHasPrefix(model, "iPad3,", &n))
        return n < 4 ? kiPad3Gen : kiPad4Gen;
    if (DeviceInfoHasPrefix(model, "iPad4,", &n))
        return n < 4 ? kiPadAir1 : (n < 7 ? kiPadMini2Gen : kiPadMini3Gen);
    // Numbers below 3 do not match here and fall through to kiPadUnknown.
    if (DeviceInfoHasPrefix(model, "iPad5,", &n) && n >= 3)
        return kiPadAir2;
    if (DeviceInfoHasPrefix(model, "iPhone", nullptr))
        return kiPhoneUnknown;
    if (DeviceInfoHasPrefix(model, "iPad", nullptr))
        return kiPadUnknown;
    if (DeviceInfoHasPrefix(model, "iPod", nullptr))
        return kiPodTouchUnknown;
    return kGenerationNone;
}

// Gives pixels per inch. Unknown phones and pods get 326 and unknown pads 264, while a generation
// not listed gives -1, which KorvaDeviceDPI does not treat as a kept answer.
float DensityOfGeneration(int generation)
{
    switch (generation)
    {
        case kiPhone3GS:
        case kiPadMini1Gen:
            return 163.0F;
        case kiPhone4:
        case kiPodTouch4Gen:
        case kiPhone4S:
        case kiPhone5:
        case kiPodTouch5Gen:
        case kiPhone5C:
        case kiPhone5S:
        case kiPadMini2Gen:
        case kiPhone6:
        case kiPadMini3Gen:
        case kiPhoneUnknown:
        case kiPodTouchUnknown:
            return 326.0F;
        case kiPad2Gen:
            return 132.0F;
        case kiPad3Gen:
        case kiPad4Gen:
        case kiPadAir1:
        case kiPadAir2:
        case kiPadUnknown:
            return 264.0F;
        case kiPhone6Plus:
            return 401.0F;
        default:
            return -1.0F;
    }
}

// Settings 5 to 7 name fixed sizes, and the others scale the screen. For setting 3, a 1536x2048
// screen gives 1152x1536 at the factor 0.75, or less on kiPhone4 with its factor of 0.6. An
// unlisted setting leaves the screen size as it is.
void TargetResolutionFor(int setting, int generation, int screenWidth, int screenHeight, int* width, int* height)
{
    float factor = 1.0F;
    int w = 0, h = 0;
    switch (setting)
    {
        case 3:
            factor = generation == kiPhone4 ? 0.6F : 0.75F;
            break;
        case 4:
            factor = generation == kiPhone4 ? 0.8F : 1.0F;
            break;
        case 5:
            w = 320, h = 480;
            break;
        case 6:
            w = 640, h = 960;
            break;
        case 7:
            w = 768, h = 1024;
            break;
        default:
            break;
    }
    // A width still at 0 means that no fixed size was chosen above.
    if (w == 0)
    {
        w = static_cast<int>(static_cast<float>(screenWidth) * factor);
        h = static_cast<int>(static_cast<float>(screenHeight) * factor);
    }
    if (width != nullptr)
        *width = w;
    if (height != nullptr)
        *height = h;
}

// Formats the address as 17 characters of uppercase hex with colons and returns the MD5 of that
// text as 32 lowercase hex digits. The case and the colons are part of the hashed text, so
// changing either would change the identifiers. A failed digest gives an empty string.
std::string IdentifierFromHardwareAddress(const uint8_t address[6])
{
    char text[18];
    std::snprintf(text, sizeof(text), "%02X:%02X:%02X:%02X:%02X:%02X", address[0], address[1], address[2], address[3],
                  address[4], address[5]);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text, 17, digest, &length, EVP_md5(), nullptr) != 1 || length != 16)
        return std::string();
    std::string hex;
    for (unsigned int i = 0; i < length; ++i)
    {
        char pair[3];
        std::snprintf(pair, sizeof(pair), "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

void SetModelSource(ModelSource source)
{
    Cache().modelSource = source != nullptr ? source : SystemModel;
}

void SetInterfaceAddressSource(InterfaceAddressSource source)
{
    Cache().addressSource = source != nullptr ? source : SystemInterfaceAddress;
}

void ResetCaches()
{
    DeviceInfoCache& cache = Cache();
    const ModelSource model = cache.modelSource;
    const InterfaceAddressSource address = cache.addressSource;
    // Drops the answers but puts both sources back afterwards. Pointers obtained earlier from the
    // C functions must not be used after this.
    cache = DeviceInfoCache();
    cache.modelSource = model;
    cache.addressSource = address;
}

std::string VendorIdentifierPath()
{
    const char* library = KorvaLibraryDir();
    if (library == nullptr || library[0] == 0)
        return std::string();
    return std::string(library) + "/vendor-identifier";
}
}

extern "C" const char* KorvaDeviceModel()
{
    deviceinfo::DeviceInfoCache& cache = deviceinfo::Cache();
    if (!cache.model.empty())
        return cache.model.c_str();
    return deviceinfo::DeviceInfoKeep(cache.model, cache.modelSource());
}

extern "C" int KorvaDeviceGeneration()
{
    deviceinfo::DeviceInfoCache& cache = deviceinfo::Cache();
    if (cache.generation != 0)
        return cache.generation;
    // Asked of the model source each time until a generation is known.
    const std::string model = cache.modelSource();
    cache.generation = deviceinfo::GenerationOfModel(model.c_str());
    return cache.generation;
}

extern "C" float KorvaDeviceDPI()
{
    deviceinfo::DeviceInfoCache& cache = deviceinfo::Cache();
    // A negative density is looked up again, so a generation that becomes known later still gets
    // its value.
    if (cache.density >= 0.0F)
        return cache.density;
    cache.density = deviceinfo::DensityOfGeneration(KorvaDeviceGeneration());
    return cache.density;
}

extern "C" const char* KorvaDeviceName()
{
    deviceinfo::DeviceInfoCache& cache = deviceinfo::Cache();
    // The name is read on each call, but the first one kept wins, so a later renaming of the
    // device does not show.
    return deviceinfo::DeviceInfoKeep(cache.deviceName, UIDevice::currentDevice()->name());
}

extern "C" const char* KorvaSystemName()
{
    deviceinfo::DeviceInfoCache& cache = deviceinfo::Cache();
    return deviceinfo::DeviceInfoKeep(cache.systemName, UIDevice::currentDevice()->systemName());
}

extern "C" const char* KorvaSystemVersion()
{
    deviceinfo::DeviceInfoCache& cache = deviceinfo::Cache();
    return deviceinfo::DeviceInfoKeep(cache.systemVersion, UIDevice::currentDevice()->systemVersion());
}

// The first "AppleLanguages" entry of the user defaults, else the language of LANGUAGE or LANG ("pt_BR.UTF-8"
// gives "pt_BR"); none for C and POSIX.
extern "C" const char* KorvaSystemLanguage()
{
    deviceinfo::DeviceInfoCache& cache = deviceinfo::Cache();
    if (!cache.language.empty())
        return cache.language.c_str();
    std::string answer;
    const NSObjectRef stored = NSUserDefaults::standardUserDefaults()->objectForKey("AppleLanguages");
    // A stored value that is missing or not a string makes the cast give null, and the environment
    // is asked instead.
    if (const NSString* text = dynamic_cast<const NSString*>(stored.get()))
    {
        answer = text->UTF8String();
        // Keeps the first entry of a comma-separated list: "pt,en" gives "pt".
        const size_t comma = answer.find(',');
        if (comma != std::string::npos)
            answer.resize(comma);
    }
    if (answer.empty())
        answer = deviceinfo::LanguageOfEnvironment();
    return deviceinfo::DeviceInfoKeep(cache.language, answer);
}

extern "C" const char* KorvaVendorIdentifier()
{
    deviceinfo::DeviceInfoCache& cache = deviceinfo::Cache();
    if (!cache.vendorIdentifier.empty())
        return cache.vendorIdentifier.c_str();
    return deviceinfo::DeviceInfoKeep(cache.vendorIdentifier, deviceinfo::ReadOrMakeVendorIdentifier());
}

extern "C" const char* KorvaDeviceUniqueIdentifier()
{
    deviceinfo::DeviceInfoCache& cache = deviceinfo::Cache();
    if (!cache.uniqueIdentifier.empty())
        return cache.uniqueIdentifier.c_str();
    std::string answer;
    uint8_t address[6];
    // The hardware address is asked for only on systems before 7; later ones go straight to the
    // vendor identifier, as does a failed lookup or digest.
    if (deviceinfo::SystemBefore7() && cache.addressSource("en0", address))
        answer = deviceinfo::IdentifierFromHardwareAddress(address);
    if (answer.empty())
    {
        const char* vendor = KorvaVendorIdentifier();
        answer = vendor != nullptr ? vendor : "";
    }
    return deviceinfo::DeviceInfoKeep(cache.uniqueIdentifier, answer);
}
