// The device queries of the iPhone layer that the shell answers through its UIKit layer: the system language,
// vibration, the device generation and the font folders.
#include "PlatformDependent/iPhonePlayer/iPhoneMisc.h"

#include <cstring>

#include "Classes/Korva/KorvaShellInterface.h"

namespace iphone
{
// Codes are unique, so the order of entries does not affect the lookup, but numbers may repeat:
// "iw" and "in" are the older codes for "he" and "id" and share their numbers.
const LanguageMapEntry gLanguageMap[] = {
    {"af", 0},  {"ar", 1},  {"eu", 2},  {"be", 3},  {"bg", 4},  {"ca", 5},  {"zh", 6},  {"hr", 31}, {"cs", 7},
    {"da", 8},  {"nl", 9},  {"en", 10}, {"et", 11}, {"fo", 12}, {"fi", 13}, {"fr", 14}, {"de", 15}, {"el", 16},
    {"he", 17}, {"iw", 17}, {"hu", 18}, {"is", 19}, {"id", 20}, {"in", 20}, {"it", 21}, {"ja", 22}, {"ko", 23},
    {"lv", 24}, {"lt", 25}, {"no", 26}, {"nb", 26}, {"pl", 27}, {"pt", 28}, {"ro", 29}, {"ru", 30}, {"sr", 31},
    {"sk", 32}, {"sl", 33}, {"es", 34}, {"sv", 35}, {"th", 36}, {"tr", 37}, {"uk", 38}, {"vi", 39},
};
const int gLanguageMapCount = sizeof(gLanguageMap) / sizeof(gLanguageMap[0]);
static_assert(sizeof(gLanguageMap) / sizeof(gLanguageMap[0]) == 44, "the language table has 44 entries");

int GetSystemLanguage()
{
    // -1 means not looked up yet. It differs from the unknown value 42, so a failed lookup is kept
    // too and not repeated.
    static int language = -1;
    if (language != -1)
        return language;
    language = kSystemLanguageUnknown;
    const char* text = KorvaSystemLanguage();
    if (text == nullptr)
        return language;
    for (int i = 0; i < gLanguageMapCount; ++i)
    {
        // Comparing two characters ignores any region suffix: "pt-BR" matches "pt" and gives 28.
        if (std::strncmp(gLanguageMap[i].code, text, 2) == 0)
        {
            language = gLanguageMap[i].language;
            break;
        }
    }
    return language;
}

bool SupportsVibration()
{
    // The lambda runs during the static's one-time initialization, so a null model at the first
    // call settles the answer as false.
    static const bool supports = []() {
        const char* model = KorvaDeviceModel();
        return model != nullptr && std::strncmp(model, "iPhone", 6) == 0;
    }();
    return supports;
}

int GetDeviceGeneration()
{
    return KorvaDeviceGeneration();
}

const char* const* GetFontDirs()
{
    return KorvaFontDirs();
}

}
