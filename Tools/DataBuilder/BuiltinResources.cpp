// "korva default resources": one object per row of the built-in table whose class can be made here, named as
// the row, in ascending local identifier. Rows of classes not built yet are left out. Script rows name their class
// in the engine's script assembly (the row's name, namespace "KorvaEngine", "KorvaEngine.dll"). Shader rows are
// written only for shaders with a text. Of the texture rows the font atlas, the spot-light cookie "Soft.psd" and,
// when the builder runs the script runtime, the GUI skin's backgrounds (all made here) are written, the skin itself
// after the table (its script row comes later); the halo's wait for their content;
// the built-in font is dynamic and carries the bytes of a Liberation Sans file. Of the material rows only the font's
// and the sprites' are written (Font.shader over the atlas; Sprites-Default.shader, whose texture each sprite
// renderer supplies).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Brannoc/BrannocScript.h"
#include "Runtime/Brannoc/DizeVevozidez.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/TextRendering/Font.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Shaders/Shader.h"
#include "Tools/DataBuilder/BuiltinShaders.h"
#include "Tools/DataBuilder/BuiltinSkin.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/MaterialWriter.h"

const char kBuiltinFontFile[] = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";

namespace
{
const char kBuiltinFontName[] = "Arial.ttf";

const char kBuiltinFontShaderName[] = "Font.shader";
const char kBuiltinFontTextureProperty[] = "_MainTex";
const char kSpritesDefaultMaterialName[] = "Sprites-Default.mat";
const char kSpritesDefaultShaderName[] = "Sprites-Default.shader";
const char kSpotCookieName[] = "Soft.psd";
const char kBuiltinSkinName[] = "GameSkin/GameSkin.guiskin";
const char kBuiltinSkinScriptName[] = "GUISkin";
const int kSpotCookieSize = 64;

bool IsBuiltinFontRow(const BuiltinResourceManager::Row& row, int classID)
{
    return std::strcmp(row.name, kBuiltinFontName) == 0 &&
           (classID == ClassID(Font) || classID == ClassID(Texture2D) || classID == ClassID(Material));
}

bool IsSpotCookieRow(const BuiltinResourceManager::Row& row, int classID)
{
    return classID == ClassID(Texture2D) && std::strcmp(row.name, kSpotCookieName) == 0;
}

// The default spot-light cookie: a round spot, full inside a third of its radius and falling off smoothly to
// nothing at the rim; clamped, so that the area outside the cone stays dark.
void FillSpotCookie(Texture2D& texture)
{
    texture.InitTexture(kSpotCookieSize, kSpotCookieSize, kTexFormatAlpha8, 0, 1);
    uint8_t* pixels = texture.GetRawImageData();
    const float center = (kSpotCookieSize - 1) * 0.5f;
    for (int y = 0; y < kSpotCookieSize; ++y)
        for (int x = 0; x < kSpotCookieSize; ++x)
        {
            const float dx = (x - center) / center, dy = (y - center) / center;
            float t = (std::sqrt(dx * dx + dy * dy) - 1.0f / 3.0f) * 1.5f;
            t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
            const float value = 1.0f - t * t * (3.0f - 2.0f * t);
            pixels[y * kSpotCookieSize + x] = (uint8_t)(value * 255.0f + 0.5f);
        }
    texture.GetSettings().m_WrapMode = kTexWrapClamp;
}

bool IsSpritesDefaultMaterialRow(const BuiltinResourceManager::Row& row, int classID)
{
    return classID == ClassID(Material) && std::strcmp(row.name, kSpritesDefaultMaterialName) == 0;
}

// The built-in font: dynamic, its own file's bytes, size 16, ascent computed when it loads.
bool FillBuiltinFont(TextRenderingPrivate::Font& font, const char* fontFile)
{
    std::ifstream in(fontFile, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof())
        return false;
    if (bytes.empty())
        return false;
    font.SetConvertCase(TextRenderingPrivate::Font::kDynamicFont);
    font.GetFontData().assign(bytes.begin(), bytes.end());
    font.GetFontNames().assign(1, "Arial");
    font.SetFontSize(16);
    font.SetAscent(0.0f);
    return true;
}
}

bool BuildBuiltinResources(BuiltFile& builtinResources, const char* fontFile)
{
    TextRenderingPrivate::Font* builtinFont = nullptr;
    Texture2D* builtinFontTexture = nullptr;
    Korva::Material* builtinFontMaterial = nullptr;
    Shader* builtinFontShader = nullptr;
    Shader* spritesDefaultShader = nullptr;
    // The skin and its backgrounds need the script runtime (the skin is a script asset).
    const bool skin = CanBuildBuiltinSkin();
    DizeVevozidez* skinObject = nullptr;
    BrannocScript* skinScript = nullptr;
    std::map<std::string, Texture2D*> skinTextures;
    int count = 0;
    const BuiltinResourceManager::Row* rows = BuiltinResourceManager::GetRows(count);
    std::vector<const BuiltinResourceManager::Row*> sorted;
    for (int i = 0; i < count; ++i)
        sorted.push_back(&rows[i]);
    std::sort(sorted.begin(), sorted.end(),
              [](const BuiltinResourceManager::Row* a, const BuiltinResourceManager::Row* b) {
                  return a->localIdentifier < b->localIdentifier;
              });
    for (const BuiltinResourceManager::Row* row : sorted)
    {
        const int classID = Object::StringToClassID(row->className);
        const Object::RTTI* rtti = classID >= 0 ? Object::ClassIDToRTTI(classID) : nullptr;
        if (skin && classID == ClassID(DizeVevozidez) && std::strcmp(row->name, kBuiltinSkinName) == 0)
        {
            skinObject = ProduceBuiltinSkin(builtinResources, *row);
            continue;
        }
        const bool skinTexture = skin && IsBuiltinSkinTextureRow(*row, classID);
        if (rtti == nullptr || rtti->factory == nullptr || rtti->isAbstract || classID == ClassID(DizeVevozidez) ||
            (classID == ClassID(Texture2D) && !IsBuiltinFontRow(*row, classID) && !IsSpotCookieRow(*row, classID) &&
             !skinTexture) ||
            (classID == ClassID(Material) && !IsBuiltinFontRow(*row, classID) &&
             !IsSpritesDefaultMaterialRow(*row, classID)))
            continue;
        // The sprite material's row comes after its shader's.
        if (IsSpritesDefaultMaterialRow(*row, classID))
        {
            MaterialContent content;
            content.name = row->name;
            content.shader = spritesDefaultShader;
            BuildMaterial(builtinResources, content, row->localIdentifier);
            continue;
        }
        // The font material's row comes before its shader and atlas: both are set on it once they exist.
        if (classID == ClassID(Material))
        {
            MaterialContent content;
            content.name = row->name;
            builtinFontMaterial = BuildMaterial(builtinResources, content, row->localIdentifier);
            continue;
        }
        const char* shaderText = classID == ClassID(Shader) ? GetBuiltinShaderText(row->name) : nullptr;
        if (classID == ClassID(Shader) && shaderText == nullptr)
            continue;
        if (Object* object = builtinResources.ProduceAt(classID, row->localIdentifier))
        {
            object->SetName(row->name);
            if (classID == ClassID(Mesh))
                GenerateBuiltinMesh(static_cast<Mesh&>(*object), row->name);
            if (shaderText != nullptr)
                static_cast<Shader*>(object)->SetScriptDontDirty(shaderText);
            if (classID == ClassID(Shader) && std::strcmp(row->name, kBuiltinFontShaderName) == 0)
                builtinFontShader = static_cast<Shader*>(object);
            if (classID == ClassID(Shader) && std::strcmp(row->name, kSpritesDefaultShaderName) == 0)
                spritesDefaultShader = static_cast<Shader*>(object);
            if (classID == ClassID(BrannocScript))
                static_cast<BrannocScript*>(object)->SetScriptClassNames(row->name, "KorvaEngine", "KorvaEngine.dll");
            if (classID == ClassID(BrannocScript) && std::strcmp(row->name, kBuiltinSkinScriptName) == 0)
                skinScript = static_cast<BrannocScript*>(object);
            if (skinTexture)
            {
                FillBuiltinSkinTexture(static_cast<Texture2D&>(*object), row->name);
                skinTextures[row->name] = static_cast<Texture2D*>(object);
            }
            if (IsBuiltinFontRow(*row, classID) && classID == ClassID(Font))
            {
                builtinFont = static_cast<TextRenderingPrivate::Font*>(object);
                if (!FillBuiltinFont(*builtinFont, fontFile))
                {
                    std::fprintf(stderr, "The built-in font needs the font file %s, which cannot be read\n", fontFile);
                    return false;
                }
            }
            if (IsSpotCookieRow(*row, classID))
                FillSpotCookie(static_cast<Texture2D&>(*object));
            if (IsBuiltinFontRow(*row, classID) && classID == ClassID(Texture2D))
            {
                builtinFontTexture = static_cast<Texture2D*>(object);
                builtinFontTexture->InitTexture(256, 256, kTexFormatAlpha8, 0, 1);
            }
        }
    }
    if (skinObject != nullptr &&
        (skinScript == nullptr || !FillBuiltinSkin(*skinObject, *skinScript, skinTextures, builtinFont)))
        return false;
    // The atlas comes after the font in the table.
    if (builtinFont != nullptr && builtinFontTexture != nullptr)
        builtinFont->SetTexture(PPtr<Texture>(builtinFontTexture));
    if (builtinFontMaterial != nullptr)
    {
        if (builtinFontTexture != nullptr)
        {
            Vireshold::FastPropertyName property;
            property.Init(kBuiltinFontTextureProperty);
            builtinFontMaterial->GetSavedProperties().m_TexEnvs[property].m_Texture = builtinFontTexture;
        }
        if (builtinFontShader != nullptr)
            builtinFontMaterial->SetShader(builtinFontShader);
        if (builtinFont != nullptr)
            builtinFont->SetMaterial(PPtr<Korva::Material>(builtinFontMaterial));
    }
    return true;
}
