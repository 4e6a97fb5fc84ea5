#pragma once

// The small textures the engine makes itself: the defaults behind texture properties, the default texture of each
// dimension, lookup textures for attenuation and specular, a random-rotation texture, a halo and dither masks.
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

class Texture2D;
class Cubemap;

namespace builtintex
{
// Creates every built-in texture once per run, then binds them.
void GenerateBuiltinTextures();
// Binds the textures to the device's built-in texture parameters with their texel sizes and decode values.
void ReinitBuiltinTextures();
// Destroys the textures that still exist and forgets them; the next GenerateBuiltinTextures makes them again.
void CleanupBuiltinTextures();

Texture2D* GetWhiteTexture();
Texture2D* GetBlackTexture();
Texture2D* GetAttenuationTexture();
Texture2D* GetHaloTexture();
Cubemap* GetBlackCube();
TextureID GetBlackTextureID();
TextureID GetBlackCubeTextureID();
// The texture's ID, the black texture's for null.
TextureID GetTextureIDOrBlackFallback(const Texture2D* texture);

// The default texture of a dimension (0 before generation and for dimensions without one).
TextureID GetDefaultTexture(TextureDimension dimension);
// Puts an ID into the default table directly (generation fills it; tests stand in for it).
void SetDefaultTexture(TextureDimension dimension, TextureID id);
}
