/*
 * Posts a one-time form describing the device to a statistics endpoint that the build itself
 * names. ReportHardwareInfo drives everything: it passes a chain of conditions, reads the URL and
 * salt from a text asset, gathers the values, turns them into a form body and starts the request.
 * The steps in between are free functions that pass plain value structs along, so they share no
 * state. What lasts is the preference that blocks a second report and the request pointer, which
 * the reporter holds until Shutdown or a newer report releases it.
 */
#include "Runtime/Misc/HardwareInfoReporter.h"

#include <cstdio>
#include <cstring>

#include "PlatformDependent/iPhonePlayer/AppleHelpers.h"
#include "Runtime/Export/WWW.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Misc/BuildSettings.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Misc/PreferenceHelpers.h"
#include "Runtime/Misc/ResourceManager.h"
#include "Runtime/Misc/SystemInfo.h"
#include "Runtime/Scripting/TextAsset.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/Argv.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"

namespace hardwarereport
{
// The preference is looked up by this name, so renaming it would make installations that have
// already reported send again.
const char kStatsDoneKey[] = "StatsDone";
const char kSettingsPath[] = "settings/hardwarereport";
const char kEndpointPath[] = "HWStats.cgi";
const char kEngineVersion[] = "1.0.3";
const char kNoBuildVersion[] = "0.0.0";
const char kEscapedCharacters[] = "@&;:<>=?\"'/\\!#%+";
// The log line in ReadHardwareReportSettings spells out 28 as well, so the two have to change
// together.
const size_t kSaltLength = 28;

void AppendPair(KorvaStr& body, const char* key, const KorvaStr& value)
{
    // The separator goes in front of every pair but the first, so the body neither starts nor ends
    // with "&". Key and value are appended as they stand; any escaping happens before the call.
    if (!body.empty())
        body += "&";
    body += key;
    body += "=";
    body += value;
}
}

KorvaStr EscapeFieldString(const KorvaStr& text)
{
    KorvaStr escaped;
    escaped.reserve(text.size());
    for (char c : text)
    {
        // The unsigned value keeps bytes of 0x80 and above in the "above 0x7E" case and makes them
        // print as two hex digits, where a negative char would be widened to more. For example,
        // "A&B 1" becomes "A%26B+1".
        const unsigned char byte = (unsigned char)c;
        if (byte == ' ')
            escaped += '+';
        else if (byte < 0x20 || byte > 0x7E || std::strchr(hardwarereport::kEscapedCharacters, c) != nullptr)
        {
            // Room for "%", two hex digits and the terminating zero.
            char code[4];
            std::snprintf(code, sizeof(code), "%%%02x", byte);
            escaped += code;
        }
        else
            escaped += c;
    }
    return escaped;
}

KorvaStr CutDriverFromVersion(const KorvaStr& version, const KorvaStr& driver)
{
    if (driver.empty())
        return version;
    const size_t position = version.find(driver);
    // Position 0 has no character in front of it to cut, and position - 1 would wrap around;
    // position 1 would cut away the very start of the text. Both return the version unchanged.
    if (position == KorvaStr::npos || position < 2)
        return version;
    KorvaStr cut = version;
    // Takes the separator in front of the driver along with it. With version "ES 3.0 Apple-77" and
    // driver "Apple-77" the position is 7, so 9 characters from index 6 go and "ES 3.0" is left.
    cut.erase(position - 1, driver.size() + 1);
    return cut;
}

uint32_t GetHardwareReportFlags(bool hasBuildSettings)
{
    // The processor feature bits come from processor information nothing fills here; no capability word of the
    // graphics capabilities is reported.
    uint32_t flags = 0x40 | 0x800 | 0x40000000u;
    // The fixed bits add up to 1073743936, which is what the form carries without build settings;
    // with them it is 1073743938.
    if (hasBuildSettings)
        flags |= 2;
    return flags;
}

KorvaStr GetHardwareReportHash(const HardwareReportValues& values, const KorvaStr& salt)
{
    // The texts are joined without separators and in their unescaped form, while the body carries
    // most of them escaped. Changing the order, or hashing the escaped texts, would give another
    // hash for the same device.
    KorvaStr text = salt;
    text += values.uuid;
    text += values.os;
    text += values.cpu;
    text += values.gfxName;
    text += values.gfxVendor;
    text += values.gfxVersion;
    uint8_t digest[16];
    ComputeMD5Hash(text.data(), text.size(), digest);
    return BytesToHexString(digest, sizeof(digest));
}

KorvaStr BuildHardwareReportBody(const HardwareReportValues& values, const KorvaStr& salt)
{
    KorvaStr body;
    hardwarereport::AppendPair(body, "os", EscapeFieldString(values.os));
    hardwarereport::AppendPair(body, "cpu", EscapeFieldString(values.cpu));
    hardwarereport::AppendPair(body, "gfxname", EscapeFieldString(values.gfxName));
    hardwarereport::AppendPair(body, "gfxvendor", EscapeFieldString(values.gfxVendor));
    hardwarereport::AppendPair(body, "gfxversion", EscapeFieldString(values.gfxVersion));
    hardwarereport::AppendPair(body, "gfxdriver", EscapeFieldString(values.gfxDriver));
    hardwarereport::AppendPair(body, "cpucount", Format("%d", values.cpuCount));
    hardwarereport::AppendPair(body, "ram", Format("%d", values.ramMB));
    // The cast drops the fraction, so 1536.7 is reported as 1536.
    hardwarereport::AppendPair(body, "vram", Format("%d", (int)values.vramMB));
    // The spaces are escaped too: 750 by 1334 is sent as "750+x+1334".
    hardwarereport::AppendPair(body, "screen",
                               EscapeFieldString(Format("%u x %u", values.screenWidth, values.screenHeight)));
    hardwarereport::AppendPair(body, "platform", Format("%d", values.platform));
    hardwarereport::AppendPair(body, "flags", Format("%u", GetHardwareReportFlags(values.hasBuildSettings)));
    hardwarereport::AppendPair(body, "hash", GetHardwareReportHash(values, salt));
    hardwarereport::AppendPair(body, "appId", EscapeFieldString(values.appId));
    hardwarereport::AppendPair(body, "uuid", values.uuid);
    hardwarereport::AppendPair(body, "model", values.model);
    hardwarereport::AppendPair(body, "korva", hardwarereport::kEngineVersion);
    hardwarereport::AppendPair(body, "build", values.build);
    return body;
}

HardwareReportValues GatherHardwareReportValues()
{
    HardwareReportValues values;
    values.os = systeminfo::GetOperatingSystem();
    values.cpu = systeminfo::GetProcessorType();
    values.gfxName = gGraphicsCaps.deviceName;
    values.gfxVendor = gGraphicsCaps.vendorName;
    values.gfxDriver = gGraphicsCaps.driverVersion;
    // The cut version is what both the form and the hash use; the driver is reported separately in
    // gfxDriver.
    values.gfxVersion = CutDriverFromVersion(gGraphicsCaps.deviceVersion, gGraphicsCaps.driverVersion);
    values.cpuCount = systeminfo::GetProcessorCount();
    values.ramMB = systeminfo::GetPhysicalMemoryMB();
    values.vramMB = gGraphicsCaps.videoMemoryMB;
    // Without a screen manager the size stays at the struct's default and is reported as "0 x 0".
    if (ScreenManager* screen = GetScreenManagerPtr())
    {
        values.screenWidth = (unsigned)screen->GetWidth();
        values.screenHeight = (unsigned)screen->GetHeight();
    }
    values.platform = systeminfo::GetRuntimePlatform();
    if (PlayerSettings* settings = GetPlayerSettingsPtr())
        values.appId = settings->bundleIdentifier;
    values.uuid = systeminfo::GetDeviceUniqueIdentifier();
    values.model = systeminfo::GetDeviceModel();
    BuildSettings* build = GetBuildSettingsPtr();
    values.hasBuildSettings = build != nullptr;
    values.build = build != nullptr ? build->m_Version : KorvaStr(hardwarereport::kNoBuildVersion);
    return values;
}

bool ReadHardwareReportSettings(HardwareReportSettings& settings)
{
    TextAsset* asset = nullptr;
    if (ResourceManager* resources = GetResourceManagerPtr())
    {
        ResourceManager::Range range = resources->GetPathRange(hardwarereport::kSettingsPath);
        // Several resources can share one path. The loop stops at the first one that is a
        // TextAsset and passes over entries of other types.
        for (ResourceManager::Container::iterator it = range.first; it != range.second && asset == nullptr; ++it)
            asset = ObjectCast<TextAsset>(it->second.Resolve());
    }
    if (asset == nullptr)
    {
        printf_console("Hardware report: not sent, the build has no report settings.\n");
        return false;
    }
    const KorvaStr& text = asset->GetScript();
    const size_t lineEnd = text.find('\n');
    // Without a line break lineEnd is npos, so the whole text becomes the URL and the salt stays
    // empty, which the length check below then rejects.
    settings.baseURL = text.substr(0, lineEnd);
    settings.salt = lineEnd == KorvaStr::npos ? KorvaStr() : text.substr(lineEnd + 1);
    // An editor's final line break would make a 28-character salt 29 long, so a single one is
    // dropped.
    if (!settings.salt.empty() && settings.salt.back() == '\n')
        settings.salt.pop_back();

    // The size condition rejects a bare scheme with nothing after it. Both prefix comparisons are
    // case-sensitive, and the loopback form needs a port separator right after the address.
    const bool secure = settings.baseURL.compare(0, 8, "https://") == 0 && settings.baseURL.size() > 8;
    const bool loopback = settings.baseURL.compare(0, 17, "http://127.0.0.1:") == 0;
    bool saltUsable = settings.salt.size() == hardwarereport::kSaltLength;
    for (char c : settings.salt)
        saltUsable = saltUsable && (unsigned char)c >= 0x20 && (unsigned char)c <= 0x7E;
    if (!secure && !loopback)
    {
        printf_console("Hardware report: not sent, the endpoint's address is not an https address.\n");
        return false;
    }
    if (!saltUsable)
    {
        printf_console("Hardware report: not sent, the report's salt is not 28 printable characters.\n");
        return false;
    }
    return true;
}

KorvaStr GetHardwareReportURL(const KorvaStr& baseURL)
{
    KorvaStr url = baseURL;
    // A base ending in "/stats" and one ending in "/stats/" both lead to "/stats/HWStats.cgi".
    if (url.empty() || url.back() != '/')
        url += '/';
    url += hardwarereport::kEndpointPath;
    return url;
}

void HardwareInfoReporter::ReportHardwareInfo()
{
    if (!IsHumanControllingUs())
        return;
    PlayerSettings* playerSettings = GetPlayerSettingsPtr();
    if (playerSettings == nullptr || !playerSettings->GetSubmitAnalytics())
        return;
    if (GetGlobalBoolPreference(hardwarereport::kStatsDoneKey, false))
        return;
    HardwareReportSettings settings;
    // Returning here leaves "StatsDone" unset, so a later start with usable settings can still
    // report.
    if (!ReadHardwareReportSettings(settings))
        return;

    // Set before anything is sent: a failed report is not tried again.
    SetGlobalBoolPreference(hardwarereport::kStatsDoneKey, true);
    const KorvaStr body = BuildHardwareReportBody(GatherHardwareReportValues(), settings.salt);
    WWW::Headers headers;
    // This content type is what gives the "+" and "%xx" escapes of EscapeFieldString their
    // meaning.
    headers["Content-Type"] = "application/x-www-form-urlencoded";
    // The reporter owns one reference to its request, so an earlier one has to be given up before
    // the pointer is overwritten.
    if (m_InfoPost != nullptr)
        m_InfoPost->Release();
    m_InfoPost = WWW::Create(GetHardwareReportURL(settings.baseURL).c_str(), body.data(), (int)body.size(), headers,
                             true, false, Hash128(), 0);
}

void HardwareInfoReporter::Shutdown()
{
    if (m_InfoPost != nullptr)
        m_InfoPost->Release();
    // Clearing the pointer keeps a second Shutdown, or a later report, from releasing the same
    // request twice. The class has no destructor that would do this.
    m_InfoPost = nullptr;
}

HardwareInfoReporter& GetHardwareInfoReporter()
{
    static HardwareInfoReporter reporter;
    return reporter;
}
