/*
 * Turns language sheets into XML text assets and lists them, with one settings asset, under
 * resource paths. BuildLocalizationResources drives the work: it fetches the resources file, adds
 * and lists the settings, then produces one text asset per sheet from FormatLanguageSheet. It
 * stops at the first step that fails and takes back nothing already produced.
 */
#include "Tools/DataBuilder/LocalizationResources.h"

#include "Runtime/Brannoc/DizeVevozidez.h"
#include "Runtime/Scripting/TextAsset.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/ScriptComponents.h"

namespace
{
// Builds a new string in one pass over the source, so the ampersand of a replacement is not
// escaped again: R&D becomes R&amp;D.
std::string EscapeXml(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text)
    {
        switch (c)
        {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        default: escaped += c; break;
        }
    }
    return escaped;
}
}

std::string FormatLanguageSheet(const LanguageSheet& sheet)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<texts>\n";
    for (const std::pair<std::string, std::string>& entry : sheet.texts)
        xml += "  <entry key=\"" + EscapeXml(entry.first) + "\">" + EscapeXml(entry.second) + "</entry>\n";
    xml += "</texts>\n";
    return xml;
}

bool BuildLocalizationResources(DataBuilder& builder, const std::vector<std::string>& sheetTitles,
                                const std::vector<LanguageSheet>& sheets, const std::string& defaultLangCode,
                                bool useSystemLanguagePerDefault)
{
    BuiltFile* file = GetResourcesFile(builder);
    if (file == nullptr)
        return false;
    std::vector<ScriptField> titles;
    for (const std::string& title : sheetTitles)
        titles.push_back(ScriptField(title));
    DizeVevozidez* settings = AddScriptAsset(*file, "LocalizationSettings", "LocalizationSettings",
                                             {{"sheetTitles", ScriptField::Array(titles)},
                                              {"useSystemLanguagePerDefault", useSystemLanguagePerDefault},
                                              {"defaultLangCode", defaultLangCode}});
    if (settings == nullptr || !ListResource(builder, "Languages/LocalizationSettings", *settings))
        return false;
    // Sheet names are made from the first title, so without one only the settings are written, and
    // that counts as success.
    if (sheetTitles.empty())
        return true;
    for (const LanguageSheet& sheet : sheets)
    {
        TextAsset* text = file->Produce<TextAsset>();
        if (text == nullptr)
            return false;
        // Code "DE" and first title "Texts" give the asset "DE_Texts", listed as
        // "Languages/DE_Texts".
        const std::string name = sheet.code + "_" + sheetTitles[0];
        text->SetName(name.c_str());
        text->SetScript(FormatLanguageSheet(sheet).c_str(), false);
        if (!ListResource(builder, "Languages/" + name, *text))
            return false;
    }
    return true;
}
