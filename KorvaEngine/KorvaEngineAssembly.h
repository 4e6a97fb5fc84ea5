#pragma once

// Registers the engine assembly "KorvaEngine.dll" with the script runtime. Programs call it once before the
// engine starts the runtime; nothing registers it on its own.
void RegisterKorvaEngineAssembly();
