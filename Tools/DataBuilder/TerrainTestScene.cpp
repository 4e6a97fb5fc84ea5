/*
 * Fills a scene with computed terrain, so the same build gives the same picture to test against.
 * The TerrainData made first is what the steps share: surface layers, grass and trees each go into
 * one of its databases, and the Terrain component takes the finished data near the end. The
 * heightmap has to exist before the trees, because their heights are read back from it. A failed
 * terrain asset, mesh or material ends the build at that point, before the light, terrain and
 * camera are made.
 */
#include "Tools/DataBuilder/TerrainTestScene.h"

#include <cmath>
#include <random>
#include <vector>

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Terrain/Terrain.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/MaterialWriter.h"
#include "Tools/DataBuilder/TerrainWriter.h"
#include "Tools/DataBuilder/TreeShaders.h"

namespace
{
// The mesh-tree shader and its billboard shader, written with the scene (a stored shader finds its dependencies in
// its own list).
Shader* TreeShader(BuiltFile& scene)
{
    // The imposter comes first because the tree's dependency list needs a pointer to it. Index 2
    // relies on the order of kBuiltTreeShaderNames, so reordering that array changes which shader
    // is written here.
    Shader* imposter = scene.Produce<Shader>();
    imposter->SetScriptUnparsed(KorvaStr(GetTreeShaderText(kBuiltTreeShaderNames[2])),
                                KorvaStr(kBuiltTreeShaderNames[2]));
    Shader* tree = scene.Produce<Shader>();
    tree->SetScriptUnparsed(KorvaStr(GetTreeShaderText(kBuiltMeshTreeShaderName)), KorvaStr(kBuiltMeshTreeShaderName));
    tree->GetDependencies().push_back(PPtr<Shader>(imposter));
    return tree;
}
}

void BuildTerrainTestScene(DataBuilder& builder, BuiltFile& scene)
{
    // A file the builder already has is reused, so the tree assets join its contents.
    BuiltFile* found = builder.FindFile("sharedassets0.assets");
    BuiltFile& assets = found != nullptr ? *found : builder.AddFile("sharedassets0.assets");
    // 129 × 129 samples, one unit apart; low rolling hills.
    std::vector<int16_t> heights(129 * 129);
    // x selects a run of 129 samples and y moves within it, the order BuildTerrainData takes. The
    // product of sine and cosine stays within ±1, so heights run from 1500 to 4500 at most, well
    // inside int16_t.
    for (int x = 0; x < 129; ++x)
        for (int y = 0; y < 129; ++y)
            heights[(size_t)y + (size_t)x * 129] =
                (int16_t)(3000.0f + 1500.0f * std::sin((float)x * 0.07f) * std::cos((float)y * 0.05f));
    // Level 3 means 16 × 8 + 1 = 129 samples a side, which must agree with the size of the heights
    // vector.
    TerrainData* data = BuildTerrainData(scene, "Terrain Test", 3, Vector3f(1, 20, 1), heights);
    if (data == nullptr)
        return;

    // Two surface layers; the loaded data makes the first one's full-weight alpha map.
    SplatDatabase& splats = data->GetSplatDatabase();
    splats.SetAlphamapResolution(16);
    splats.SetBaseMapResolution(64);
    SplatPrototype soil, stone;
    soil.texture = BuildSolidTexture(scene, "Soil", 115, 82, 51);
    soil.tileSize = Vector2f(16, 16);
    stone.texture = BuildSolidTexture(scene, "Stone", 128, 128, 128);
    stone.tileSize = Vector2f(8, 8);
    splats.GetSplatPrototypes() = {soil, stone};

    // Grass over 8 × 8 patches of 16 × 16 samples.
    DetailDatabase& details = data->GetDetailDatabase();
    DetailPrototype grass;
    grass.prototypeTexture = BuildSolidTexture(scene, "Grass", 60, 230, 40);
    grass.renderMode = kDetailMeshGrass;
    grass.minWidth = grass.maxWidth = 1.0f;
    grass.minHeight = grass.maxHeight = 1.0f;
    grass.healthyColor = grass.dryColor = ColorRGBAf(1, 1, 1, 1);
    details.GetDetailPrototypes() = {grass};
    details.SetPatchCount(8);
    details.SetPatchSamples(16);
    // One entry per patch, 8 × 8 = 64, and below one count per sample, 16 × 16 = 256. Both sizes
    // must change with the patch settings above.
    details.GetPatches().assign(64, DetailPatch());
    for (DetailPatch& patch : details.GetPatches())
    {
        patch.layerIndices = {0};
        patch.numberOfObjects.assign(256, 0);
        // Cells 0, 3, 6 up to 255 get two objects each: 86 cells, so 172 objects a patch. As 16
        // leaves a remainder of 1 when divided by 3, the filled cells shift from row to row and
        // form diagonals.
        for (size_t cell = 0; cell < 256; ++cell)
            patch.numberOfObjects[cell] = cell % 3 == 0 ? 2 : 0;
    }

    // Two mesh-tree prototypes, 200 trees in a fixed random spread.
    Shader* treeShader = TreeShader(assets);
    // Both prefabs share this one mesh and differ in their material alone.
    Mesh* box = assets.Produce<Mesh>();
    if (box == nullptr || !GenerateBuiltinMesh(*box, "Cube.fbx"))
        return;
    box->SetName("Tree box");
    const ColorRGBAf colors[2] = {ColorRGBAf(0.85f, 0.1f, 0.1f, 1), ColorRGBAf(0.9f, 0.8f, 0.1f, 1)};
    std::vector<TreePrototype>& prototypes = data->GetTreeDatabase().GetTreePrototypes();
    for (int i = 0; i < 2; ++i)
    {
        MaterialContent content;
        content.name = i == 0 ? "Red tree" : "Yellow tree";
        content.shader = treeShader;
        content.colors.emplace_back("_Color", colors[i]);
        Korva::Material* material = BuildMaterial(assets, content);
        if (material == nullptr)
            return;
        Korva::GameObject& prefab = BuildMeshTreePrefab(assets, content.name.c_str(), *box, *material);
        TreePrototype prototype;
        prototype.prefab = PPtr<Korva::GameObject>(&prefab);
        // The order of these pushes gives TreeInstance::index its meaning: 0 is the red tree, 1
        // the yellow one.
        prototypes.push_back(prototype);
    }
    // The fixed seed repeats the same spread on each run. The range below keeps trees off the
    // borders: 0.05 to 0.95 of 128 units is 6.4 to 121.6.
    std::mt19937 random(129);
    std::uniform_real_distribution<float> unit(0.05f, 0.95f);
    std::vector<TreeInstance>& instances = data->GetTreeDatabase().GetInstances();
    for (int i = 0; i < 200; ++i)
    {
        TreeInstance instance;
        // Separate declarators are evaluated left to right, so x takes the first number of each
        // pair. As two arguments of one call their order would be unspecified.
        const float x = unit(random), z = unit(random);
        // Tree positions are fractions of the terrain's size, so the height is divided by 20, the
        // y scale passed to BuildTerrainData. The two numbers must change together.
        instance.position = Vector3f(x, data->GetHeightmap().GetInterpolatedHeight(x, z) / 20.0f, z);
        instance.index = i % 2;
        // Tall and narrow, short and wide.
        instance.widthScale = instance.index == 0 ? 1.0f : 3.0f;
        instance.heightScale = instance.index == 0 ? 4.0f : 2.0f;
        instances.push_back(instance);
    }

    Korva::GameObject& lightObject = BuildGameObject(scene, "Sun", nullptr, Vector3f(0, 50, 0), Vector3f(50, 30, 0));
    Light& light = *scene.Produce<Light>();
    light.SetType(kLightDirectional);
    light.SetColor(ColorRGBAf(1, 1, 0.9f, 1));
    light.SetIntensity(1.0f);
    Korva::GameObject::AddComponentInternal(lightObject, light);

    Korva::GameObject& owner = BuildGameObject(scene, "Terrain", nullptr, Vector3f::zero);
    Terrain& terrain = BuildTerrain(scene, owner, data);
    terrain.SetDetailObjectDistance(40.0f);

    // Centred on the 128-unit side, 12 units in front of it and looking 25 degrees down. The far
    // corners are about 157 units away, well within the far plane.
    Camera& camera =
        BuildSolidColorCamera(scene, Vector3f(64, 30, -12), Vector3f(25, 0, 0), ColorRGBAf(0.2f, 0.4f, 0.9f, 1));
    camera.SetFov(60.0f);
    camera.SetNear(0.5f);
    camera.SetFar(400.0f);
}
