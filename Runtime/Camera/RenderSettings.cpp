#include "Runtime/Camera/RenderSettings.h"

#include "Runtime/Graphics/BuiltinTextures.h"

void RenderSettings::PostInitializeClass()
{
    builtintex::GenerateBuiltinTextures();
}
