// The shell's device answers: the generation and density tables, the caching rules, the unique and vendor
// identifiers, the target resolution, the folders and the backup attribute.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <sys/utsname.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "Classes/Korva/DeviceInfo.h"
#include "Classes/Korva/DeviceSettings.h"
#include "Classes/Korva/DisplayManager.h"
#include "Classes/Korva/KorvaShellInterface.h"
#include "Classes/Korva/TargetResolution.h"
#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/UIKit/UIApplicationHost.h"
#include "Platform/UIKit/UIScreen.h"
#include "fakes/EngineInterfaceDouble.h"

namespace
{
// Counts how often the model source is asked. The caching tests read it to tell a kept answer from
// a fresh one, which the returned value alone cannot show.
int gModelReads = 0;
// SetUp sets the count back but not this text, so a test that depends on the model assigns it
// before its first question.
std::string gModel;
std::string CountingModelSource()
{
    ++gModelReads;
    return gModel;
}

// Answers for "en0" alone, so a lookup under another interface name ends as if the device had no
// address. The bytes are those of the HardwareAddressDigest test, and both tests therefore expect
// the same digest.
bool En0Address(const char* name, uint8_t address[6])
{
    if (std::string(name) != "en0")
        return false;
    const uint8_t bytes[6] = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
    std::copy(bytes, bytes + 6, address);
    return true;
}

bool NoInterfaces(const char*, uint8_t*)
{
    return false;
}

// XDG folders in a temporary folder, the device as a new process has it.
class DeviceInfoTest : public ::testing::Test
{
protected:
    // The environment, the bundle path and the sources belong to the process, not to the fixture
    // object. ResetCaches comes after the sources are set, so an answer kept by an earlier test
    // cannot hide them.
    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char name[] = "/tmp/device-info-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(name));
        m_Home = name;
        setenv("XDG_DATA_HOME", (m_Home + "/data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (m_Home + "/cache").c_str(), 1);
        std::filesystem::create_directories(m_Home + "/MyGame.app");
        NSBundle::setMainBundlePath(m_Home + "/MyGame.app");
        gModelReads = 0;
        deviceinfo::SetModelSource(CountingModelSource);
        deviceinfo::SetInterfaceAddressSource(NoInterfaces);
        deviceinfo::ResetCaches();
    }
    // Puts back what later tests take for granted. The Linux test, for one, expects "8.2" without
    // setting it, while the identifier test moves the version to 6.1.
    void TearDown() override
    {
        deviceinfo::SetModelSource(nullptr);
        deviceinfo::SetInterfaceAddressSource(nullptr);
        deviceinfo::ResetCaches();
        UIDevice::currentDevice()->setSystemVersion("8.2");
        NSBundle::setMainBundlePath("");
        unsetenv("XDG_DATA_HOME");
        unsetenv("XDG_CACHE_HOME");
        std::filesystem::remove_all(m_Home);
    }

    std::string m_Home;
};
}

// Exact entries and prefixes mix, so the order decides: "iPhone5,3" gives 17, while the bare
// "iPhone5," gives 13. Unlisted models fall back by family, 10001 for iPhone, 10002 for iPad and
// 10003 for iPod. Anything else gives 0, as does "iphone5,1", because case counts.
TEST(DeviceGeneration, ModelsMapByTheTableInItsOrder)
{
    const struct
    {
        const char* model;
        int generation;
    } cases[] = {
        {"iPhone2,1", 3},   {"iPhone2,2", 10001}, {"iPhone3,1", 8},    {"iPhone3", 10001},   {"iPhone4,1", 11},
        {"iPhone5,2", 13},  {"iPhone5,3", 17},    {"iPhone5,", 13},    {"iPhone6,2", 18},    {"iPhone7,2", 21},
        {"iPhone7,1", 22},  {"iPhone7,3", 10001}, {"iPhone9,1", 10001}, {"iPod4,1", 9},      {"iPod4,2", 10003},
        {"iPod5,1", 14},    {"iPad2,4", 10},      {"iPad2,5", 15},     {"iPad3,3", 12},      {"iPad3,4", 16},
        {"iPad4,3", 19},    {"iPad4,6", 20},      {"iPad4,7", 23},     {"iPad5,3", 24},      {"iPad5,1", 10002},
        {"iPad1,1", 10002}, {"x86_64", 0},        {"", 0},             {"iphone5,1", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.generation, deviceinfo::GenerationOfModel(c.model)) << c.model;
    // A null model counts as unknown and must not be read as a string.
    EXPECT_EQ(0, deviceinfo::GenerationOfModel(nullptr));
}

// The fallback generations have densities too: 10001 and 10003 give 326, 10002 gives 264. A
// generation without an entry, such as 0, 4 or 25, gives -1. The values are whole numbers that a
// float holds exactly, so plain equality is enough.
TEST(DeviceGeneration, DensityByGeneration)
{
    const struct
    {
        int generation;
        float density;
    } cases[] = {
        {3, 163}, {15, 163}, {8, 326},  {9, 326},  {11, 326},    {13, 326},    {14, 326}, {17, 326}, {18, 326},
        {20, 326}, {21, 326}, {23, 326}, {10001, 326}, {10003, 326}, {10, 132}, {12, 264}, {16, 264}, {19, 264},
        {24, 264}, {10002, 264}, {22, 401}, {0, -1},    {4, -1},      {5, -1},     {6, -1},   {7, -1},   {25, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.density, deviceinfo::DensityOfGeneration(c.generation)) << c.generation;
}

// The factor of a setting depends on the generation. Setting 3 takes three quarters on generation
// 13 (640 x 1136 gives 480 x 852) but 0.6 on generation 8 (640 x 960 gives 384 x 576). Settings 6
// and 7 ignore the screen, and 0 and 9 return it unchanged. The last row fixes the rounding: 641 x
// 0.75 is 480.75 and is cut to 480.
TEST(TargetResolution, SettingsByTable)
{
    const struct
    {
        int setting, generation, screenWidth, screenHeight, width, height;
    } cases[] = {
        {3, 13, 640, 1136, 480, 852}, {3, 8, 640, 960, 384, 576},  {4, 8, 640, 960, 512, 768},
        {4, 13, 640, 1136, 640, 1136}, {5, 8, 640, 960, 320, 480}, {6, 0, 100, 100, 640, 960},
        {7, 0, 100, 100, 768, 1024},  {0, 8, 640, 960, 640, 960},  {9, 13, 640, 1136, 640, 1136},
        {3, 0, 641, 1137, 480, 852},
    };
    for (const auto& c : cases)
    {
        // No row expects -1, so an output that the function leaves unwritten fails the comparison.
        int width = -1, height = -1;
        deviceinfo::TargetResolutionFor(c.setting, c.generation, c.screenWidth, c.screenHeight, &width, &height);
        EXPECT_EQ(c.width, width) << c.setting << " on " << c.generation;
        EXPECT_EQ(c.height, height) << c.setting << " on " << c.generation;
    }
}

// Runs the whole path: 320 x 568 points at scale 2 are 640 x 1136 pixels, the model gives the
// generation, and setting 3 then yields 480 x 852. The engine double and the main screen outlive
// the test, so both are put back at its end.
TEST_F(DeviceInfoTest, QueryTargetResolutionAppliesThePlayerSettingToTheScreen)
{
    enginedouble::Reset();
    UIScreen::ConfigureMainScreen(CGSizeMake(320, 568), 2, 60);
    gModel = "iPhone5,1";
    enginedouble::Config().targetResolution = 3;
    int width = 0, height = 0;
    QueryTargetResolution(&width, &height);
    EXPECT_EQ(480, width);
    EXPECT_EQ(852, height);
    DisplayManager::Destroy();
    enginedouble::Reset();
    UIScreen::ConfigureMainScreen(CGSizeMake(320, 480), 2, 60);
}

// A failed answer is not kept, so the two generation calls and the two density calls each read the
// model, four reads in all. The model text is not kept on this path either, or the count would
// stop at 1 and the later change to "iPhone7,1" would go unnoticed.
TEST_F(DeviceInfoTest, GenerationZeroAndNoDensityAreAskedAgainEachCall)
{
    gModel = "x86_64";
    EXPECT_EQ(0, KorvaDeviceGeneration());
    EXPECT_EQ(0, KorvaDeviceGeneration());
    EXPECT_EQ(-1.0F, KorvaDeviceDPI());
    EXPECT_EQ(-1.0F, KorvaDeviceDPI());
    EXPECT_EQ(4, gModelReads);

    // The first call brings the fifth and last read. The density is then worked out from the kept
    // generation 22, without asking for the model again.
    gModel = "iPhone7,1";
    EXPECT_EQ(22, KorvaDeviceGeneration());
    EXPECT_EQ(401.0F, KorvaDeviceDPI());
    EXPECT_EQ(401.0F, KorvaDeviceDPI());
    EXPECT_EQ(22, KorvaDeviceGeneration());
    EXPECT_EQ(5, gModelReads) << "a known generation and density are kept";
}

// Empty text is reported as null and asked for again. Once "iPad4,7" is found, the change to
// "x86_64" has no effect, so the source is read twice for three calls.
TEST_F(DeviceInfoTest, AnEmptyModelIsAskedAgainAndAFoundOneKept)
{
    gModel = "";
    EXPECT_EQ(nullptr, KorvaDeviceModel());
    gModel = "iPad4,7";
    EXPECT_STREQ("iPad4,7", KorvaDeviceModel());
    gModel = "x86_64";
    EXPECT_STREQ("iPad4,7", KorvaDeviceModel());
    EXPECT_EQ(2, gModelReads);
}

TEST_F(DeviceInfoTest, ALinuxRunAnswersFromUnameAndTheUIKitDevice)
{
    // A null source brings back the built-in one, which answers from the UIKit device or uname.
    // The caches must go as well, here and after setMachine, or an earlier model would still be
    // returned.
    deviceinfo::SetModelSource(nullptr);
    deviceinfo::ResetCaches();
    struct utsname names;
    ASSERT_EQ(0, uname(&names));
    EXPECT_STREQ(names.machine, KorvaDeviceModel());
    EXPECT_EQ(0, KorvaDeviceGeneration());
    EXPECT_EQ(-1.0F, KorvaDeviceDPI());
    EXPECT_STREQ("8.2", KorvaSystemVersion());
    EXPECT_STREQ("Linux", KorvaSystemName());
    EXPECT_STREQ(names.nodename, KorvaDeviceName());
    EXPECT_EQ("Linux", UIDevice::currentDevice()->model());

    UIDevice::currentDevice()->setMachine("iPhone6,1");
    deviceinfo::ResetCaches();
    EXPECT_STREQ("iPhone6,1", KorvaDeviceModel()) << "a host posing as a device names its machine";
    EXPECT_EQ(18, KorvaDeviceGeneration());
    // An empty machine name ends the pose. The fixture's TearDown does not do this, so leaving it
    // out would carry "iPhone6,1" into later tests.
    UIDevice::currentDevice()->setMachine("");
}

// The last part of the bundle path names the folder below both XDG roots, and only the data side
// adds "Library".
TEST_F(DeviceInfoTest, FoldersLieUnderTheXdgFoldersByTheBundleName)
{
    EXPECT_EQ(m_Home + "/MyGame.app", std::string(KorvaApplicationDir()));
    EXPECT_EQ(m_Home + "/data/MyGame.app/Library", std::string(KorvaLibraryDir()));
    EXPECT_EQ(m_Home + "/cache/MyGame.app", std::string(KorvaCachesDir()));
    // The pointer is held across the change of bundle. The second answer must therefore not
    // overwrite the storage of the first, which a single shared buffer would do.
    const char* before = KorvaLibraryDir();
    NSBundle::setMainBundlePath(m_Home + "/Other");
    EXPECT_EQ(m_Home + "/data/Other/Library", std::string(KorvaLibraryDir())) << "the main bundle sets the folder";
    EXPECT_STREQ((m_Home + "/data/MyGame.app/Library").c_str(), before) << "a text handed out stays valid";
}

// The language is LANG cut at the encoding or modifier, so "pt_BR.UTF-8" gives "pt_BR" and
// "de_DE@euro" gives "de_DE". "C", "POSIX" and an empty value name no language and give null.
TEST_F(DeviceInfoTest, SystemLanguageFromTheUserDefaultsElseTheEnvironment)
{
    const char* savedLanguage = std::getenv("LANGUAGE");
    const char* savedLang = std::getenv("LANG");
    // The values are copied because a later setenv or unsetenv may invalidate the pointers that
    // getenv returned.
    const std::string language = savedLanguage != nullptr ? savedLanguage : "";
    const std::string lang = savedLang != nullptr ? savedLang : "";
    // The store moves into the temporary folder, so the test neither reads nor changes the
    // preferences of the user running it.
    NSUserDefaults::setStandardStorePath(m_Home + "/prefs.json");
    unsetenv("LANGUAGE");
    const struct
    {
        const char* lang;
        const char* expected;
    } cases[] = {{"pt_BR.UTF-8", "pt_BR"}, {"de_DE@euro", "de_DE"}, {"C", nullptr}, {"POSIX", nullptr}, {"", nullptr}};
    for (const auto& c : cases)
    {
        setenv("LANG", c.lang, 1);
        deviceinfo::ResetCaches();
        const char* answer = KorvaSystemLanguage();
        if (c.expected == nullptr)
            EXPECT_EQ(nullptr, answer) << c.lang;
        else
            EXPECT_STREQ(c.expected, answer) << c.lang;
    }
    // LANG is still empty from the last row and LANGUAGE is unset, so "fr" can only come from the
    // defaults.
    NSUserDefaults::standardUserDefaults()->setObject(std::make_shared<NSString>("fr"), "AppleLanguages");
    deviceinfo::ResetCaches();
    EXPECT_STREQ("fr", KorvaSystemLanguage());

    NSUserDefaults::setStandardStorePath("");
    if (savedLanguage != nullptr)
        setenv("LANGUAGE", language.c_str(), 1);
    if (savedLang != nullptr)
        setenv("LANG", lang.c_str(), 1);
    else
        unsetenv("LANG");
}

// Pins the digest as text. If it changes, devices that identify themselves by hardware address get
// a new identity.
TEST(UniqueIdentifier, HardwareAddressDigest)
{
    const uint8_t address[6] = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
    EXPECT_EQ("38617b92165ebb1f5725b703843c2897", deviceinfo::IdentifierFromHardwareAddress(address));
}

// Three cases in turn: before 7.0 with an en0 address the digest is used, before 7.0 without one
// the vendor identifier, and from 7.0 on the vendor identifier even though en0 answers again. The
// vendor identifier survives ResetCaches through its file, so the second and third answers can be
// compared.
TEST_F(DeviceInfoTest, UniqueIdentifierBySystemVersion)
{
    UIDevice::currentDevice()->setSystemVersion("6.1");
    deviceinfo::SetInterfaceAddressSource(En0Address);
    EXPECT_STREQ("38617b92165ebb1f5725b703843c2897", KorvaDeviceUniqueIdentifier());

    deviceinfo::ResetCaches();
    deviceinfo::SetInterfaceAddressSource(NoInterfaces);
    const std::string withoutEn0 = KorvaDeviceUniqueIdentifier();
    EXPECT_EQ(std::string(KorvaVendorIdentifier()), withoutEn0);
    EXPECT_EQ(36u, withoutEn0.size());

    deviceinfo::ResetCaches();
    UIDevice::currentDevice()->setSystemVersion("8.2");
    deviceinfo::SetInterfaceAddressSource(En0Address);
    EXPECT_EQ(withoutEn0, std::string(KorvaDeviceUniqueIdentifier())) << "7.0 and later: the vendor identifier";
}

// ResetCaches stands in for a restart: it drops the copy in memory, so an equal identifier
// afterwards must have come from the file. With the file removed, a different one is made.
TEST_F(DeviceInfoTest, VendorIdentifierIsKeptInItsFileUntilTheFileGoes)
{
    const std::string first = KorvaVendorIdentifier();
    ASSERT_EQ(36u, first.size());
    const std::string path = deviceinfo::VendorIdentifierPath();
    EXPECT_EQ(m_Home + "/data/MyGame.app/Library/vendor-identifier", path);
    ASSERT_TRUE(std::filesystem::exists(path));

    // A new process reads the file.
    deviceinfo::ResetCaches();
    EXPECT_EQ(first, std::string(KorvaVendorIdentifier()));

    std::filesystem::remove(path);
    deviceinfo::ResetCaches();
    const std::string second = KorvaVendorIdentifier();
    EXPECT_NE(first, second);
    EXPECT_EQ(36u, second.size());

    // A damaged file is replaced, not trusted.
    std::ofstream(path) << "not an identifier";
    deviceinfo::ResetCaches();
    const std::string third = KorvaVendorIdentifier();
    EXPECT_NE("not an identifier", third);
    EXPECT_EQ(36u, third.size());
    deviceinfo::ResetCaches();
    // Shows that the replacement was also written back. If it lived only in memory, this call
    // would find the damaged file and make yet another identifier.
    EXPECT_EQ(third, std::string(KorvaVendorIdentifier()));
}

TEST_F(DeviceInfoTest, BackupFlagSetsAndClearsTheAttribute)
{
    const std::string file = m_Home + "/saved.dat";
    std::ofstream(file) << "x";
    // Some file systems refuse user attributes. Trying a harmless one first turns that into a skip
    // instead of a false failure of the flag.
    const unsigned char probe = 1;
    if (setxattr(file.c_str(), "user.probe", &probe, 1, 0) != 0)
        GTEST_SKIP() << "the file system refuses user attributes (" << std::strerror(errno) << ")";

    EXPECT_EQ(0, KorvaUpdateNoBackupFlag(file.c_str(), 0)) << "clearing a flag the file never had fails";
    EXPECT_EQ(1, KorvaUpdateNoBackupFlag(file.c_str(), 1));
    // The buffer is larger than the expected single byte, so a longer value would show in the
    // returned length.
    unsigned char value[4] = {};
    ASSERT_EQ(1, getxattr(file.c_str(), "user.com.apple.MobileBackup", value, sizeof(value)));
    EXPECT_EQ(1, value[0]);
    EXPECT_EQ(1, KorvaUpdateNoBackupFlag(file.c_str(), 0));
    EXPECT_EQ(-1, getxattr(file.c_str(), "user.com.apple.MobileBackup", value, sizeof(value)));
    EXPECT_EQ(0, KorvaUpdateNoBackupFlag((m_Home + "/missing").c_str(), 1));
    EXPECT_EQ(0, KorvaUpdateNoBackupFlag((m_Home + "/missing").c_str(), 0));
}

// Options are accepted both as "--idiom tablet" and as "--idiom=phone", and those left out stay
// empty. An unknown idiom, a version that is not a number and an empty model make parsing fail.
TEST(DeviceLaunchSettings, TheHostPosesAsTheNamedDevice)
{
    const struct
    {
        std::vector<const char*> arguments;
        bool parsed;
        const char* idiom;
        const char* version;
        const char* model;
    } cases[] = {
        {{"--idiom", "tablet", "--system-version", "7.0", "--model", "iPad4,7"}, true, "tablet", "7.0", "iPad4,7"},
        {{"--idiom=phone", "--system-version=6.1"}, true, "phone", "6.1", ""},
        {{}, true, "", "", ""},
        {{"--idiom", "watch"}, false, "", "", ""},
        {{"--system-version", "eight"}, false, "", "", ""},
        {{"--model", ""}, false, "", "", ""},
    };
    for (const auto& c : cases)
    {
        // The first entry takes the place of the program name, as in main. The casts only fit the
        // parameter type: the texts are literals, so the parser must not write to them.
        std::vector<char*> argv = {const_cast<char*>("game")};
        for (const char* argument : c.arguments)
            argv.push_back(const_cast<char*>(argument));
        UILaunchSettings settings;
        std::string error;
        EXPECT_EQ(c.parsed, UIParseLaunchSettings(static_cast<int>(argv.size()), argv.data(), settings, error))
            << (c.arguments.empty() ? "" : c.arguments[0]) << " " << error;
        if (!c.parsed)
            continue;
        EXPECT_EQ(c.idiom, settings.idiom);
        EXPECT_EQ(c.version, settings.systemVersion);
        EXPECT_EQ(c.model, settings.model);
    }

    UILaunchSettings settings;
    settings.idiom = "tablet";
    settings.systemVersion = "7.1";
    settings.model = "iPad2,5";
    UIApplyDeviceSettings(settings);
    EXPECT_EQ(UIUserInterfaceIdiomPad, UIDevice::currentDevice()->userInterfaceIdiom());
    EXPECT_EQ("7.1", UIDevice::currentDevice()->systemVersion());
    EXPECT_EQ("iPad2,5", UIDevice::currentDevice()->machine());
    // Because empty settings are skipped, applying a blank record cannot undo the pose. That is
    // why the idiom, version and machine are put back through the setters below.
    UIApplyDeviceSettings(UILaunchSettings());
    EXPECT_EQ("iPad2,5", UIDevice::currentDevice()->machine()) << "settings left empty change nothing";
    UIDevice::currentDevice()->setUserInterfaceIdiom(UIUserInterfaceIdiomPhone);
    UIDevice::currentDevice()->setSystemVersion("8.2");
    UIDevice::currentDevice()->setMachine("");
}
