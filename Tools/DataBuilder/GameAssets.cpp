// The game's assets, all made in code: the ball skins and the small pictures of the scene as sprites, the tile mesh
// and its material, the particle look of the gem effect, and the clips of the sound player.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Sprite.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/TextRendering/Font.h"
#include "Tools/DataBuilder/ClipWriter.h"
#include "Tools/DataBuilder/GameContent.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/LitShader.h"
#include "Tools/DataBuilder/MaterialWriter.h"
#include "Tools/DataBuilder/ParticleAssets.h"

namespace gamecontent
{
// The first colour is also the starting "_Color" of the tile material.
const ColorRGBAf kCubeColors[6] = {
    ColorRGBAf(0.95f, 0.76f, 0.31f, 1.0f), ColorRGBAf(0.97f, 0.51f, 0.33f, 1.0f), ColorRGBAf(0.30f, 0.56f, 0.47f, 1.0f),
    ColorRGBAf(0.37f, 0.68f, 0.34f, 1.0f), ColorRGBAf(0.55f, 0.42f, 0.78f, 1.0f), ColorRGBAf(0.29f, 0.60f, 0.85f, 1.0f),
};
const ColorRGBAf kHighScoreColors[4] = {
    ColorRGBAf(0.98f, 0.80f, 0.25f, 1.0f), // background, new best
    ColorRGBAf(1.0f, 1.0f, 1.0f, 1.0f),    // background, no new best
    ColorRGBAf(1.0f, 1.0f, 1.0f, 1.0f),    // text, new best
    ColorRGBAf(0.2f, 0.2f, 0.2f, 1.0f),    // text, no new best
};
const ColorRGBAf kBgSpriteColors[3] = {
    ColorRGBAf(0.85f, 0.85f, 0.85f, 1.0f), // not owned
    ColorRGBAf(1.0f, 1.0f, 1.0f, 1.0f),    // owned
    ColorRGBAf(0.55f, 0.85f, 0.45f, 1.0f), // equipped
};
// The same colour that BuildFirstScene gives its camera as background.
const ColorRGBAf kBackgroundColor(0.19f, 0.55f, 0.71f, 1.0f);
// Also the divisor of the skins' hues: with 12 skins each hue is a twelfth of the circle from the
// last, so another count recolours the existing skins.
const int kSkinCount = 12; // two columns of six rows: the whole shop on one screen

// Lengths are in frames at kClipFrequency: 2205 frames last 0.1 s and 8820 last 0.4 s.
const ClipContent kClips[] = {
    {"moveSound", "move", 2205, 660.0f, 0.5f},        {"swooshSound", "swoosh", 8820, 180.0f, 0.5f},
    {"menuClick", "menuClick", 1764, 880.0f, 0.5f},   {"changeColor", "changeColor", 6615, 520.0f, 0.4f},
    {"purchaseSound", "purchase", 6615, 990.0f, 0.5f}, {"equipSound", "equip", 3308, 740.0f, 0.5f},
    {"errorSound", "error", 4410, 150.0f, 0.5f},      {"gemSound", "gemCollect", 4410, 1320.0f, 0.5f},
};
const int kClipCount = (int)(sizeof(kClips) / sizeof(kClips[0]));

namespace
{
const int kClipFrequency = 22050;
// The highlight texture has its own literal 64 but shares kSkinPixelsPerUnit, so both sizes must
// change together for the sheen to keep fitting the ball.
const int kSkinPixels = 64;
// Ball skins are 0.44 units across: the ball's centre is 0.22 above the tiles' top.
const float kSkinPixelsPerUnit = kSkinPixels / 0.44f;

// Clamps first, because converting a float outside the byte's range is undefined, then rounds to
// nearest: 0.5 gives 128 and 0.35 gives 89.
uint8_t Byte(float value)
{
    value = value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value);
    return (uint8_t)(value * 255.0f + 0.5f);
}

// A fully saturated colour for a hue that must not be negative, since the sector indexes the
// table. Whole turns wrap, so 1 gives the same red as 0. For hue 0.25, h is 1.5, x is 0.5 and the
// sector is 1, which gives (0.5, 1, 0).
ColorRGBAf Hue(float hue)
{
    const float h = std::fmod(hue, 1.0f) * 6.0f;
    const float x = 1.0f - std::fabs(std::fmod(h, 2.0f) - 1.0f);
    const int sector = (int)h;
    const float rgb[6][3] = {{1, x, 0}, {x, 1, 0}, {0, 1, x}, {0, x, 1}, {x, 0, 1}, {1, 0, x}};
    return ColorRGBAf(rgb[sector][0], rgb[sector][1], rgb[sector][2], 1.0f);
}

// A square RGBA texture whose texel colours come from the function (u, v in 0..1 at texel centres).
template<class Fill>
Texture2D* MakeTexture(BuiltFile& file, const char* name, int size, Fill fill)
{
    Texture2D* texture = file.Produce<Texture2D>();
    texture->SetName(name);
    texture->InitTexture(size, size, kTexFormatRGBA32, 0, 1);
    uint8_t* pixels = texture->GetRawImageData();
    // Row 0 holds the smallest v, so v grows with the row. At size 32 the centres run from
    // 0.015625 to 0.984375.
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
        {
            const ColorRGBAf c = fill((x + 0.5f) / size, (y + 0.5f) / size);
            uint8_t* texel = pixels + ((size_t)y * size + x) * 4;
            texel[0] = Byte(c.r);
            texel[1] = Byte(c.g);
            texel[2] = Byte(c.b);
            texel[3] = Byte(c.a);
        }
    // Clamped so that filtering at an edge doesn't pick up texels from the opposite side.
    texture->GetSettings().m_WrapMode = kTexWrapClamp;
    return texture;
}

// Takes the width for both sides, so the texture must be square. The pivot is the centre, and the
// sprite is size / pixelsPerUnit units across: the gem's 32 texels at 32 / 0.4 make 0.4 units.
Sprite* MakeSprite(BuiltFile& file, const char* name, Texture2D* texture, float pixelsPerUnit)
{
    Sprite* sprite = file.Produce<Sprite>();
    sprite->SetName(name);
    const float size = (float)texture->GetDataWidth();
    sprite->Initialize(texture, Rectf(0, 0, size, size), Vector2f(0.5f, 0.5f), pixelsPerUnit, 0,
                       kSpriteMeshTypeFullRect, Vector4f());
    sprite->GetRenderDataForPlayMode().CalculateUVs(false);
    return sprite;
}

// Coverage of a disc of radius r around the centre, with a one-texel soft rim.
float Disc(float u, float v, float r, int size)
{
    const float d = std::sqrt((u - 0.5f) * (u - 0.5f) + (v - 0.5f) * (v - 0.5f));
    // Full inside r - 1/size, zero from r outwards and linear between. For r 0.48 at size 64 the
    // rim runs from 0.464375 to 0.48.
    const float t = (r - d) * size;
    return t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
}

// Skin i: a hue of its own and one of four patterns (plain, ring, stripe, dots).
ColorRGBAf SkinTexel(int skin, float u, float v)
{
    // Skin 0 is white, as its hue of 0 would be red. Skin 3 of 12 gets hue 0.25.
    const ColorRGBAf base = skin == 0 ? ColorRGBAf(1.0f, 1.0f, 1.0f, 1.0f) : Hue((float)skin / kSkinCount);
    const ColorRGBAf dark(base.r * 0.55f, base.g * 0.55f, base.b * 0.55f, 1.0f);
    const float du = u - 0.5f, dv = v - 0.5f;
    const float d = std::sqrt(du * du + dv * dv);
    bool accent = false;
    switch (skin % 4)
    {
    case 1: accent = d > 0.30f && d < 0.38f; break;
    case 2: accent = std::fabs(dv) < 0.08f; break;
    // Diagonal bands: (u + v) * 6 runs from 0 to 12 across the square, and the accent covers every
    // other unit of it.
    case 3: accent = std::fmod((u + v) * 6.0f, 2.0f) < 1.0f; break;
    default: break;
    }
    ColorRGBAf c = accent ? dark : base;
    // Set last, because base and dark both carry alpha 1 and the disc has to cut out either.
    c.a = Disc(u, v, 0.48f, kSkinPixels);
    return c;
}

// Matches class and name together, since the built-in font and its material are both called
// "Arial.ttf". The first match wins.
Korva::GameObject* FindNamed(BuiltFile& file, int classID, const char* name)
{
    for (const WrittenObject& written : file.GetObjects())
        if (written.object != nullptr && written.object->GetClassID() == classID &&
            std::strcmp(written.object->GetName(), name) == 0)
            return reinterpret_cast<Korva::GameObject*>(written.object);
    return nullptr;
}

}

// Needs the built-in resources built beforehand, as BuildGame does. A missing file returns false
// without a message, a missing object with one. The other assets are filled in by BuildAssets.
bool FindBuiltinAssets(DataBuilder& builder, Assets& assets)
{
    BuiltFile* builtin = builder.FindFile(kBuiltinResourcesFileName);
    if (builtin == nullptr)
        return false;
    assets.font = reinterpret_cast<TextRenderingPrivate::Font*>(FindNamed(*builtin, ClassID(Font), "Arial.ttf"));
    assets.fontMaterial =
        reinterpret_cast<Korva::Material*>(FindNamed(*builtin, ClassID(Material), "Arial.ttf"));
    assets.spriteMaterial =
        reinterpret_cast<Korva::Material*>(FindNamed(*builtin, ClassID(Material), "Sprites-Default.mat"));
    if (assets.font == nullptr || assets.fontMaterial == nullptr || assets.spriteMaterial == nullptr)
    {
        std::fprintf(stderr, "The built-in font or sprite material is missing from the built-in resources\n");
        return false;
    }
    return true;
}

// Local identifiers follow the order of production, so moving, adding or removing a step here
// renumbers the objects after it in the file.
void BuildAssets(DataBuilder& builder, BuiltFile& sharedAssets, Assets& assets)
{
    for (int i = 0; i < kSkinCount; ++i)
    {
        char name[32];
        std::snprintf(name, sizeof(name), "Ball%02d", i);
        Texture2D* texture = MakeTexture(sharedAssets, name, kSkinPixels,
                                         [i](float u, float v) { return SkinTexel(i, u, v); });
        // Pushed in order, so an index into skins is the skin number, and "Ball00" to "Ball11"
        // match it.
        assets.skins.push_back(MakeSprite(sharedAssets, name, texture, kSkinPixelsPerUnit));
    }
    Texture2D* shadow = MakeTexture(sharedAssets, "Shadow", 32, [](float u, float v) {
        return ColorRGBAf(0.0f, 0.0f, 0.0f, 0.35f * Disc(u, v, 0.46f, 32));
    });
    assets.shadow = MakeSprite(sharedAssets, "Shadow", shadow, 32 / 0.44f);
    // The spinning visual: a light sheen over the skin, off centre so that its turn shows.
    Texture2D* highlight = MakeTexture(sharedAssets, "Highlight", 64, [](float u, float v) {
        // The second disc is centred at u 0.34, v 0.66. It reaches about 0.39 from the middle,
        // which keeps the sheen inside the ball's own disc.
        const float sheen = Disc(u, v, 0.48f, 64) * Disc(u + 0.16f, v - 0.16f, 0.16f, 64);
        return ColorRGBAf(1.0f, 1.0f, 1.0f, 0.6f * sheen);
    });
    assets.highlight = MakeSprite(sharedAssets, "Highlight", highlight, kSkinPixelsPerUnit);
    Texture2D* gem = MakeTexture(sharedAssets, "Gem", 32, [](float u, float v) {
        // The sum of the two distances gives a diamond with its corners 0.45 from the centre. Its
        // alpha is either 0 or 1, without a soft rim.
        const float d = std::fabs(u - 0.5f) + std::fabs(v - 0.5f);
        return ColorRGBAf(0.75f + 0.25f * (v - 0.5f), 0.25f, 0.85f, d < 0.45f ? 1.0f : 0.0f);
    });
    assets.gem = MakeSprite(sharedAssets, "Gem", gem, 32 / 0.4f);
    Texture2D* panel = MakeTexture(sharedAssets, "Panel", 8, [](float, float) {
        return ColorRGBAf(1.0f, 1.0f, 1.0f, 1.0f);
    });
    // 8 texels at 8 per unit make the panel one unit wide, so an object's scale is its size in
    // units.
    assets.panel = MakeSprite(sharedAssets, "Panel", panel, 8.0f);

    assets.tileMesh = sharedAssets.Produce<Mesh>();
    assets.tileMesh->SetName("Tile");
    GenerateBuiltinMesh(*assets.tileMesh, "Cube.fbx");
    Shader* litShader = BuildLitShader(sharedAssets);
    MaterialContent tile;
    tile.name = "Tile";
    tile.shader = litShader;
    tile.colors.push_back({"_Color", kCubeColors[0]});
    assets.tileMaterial = BuildMaterial(sharedAssets, tile);

    Shader* particleShader = sharedAssets.Produce<Shader>();
    particleShader->SetName("Particles/Alpha Blended");
    particleShader->SetScriptDontDirty(GetParticleShaderText());
    // A 2 × 2 sheet of soft dots, one colour a tile, frames in reading order from the top row: opaque in each
    // middle, fading out to each rim. Light colours, so that the effect keeps its start colour's purple.
    Texture2D* dot = MakeTexture(sharedAssets, "Dot Sheet", 64, [](float u, float v) {
        static const ColorRGBAf kSheetColors[4] = {ColorRGBAf(1.0f, 1.0f, 1.0f, 1.0f), ColorRGBAf(1.0f, 0.7f, 1.0f, 1.0f),
                                                   ColorRGBAf(0.8f, 0.8f, 1.0f, 1.0f), ColorRGBAf(1.0f, 1.0f, 0.85f, 1.0f)};
        // The upper half of v is the first row, as v grows upwards: u 0.7, v 0.2 is tile 1 + 2 =
        // 3.
        const int tile = (u < 0.5f ? 0 : 1) + (v >= 0.5f ? 0 : 2);
        const float lu = u * 2.0f - std::floor(u * 2.0f), lv = v * 2.0f - std::floor(v * 2.0f);
        // Doubled so that 1 falls on the middle of a tile's edge. Alpha is 1 up to 0.3, 0.5 at
        // 0.65 and 0 from 1 on, so neighbouring dots don't run into each other.
        const float d = std::sqrt((lu - 0.5f) * (lu - 0.5f) + (lv - 0.5f) * (lv - 0.5f)) * 2.0f;
        const float a = d >= 1.0f ? 0.0f : (d <= 0.3f ? 1.0f : 1.0f - (d - 0.3f) / 0.7f);
        ColorRGBAf c = kSheetColors[tile];
        c.a = a;
        return c;
    });
    MaterialContent particles;
    particles.name = "Gem Burst";
    particles.shader = particleShader;
    MaterialContent::TexEnv mainTex;
    mainTex.name = "_MainTex";
    mainTex.texture = dot;
    particles.texEnvs.push_back(mainTex);
    assets.particleMaterial = BuildMaterial(sharedAssets, particles);

    // Named after the shared assets file and owned by the builder, whose WriteFiles writes it
    // after the data files.
    ClipWriter& clips = builder.AddClipResource(sharedAssets.GetName() + ".resource");
    for (const ClipContent& content : kClips)
    {
        const GeneratedSound sound = {content.name, 1, kClipFrequency, content.frames, content.toneHz, content.level};
        // Keyed by field, so two entries with the same field would leave only the later clip in
        // the map.
        assets.clips[content.field] = clips.AddClip(sharedAssets, sound);
    }
}
}
