#pragma once

// The localization settings' language-name lookup.
#include <string>

#include "Game/Localization/LanguageCode.h"

namespace Game
{
// The member named by the text in upper case (ASCII letters); else logs "ERORR: There is no language: [TEXT]" as
// an error and gives EN.
LanguageCode GetLanguageEnum(const std::string& text);
}
