#pragma once

// The localization lookup's resources: the settings asset "Languages/LocalizationSettings" (sheet titles, the
// device language on by default, the default language code) and one text sheet per language and title,
// "Languages/<code>_<title>", each an XML text of "entry" elements keyed by their first attribute. The texts are
// escaped for XML here; the lookup trims each text, so leading and trailing white space does not survive.
//
//     BuildLocalizationResources(builder, {"Texts"}, {{"EN", {{"BEST_SCORE", "Best score"}}},
//                                                     {"DE", {{"BEST_SCORE", "Bestes Ergebnis"}}}});
//
// Needs the script assets of the game (BuildGameScripts) for the settings asset's class.
#include <string>
#include <utility>
#include <vector>

class DataBuilder;

struct LanguageSheet
{
    std::string code; // resource code, "EN", "DE", "EN_GB", ...
    std::vector<std::pair<std::string, std::string> > texts; // key, text; written in this order
};

// The sheets are written for the first title only. False (after a message) without a resource manager or
// without the settings class.
bool BuildLocalizationResources(DataBuilder& builder, const std::vector<std::string>& sheetTitles,
                                const std::vector<LanguageSheet>& sheets, const std::string& defaultLangCode = "EN",
                                bool useSystemLanguagePerDefault = true);

// The sheet's XML text.
std::string FormatLanguageSheet(const LanguageSheet& sheet);
