#pragma once

// A scene for the terrain's own tests (the game's own scene has no terrain): a camera "Main Camera", a directional
// light "Sun" and a terrain "Terrain" on 129 × 129 gently rolling data, 128 units a side, with two surface layers,
// grass details and 200 mesh trees of two prototypes (red and yellow boxes). The scene's objects go into `scene`;
// the tree prefabs, which must be assets, with their meshes, materials and shaders into "sharedassets0.assets".
class BuiltFile;
class DataBuilder;

void BuildTerrainTestScene(DataBuilder& builder, BuiltFile& scene);
