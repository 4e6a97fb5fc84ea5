// The numbers and texts of the game's content, and the localization resources.
#include "Tools/DataBuilder/GameContent.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "Runtime/BaseClasses/TagManager.h"
#include "Runtime/Misc/ResourceManager.h"
#include "Runtime/Scripting/TextAsset.h"
#include "Tools/DataBuilder/GameData.h"

namespace gamecontent
{
// Supplies the constants and texts that the content builders read, and writes the localization
// sheets into the built data. Tag names become numbers through TagNumber, and the build's settings
// sit in one static map that SetGameSetting changes and GameSetting reads.
// BuildLocalizationResources gets its file from ResourcesFile, makes one text asset per language
// from SheetXml and registers it with ListGameResource. The main data file and its resource
// manager must exist by then, because the listing is stored there.
const char* const kProjectTags[] = {"SoundController", "MoveDownCollider", "Shop", "floorCube", "gem", "gameOverWall"};
const int kProjectTagCount = (int)(sizeof(kProjectTags) / sizeof(kProjectTags[0]));

unsigned TagNumber(const char* name)
{
    const struct
    {
        const char* name;
        unsigned tag;
    } builtin[] = {{"MainCamera", kMainCameraTag}, {"Player", kPlayerTag}, {"GameController", kGameControllerTag}};
    for (const auto& entry : builtin)
        if (std::strcmp(entry.name, name) == 0)
            return entry.tag;
    // The number follows from the position in kProjectTags: "Shop" at index 2 gives kFirstUserTag
    // + 2. Inserting or reordering names renumbers the tags, so the array must stay in
    // registration order.
    for (int i = 0; i < kProjectTagCount; ++i)
        if (std::strcmp(kProjectTags[i], name) == 0)
            return kFirstUserTag + (unsigned)i;
    return 0;
}

const Vector3f kBallStart(0.0f, 1.22f, 2.5f);
const Vector3f kStartPlatformPosition(1.0f, 0.0f, 3.0f);
const Vector3f kFirstTilePosition(4.0f, 0.0f, 5.0f);
const Vector3f kCubeMovementDir(-0.5f, 0.0f, -0.5f);
// Relative to the moving cubes each direction is one whole step along an axis: (0.5, 0, -0.5) -
// (-0.5, 0, -0.5) = (1, 0, 0), and the other gives (0, 0, 1). This matches a path that steps only
// in +x or +z, so change these together with kCubeMovementDir.
const Vector3f kBallDirections[2] = {Vector3f(0.5f, 0.0f, -0.5f), Vector3f(-0.5f, 0.0f, 0.5f)};
const float kBallBoxSize = 0.2f;
// A wall leaves 0.15 of its cell free where the ball comes in: the ball's box (0.1 ahead of its centre) meets it
// 0.05 after the centre left the path. Across, neighbouring walls leave 0.1 between them, less than the box.
const float kWallInset = 0.15f;
const float kWallWidth = 0.9f;
const float kWallHeight = 0.6f;
// The box is centred on the tile, so its top lies at y = 1 and the ball's centre, at 1.22, runs
// 0.22 above it.
const float kTileHeight = 2.0f;
// Odd, so that 5 / 2 = 2 whole cells lie on either side of the centre cell. Around x = 1 the
// platform covers cells -1 to 3, and the first tile at x = 4 adjoins it.
const int kStartPlatformCells = 5;
const float kMoveDownSlab = 0.5f;
// The shop screen stands 10 units in front of the camera's shop station.
const Vector3f kShopScreenPosition(-14.0f + 6.124f, 0.0f - 5.0f, 4.0f + 6.124f);

namespace
{
// The map is built on the first call, so it is ready however early a setting is given. Its
// initializer fixes the set of valid names.
std::map<std::string, std::string>& Settings()
{
    static std::map<std::string, std::string> settings = {
        {"storeID", "000000000"},
        {"storeLink", "https://store.example.invalid/app/plivet"},
        {"rateURL", "https://store.example.invalid/app/plivet?action=rate"},
        {"moreAppsURL", "https://store.example.invalid/developer"},
        {"promoGame1URL", "https://store.example.invalid/app/promo1"},
        {"promoGame2URL", "https://store.example.invalid/app/promo2"},
        {"publisherID", "00000000000000000000000000000000"},
    };
    return settings;
}
}

bool SetGameSetting(const std::string& name, const std::string& value)
{
    auto it = Settings().find(name);
    // An unknown name is refused instead of inserted, so a misspelt setting is reported to the
    // caller and the map keeps its keys.
    if (it == Settings().end())
        return false;
    it->second = value;
    return true;
}

const std::string& GameSetting(const std::string& name)
{
    // Static because the function returns a reference, which must outlive the call. An unknown
    // name thus reads the same as a setting that was set to empty text.
    static const std::string empty;
    auto it = Settings().find(name);
    return it != Settings().end() ? it->second : empty;
}

const char kSheetTitle[] = "Texts";

const TextEntry kTexts[] = {
    {"GAMES_PLAYED", "Games played", "Gespielt"},
    {"BEST_SCORE", "Best score", "Bestwert"},
    {"INFO_TEXT1", "Tap to change the ball's direction.", "Tippe, um die Richtung der Kugel zu wechseln."},
    {"INFO_TEXT2", "Stay on the path and collect gems.", "Bleib auf dem Weg und sammle Edelsteine."},
    {"INFO_TEXT3", "Gems buy new balls in the shop.", "Mit Edelsteinen kaufst du neue Kugeln im Laden."},
    {"INFO_TEXT4", "Have fun!", "Viel Spass!"},
    {"SHARE_TEXT1", "I scored", "Ich habe"},
    {"SHARE_TEXT2", "points. Can you beat me?", "Punkte erreicht. Schaffst du mehr?"},
    {"TOUCH_TO_START", "Touch to start", "Tippen zum Starten"},
    {"GAME_OVER", "Game over", "Spiel vorbei"},
    {"SCORE", "Score", "Punkte"},
    {"NEW_HIGHSCORE", "New best!", "Neuer Bestwert!"},
    {"NEW", "New", "Neu"},
    {"SHOP", "Shop", "Laden"},
    {"INFO", "Info", "Info"},
};
const int kTextCount = (int)(sizeof(kTexts) / sizeof(kTexts[0]));

namespace
{
// Appends to a separate string in one pass, so the ampersand of an inserted entity is not escaped
// again. The text must not be null.
std::string EscapeXml(const char* text)
{
    std::string out;
    for (const char* c = text; *c != 0; ++c)
    {
        switch (*c)
        {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += *c;
        }
    }
    return out;
}
}

std::string SheetXml(int language)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<texts>\n";
    // Keys are written unescaped, so those in kTexts must stay free of XML special characters. Any
    // language other than 0 selects the German column.
    for (const TextEntry& entry : kTexts)
        xml += std::string("  <entry name=\"") + entry.key + "\">" +
               EscapeXml(language == 0 ? entry.english : entry.german) + "</entry>\n";
    xml += "</texts>\n";
    return xml;
}

BuiltFile* ResourcesFile(DataBuilder& builder)
{
    // Looking the file up first lets repeated calls, and GetResourcesFile, share one file of this
    // name.
    if (BuiltFile* file = builder.FindFile(kResourcesFileName))
        return file;
    return builder.FindFile(kMainDataFileName) != nullptr ? &builder.AddFile(kResourcesFileName) : nullptr;
}

bool ListGameResource(DataBuilder& builder, const std::string& path, Object& object)
{
    BuiltFile* mainData = builder.FindFile(kMainDataFileName);
    if (mainData == nullptr)
        return false;
    for (const WrittenObject& written : mainData->GetObjects())
        if (written.object != nullptr && written.object->GetClassID() == ClassID(ResourceManager))
        {
            // Paths are kept lower-case; loads ignore ASCII case.
            std::string lower = path;
            // The cast keeps bytes above 127 from reaching tolower as negative values, for which
            // its behaviour is undefined.
            for (char& c : lower)
                c = (char)std::tolower((unsigned char)c);
            static_cast<ResourceManager*>(written.object)
                ->GetContainer()
                .insert({KorvaStr(lower.c_str()), PPtr<Object>(&object)});
            return true;
        }
    std::fprintf(stderr, "The main data file has no resource manager to list %s\n", path.c_str());
    return false;
}

void BuildLocalizationResources(DataBuilder& builder)
{
    BuiltFile* file = ResourcesFile(builder);
    if (file == nullptr)
        return;
    // The order must match the language numbers of SheetXml: index 0 is English, 1 is German.
    const char* const codes[] = {"EN", "DE"};
    for (int language = 0; language < 2; ++language)
    {
        TextAsset* sheet = file->Produce<TextAsset>();
        // For language 0 the asset is named "EN_Texts", and its path "Languages/EN_Texts" is
        // listed as "languages/en_texts". Only the path is lowered.
        const std::string name = std::string(codes[language]) + "_" + kSheetTitle;
        sheet->SetName(name.c_str());
        const std::string xml = SheetXml(language);
        sheet->SetScript(xml.c_str(), false);
        ListGameResource(builder, "Languages/" + name, *sheet);
    }
}
}
