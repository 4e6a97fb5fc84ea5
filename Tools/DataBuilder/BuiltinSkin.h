#pragma once

// The built-in GUI skin of "korva default resources" and its background textures.
#include <map>
#include <string>

#include "Runtime/Misc/BuiltinResourceManager.h"

class BrannocScript;
class BuiltFile;
class DizeVevozidez;
class Object;
class Texture2D;

// A texture row of the skin ("GameSkin/…") that is drawn here.
bool IsBuiltinSkinTextureRow(const BuiltinResourceManager::Row& row, int classID);
// Fills the made texture of such a row.
void FillBuiltinSkinTexture(Texture2D& texture, const char* rowName);
// True when the builder runs the script runtime with the engine's GUISkin class and a script manager is current
// (BuildGameScripts): the skin is a script asset.
bool CanBuildBuiltinSkin();
// The skin's object at its row (in the file's order of local identifiers), named as the row.
DizeVevozidez* ProduceBuiltinSkin(BuiltFile& builtinResources, const BuiltinResourceManager::Row& row);
// Once its script row and textures exist: the skin's script and its 20 styles, backgrounds from the textures by
// row name, and the font when one is given. False (after a message) when the script makes no instance.
bool FillBuiltinSkin(DizeVevozidez& skin, BrannocScript& skinScript, const std::map<std::string, Texture2D*>& textures,
                     Object* font);
