#pragma once

// The loader's fixture data: a small data folder laid out like the game's (managers and a first scene in
// "mainData", a second scene in "level0", a shared-assets file per level, the built-in resources and the kits'
// resources) whose content the loader tests know: lightmap slots in both scenes, a renderer on baked lightmap 0 in
// the second, text assets in both shared-assets files. Made by code alone, the same on every run.
class DataBuilder;
class BuiltFile;

// The fixture's scenes, as authored paths, in build order.
extern const char* const kLoaderFixtureLevels[];
extern const int kLoaderFixtureLevelCount;

// Every file of the fixture folder; false when a needed input file (the built-in font) is missing.
bool BuildLoaderFixtureData(DataBuilder& builder);

// Its pieces, for tests that make one file at a time.
// Level 0's scene, after the global managers: level managers, a camera, a light, a controller, four tiles under a
// floor, a ball with a trail.
void BuildFixtureFirstScene(BuiltFile& mainData);
// Level 1's scene: level managers and a marker whose renderer uses baked lightmap 0.
void BuildFixtureSecondScene(BuiltFile& level);
// The text assets of each level's shared-assets file (local identifier 1 stays free for the preload data).
void BuildFixtureFirstSharedAssets(BuiltFile& sharedAssets);
void BuildFixtureSecondSharedAssets(BuiltFile& sharedAssets);
// The two scenes and the two shared-assets files after the main data file's managers.
void BuildFixtureLevels(DataBuilder& builder, BuiltFile& mainData);
