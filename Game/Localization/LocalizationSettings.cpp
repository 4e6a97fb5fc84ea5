/*
 * Turns a language name in either letter case into its code, with English as the fallback.
 */
#include "Game/Localization/LocalizationSettings.h"

#include "KorvaEngine/Debug.h"

namespace Game
{
LanguageCode GetLanguageEnum(const std::string& text)
{
    std::string upper = text;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = (char)(c - 'a' + 'A');
    // Unset until the parse succeeds, so it is read only then.
    LanguageCode code;
    if (TryParseLanguageCode(upper, &code))
        return code;
    const std::string message = "ERORR: There is no language: [" + upper + "]";
    KorvaEngine::Debug::LogError(brannoc::NewString(message.c_str()));
    return LanguageCode::EN;
}
}
