#pragma once

// The game's data folder: which files it has and what goes into each. Every kind of content has its own source
// file; BuildGameData calls them in a fixed order, so the files come out the same on every run.
#include <cstdint>
#include <string>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector3.h"

class DataBuilder;
class BuiltFile;
class PreloadData;
class LightmapSettings;
class Texture2D;

// File names of the data folder.
extern const char kMainDataFileName[];      // "mainData": global managers and the first scene (level 0)
extern const char kLevelFileNameFormat[];   // "level%d": level i >= 1 is "level" + (i - 1)
extern const char kSharedAssetsFileNameFormat[]; // "sharedassets%d.assets": the assets of level i
extern const char kBuiltinResourcesFileName[];   // "korva default resources": the engine's built-in resources

// Local identifier 1 of a shared-assets file belongs to its preload data.
const int64_t kPreloadDataLocalID = 1;

// The scenes of the build, as authored paths, in build order.
extern const char* const kGameLevels[];
extern const int kGameLevelCount;

// Makes every object of the game's data; false when a needed input file is missing.
bool BuildGameData(DataBuilder& builder);

// The content, one function per source file.
void BuildGlobalManagers(BuiltFile& mainData);
// The kits' resources in their own file, listed in the main data file's resource manager (made last): the text
// asset "Settings/CryptoPlayerPrefs" with the encrypted preferences' key settings, when the build gives them.
extern const char kResourcesFileName[]; // "resources.assets"
void SetCryptoPrefsKeySettings(const std::string& text);
// The hardware report's endpoint and salt as "<base URL> <salt>": the text asset "Settings/HardwareReport" (the URL,
// a line feed, the salt), when the build gives them.
void SetHardwareReportSettings(const std::string& text);
void BuildGameResources(DataBuilder& builder);
// The resources file, added on first use; null (after a message) without a resource manager in the main data file.
BuiltFile* GetResourcesFile(DataBuilder& builder);
// Lists a built object under the resource path (kept in lower case); false without a resource manager.
bool ListResource(DataBuilder& builder, const std::string& path, Object& object);
// A scene's level managers, stored ahead of its game objects; the lightmap settings made are returned (null when
// they cannot be produced) so that a scene can fill the rest of their record.
LightmapSettings* BuildLevelManagers(BuiltFile& scene, int lightmapCount);
// Two one-colour lightmap textures (kFixtureLightmapColors, in order) for lightmapped fixtures; false when they cannot
// be made.
extern const ColorRGBA32 kFixtureLightmapColors[2];
bool BuildFixtureLightmaps(BuiltFile& file, Texture2D* lightmaps[2]);
// Level i's shared-assets file, added with its preload data (local identifier 1) unless the build has it already.
BuiltFile& AddSharedAssetsFile(DataBuilder& builder, int level);
// Fills the preload data (local identifier 1) of a shared-assets file once its assets are made.
void BuildPreloadData(const BuiltFile& sharedAssets, PreloadData& preload);
// The rows of the built-in resource table whose classes exist, under their fixed local identifiers.
// False (after a message) when the built-in font's file cannot be read.
extern const char kBuiltinFontFile[];
bool BuildBuiltinResources(BuiltFile& builtinResources, const char* fontFile = kBuiltinFontFile);
// The vertices and triangles of the built-in mesh of that row name; false for another name.
class Mesh;
bool GenerateBuiltinMesh(Mesh& mesh, const char* name);

// An active game object with a transform at the local pose (Euler angles in degrees), under the parent
// transform when there is one.
Korva::GameObject& BuildGameObject(BuiltFile& file, const char* name, Transform* parent,
                                   const Vector3f& position = Vector3f::zero,
                                   const Vector3f& eulerAngles = Vector3f::zero,
                                   const Vector3f& scale = Vector3f::one);
// A camera that clears to the background colour, on a new "Main Camera" game object at the pose.
class Camera;
Camera& BuildSolidColorCamera(BuiltFile& file, const Vector3f& position, const Vector3f& eulerAngles,
                              const ColorRGBAf& background);
// A mesh filter of the mesh and a mesh renderer of the material on the object; null, with neither added, when the
// material is null or either component cannot be made.
class MeshRenderer;
namespace Korva
{
class Material;
}
MeshRenderer* AddMeshRendering(BuiltFile& file, Korva::GameObject& object, Mesh* mesh, Korva::Material* material);
// The file's render settings (the last written) set to a flat ambient of that colour at intensity 1; null, after
// "The <fixture> fixture has no render settings", when the file has none.
class RenderSettings;
RenderSettings* SetFlatAmbient(BuiltFile& file, const ColorRGBAf& ambient, const char* fixture);
