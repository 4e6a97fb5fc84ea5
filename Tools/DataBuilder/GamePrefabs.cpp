// The game's prefabs, stored in the shared assets of "Scrandel": the start platform, the two floor tiles, the gem,
// the gem's burst, the floating text, the shop screen and its entry. The pool spawns them at run time.
//
// Geometry of the floor: tiles sit on whole cells (x, z), one unit apart, their top at y = kTileHeight / 2 under
// the ball's centre. A path only ever steps +x or +z, so each anti-diagonal x + z holds one path cell; the cells at
// (1, -1) and (-1, 1) from a tile share its diagonal and are never path cells. Each tile fills those two with
// "gameOverWall" triggers at the ball's height: a ball that leaves a tile without the turn the path takes enters
// the wall of the next tile.
#include "Runtime/Dynamics/Dynamics3/BoxCollider.h"
#include "Runtime/Graphics/MeshFilter.h"
#include "Runtime/Graphics/MeshRenderer.h"
#include "Runtime/Graphics/Mesh/SpriteRenderer.h"
#include "Runtime/Graphics/Sprite.h"
#include "Runtime/ParticleSystem/Modules/SizeModule.h"
#include "Runtime/ParticleSystem/Modules/UVModule.h"
#include "Runtime/ParticleSystem/Modules/VelocityModule.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticleSystem/ParticleSystemRenderer.h"
#include "Runtime/TextRendering/TextMesh.h"
#include "Tools/DataBuilder/GameContent.h"
#include "Tools/DataBuilder/GameSceneCommon.h"

namespace gamecontent
{
namespace
{
// The wall cells of the start platform, relative to its centre: its +x and +z borders but the cell of the first
// tile at (4, 0, 5), and the cell where the first tile has its own wall.
void AddPlatformWalls(BuiltFile& file, Transform& platform)
{
    const int half = kStartPlatformCells / 2;
    const Vector3f firstTile = kFirstTilePosition - kStartPlatformPosition;
    for (int i = -half; i <= half; ++i)
    {
        const Vector3f xBorder((float)(half + 1), 0.0f, (float)i);
        const Vector3f zBorder((float)i, 0.0f, (float)(half + 1));
        if (!(xBorder.x == firstTile.x && xBorder.z == firstTile.z))
            AddWallCell(file, platform, xBorder, true);
        if (!(zBorder.x == firstTile.x - 1.0f && zBorder.z == firstTile.z + 1.0f))
            AddWallCell(file, platform, zBorder, false);
    }
}

Korva::GameObject& BuildTile(BuiltFile& file, const Assets& assets, const char* name)
{
    Korva::GameObject& tile = Tagged(MakeObject(file, name, nullptr), "floorCube");
    BoxCollider& box = AddComponent<BoxCollider>(file, tile);
    box.SetSize(Vector3f(1.0f, kTileHeight, 1.0f));
    AddMeshVisual(file, assets, TransformOf(tile), Vector3f(1.0f, kTileHeight, 1.0f));
    AddWallCell(file, TransformOf(tile), Vector3f(1.0f, 0.0f, -1.0f), true);
    AddWallCell(file, TransformOf(tile), Vector3f(-1.0f, 0.0f, 1.0f), false);
    return tile;
}

// A straight curve from (0, from) to (1, to), as a one-curve MinMaxCurve.
void SetGemLine(MinMaxCurve& curve, float from, float to)
{
    const float slope = to - from;
    KeyframeTpl<float> start(0.0f, from), end(1.0f, to);
    start.inSlope = start.outSlope = slope;
    end.inSlope = end.outSlope = slope;
    curve.animationCurves.max.m_Curve.clear();
    curve.animationCurves.max.m_Curve.push_back(start);
    curve.animationCurves.max.m_Curve.push_back(end);
    curve.minMaxState = kMMCCurve;
    curve.scalar = 1.0f;
    curve.RebuildOptimizedCurves();
}

}

Korva::GameObject& BuildGemEffect(BuiltFile& file, const Assets& assets)
{
    Korva::GameObject& effect = MakeObject(file, "GemParticles", nullptr);
    ParticleSystem& system = AddComponent<ParticleSystem>(file, effect);
    ParticleSystemReadOnlyState& ro = system.GetReadOnlyState();
    ro.looping = false;
    ro.playOnAwake = true;
    ro.lengthInSec = 0.6f;
    ro.randomSeed = 114;
    InitialModule& initial = system.GetInitialModule();
    initial.startLifetime.scalar = 0.5f;
    initial.startSpeed.scalar = 2.0f;
    initial.startSize.scalar = 0.15f;
    initial.startColor.minMaxState = kMMGColor;
    initial.startColor.maxColor = ToBytes(ColorRGBAf(0.85f, 0.3f, 0.9f, 1.0f));
    initial.ResetSeed(ro);
    ParticleSystemEmissionData& emission = system.GetEmissionModule().GetEmissionData();
    emission.rate.scalar = 0.0f;
    emission.rate.RebuildOptimizedCurves();
    emission.burstCount = 1;
    emission.burstTime[0] = 0.0f;
    emission.burstParticleCount[0] = 12;
    // Shrinking over the life, stepping through the four tiles of the sheet, drifting upwards.
    SizeModule& size = system.GetSizeModule();
    size.enabled = true;
    SetGemLine(size.curve, 1.0f, 0.3f);
    UVModule& sheet = system.GetUVModule();
    sheet.enabled = true;
    sheet.tilesX = 2;
    sheet.tilesY = 2;
    SetGemLine(sheet.frameOverTime, 0.0f, 1.0f);
    VelocityModule& velocity = system.GetVelocityModule();
    velocity.enabled = true;
    velocity.x.scalar = 0.0f;
    velocity.z.scalar = 0.0f;
    SetGemLine(velocity.y, 0.5f, 2.0f);
    ParticleSystemRenderer& renderer = AddComponent<ParticleSystemRenderer>(file, effect);
    renderer.SetMaterialCount(1);
    renderer.SetMaterial(PPtr<Korva::Material>(assets.particleMaterial), 0);
    return effect;
}

Prefabs BuildPrefabs(BuiltFile& file, const Assets& assets)
{
    Prefabs prefabs;

    // The start platform: kStartPlatformCells square around (1, 0, 3), holding the ball's start. Its box covers
    // only its far corner cell, so that the drop trigger takes it once the ball has left it, like a tile.
    Korva::GameObject& platform = Tagged(MakeObject(file, "StartPlatform", nullptr), "floorCube");
    const float half = (float)(kStartPlatformCells / 2);
    BoxCollider& platformBox = AddComponent<BoxCollider>(file, platform);
    platformBox.SetSize(Vector3f(1.0f, kTileHeight, 1.0f));
    platformBox.SetCenter(Vector3f(half, 0.0f, half));
    AddMeshVisual(file, assets, TransformOf(platform),
                  Vector3f((float)kStartPlatformCells, kTileHeight, (float)kStartPlatformCells));
    AddPlatformWalls(file, TransformOf(platform));
    prefabs.startPlatform = &platform;

    prefabs.tiles[0] = &BuildTile(file, assets, "TileX");
    prefabs.tiles[1] = &BuildTile(file, assets, "TileZ");

    // The gem floats 1.4 above its tile; its trigger reaches down to the ball's height.
    Korva::GameObject& gem = Tagged(MakeObject(file, "Gem", nullptr), "gem");
    BoxCollider& gemBox = AddComponent<BoxCollider>(file, gem);
    gemBox.SetIsTrigger(true);
    gemBox.SetSize(Vector3f(0.5f, 0.5f, 0.5f));
    gemBox.SetCenter(Vector3f(0.0f, kBallStart.y - 1.4f, 0.0f));
    AddSprite(file, assets, TransformOf(gem), "GemSprite", assets.gem, Vector3f(0.0f, -0.1f, 0.0f), kFacingCamera);
    prefabs.gem = &gem;

    prefabs.gemEffect = &BuildGemEffect(file, assets);

    Korva::GameObject& plusTwo = MakeObject(file, "PlusTwo", nullptr, Vector3f::zero, kFacingCamera);
    prefabs.floatingTextMesh = &AddText(file, assets, plusTwo, "+2", 0.12f, ColorRGBAf(1.0f, 1.0f, 1.0f, 1.0f));
    prefabs.floatingText = &plusTwo;

    prefabs.shopItem = &BuildShopItem(file, assets, prefabs);
    prefabs.shop = &BuildShopScreen(file, assets, prefabs);
    return prefabs;
}
}
