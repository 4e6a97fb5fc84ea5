#pragma once

// Registers the UI library's assembly "KorvaEngine.UI.dll" with the script runtime. Programs call it once, after
// RegisterKorvaEngineAssembly and before the engine starts the runtime.
void RegisterKorvaEngineUIAssembly();
