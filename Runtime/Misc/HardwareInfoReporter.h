#pragma once

// The hardware report: once per installation, after the graphics start, one anonymous form describing the device
// is posted to the statistics endpoint; its answer is not read. The endpoint's base URL and the salt of the report's
// hash are settings of the build, in the text asset "Settings/HardwareReport" of the resources (line 1 the URL,
// line 2 the salt); without them nothing is sent.
#include <cstdint>

#include "Runtime/Utilities/KorvaStr.h"

class WWW;

// What one report says, gathered from the device, the graphics capabilities and the settings.
struct HardwareReportValues
{
    KorvaStr os;
    KorvaStr cpu;
    KorvaStr gfxName;
    KorvaStr gfxVendor;
    // The version text with the driver already cut out.
    KorvaStr gfxVersion;
    KorvaStr gfxDriver;
    int cpuCount = 0;
    int ramMB = 0;
    float vramMB = 0.0f;
    unsigned screenWidth = 0;
    unsigned screenHeight = 0;
    int platform = 0;
    bool hasBuildSettings = false;
    KorvaStr appId;
    KorvaStr uuid;
    KorvaStr model;
    // The build settings' version; "0.0.0" without build settings.
    KorvaStr build;
};

// The endpoint and the salt, as read from the build's settings asset.
struct HardwareReportSettings
{
    KorvaStr baseURL;
    KorvaStr salt;
};

class HardwareInfoReporter
{
public:
    // Builds and posts the report when a person controls the player, the player settings allow analytics, the
    // preference "StatsDone" is not set and the settings are usable; sets "StatsDone" before sending.
    void ReportHardwareInfo();
    // Releases the report's request, if any.
    void Shutdown();

    WWW* GetRequest() const { return m_InfoPost; }

private:
    WWW* m_InfoPost = nullptr;
};

HardwareInfoReporter& GetHardwareInfoReporter();

// Space to "+"; bytes below 0x20 or above 0x7E and @ & ; : < > = ? " ' / \ ! # % + to "%xx" (lower case).
KorvaStr EscapeFieldString(const KorvaStr& text);
// The version without the driver text and the character before it, when the driver text is found at position 2 or
// later; otherwise the whole version.
KorvaStr CutDriverFromVersion(const KorvaStr& version, const KorvaStr& driver);
// 2 with build settings; 0x40, 0x800 and 0x40000000 always. No processor or capability-word bit is set here.
uint32_t GetHardwareReportFlags(bool hasBuildSettings);
// MD5 of salt, device identifier, OS, processor, graphics name, vendor and cut version, as 32 lower-case digits.
KorvaStr GetHardwareReportHash(const HardwareReportValues& values, const KorvaStr& salt);
// The form body, keys in their fixed order.
KorvaStr BuildHardwareReportBody(const HardwareReportValues& values, const KorvaStr& salt);
// The values of this device and player.
HardwareReportValues GatherHardwareReportValues();
// The settings from the text asset; false (with one logged line that never shows the salt) when there is none, the
// base URL is neither "https://…" nor "http://127.0.0.1:…", or the salt is not 28 printable ASCII characters.
bool ReadHardwareReportSettings(HardwareReportSettings& settings);
// The base URL joined with "HWStats.cgi".
KorvaStr GetHardwareReportURL(const KorvaStr& baseURL);
