#pragma once

// Registers the game's script assembly "KorvaGame.dll" with the script runtime. Programs call it once, beside
// RegisterKorvaEngineAssembly, before the engine starts the runtime.
void RegisterGameAssembly();

// The assembly's file name, as the data builder lists it among the script manager's assemblies.
inline constexpr const char* kGameAssemblyName = "KorvaGame.dll";
