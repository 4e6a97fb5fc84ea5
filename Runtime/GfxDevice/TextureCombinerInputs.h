#pragma once

// What a device needs of a pass's fixed-function texture stages before it sets them: each binding's prepared
// texture environment, its scale-offset and its constant colour, resolved from the sheet and the context.
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Math/Vector4.h"

struct TexEnvData;
class GfxThreadableDevice;

namespace Vireshold
{
class TextureBinding;
class PropertySheet;
class ShaderPassContext;
}

// Fills count entries of each output; a binding without an environment gets scale (1, 1), offset (0, 0).
void ResolveTextureCombinerInputs(const Vireshold::TextureBinding* bindings, int count,
                                  const Vireshold::PropertySheet* props, Vireshold::ShaderPassContext& context,
                                  TexEnvData* data, Vector4f* scaleOffsets, Vector4f* colors);

// Resolves the first `count` bindings (at most four stages) and hands them to the device's threadable form.
void SetResolvedTextureCombiners(GfxThreadableDevice& device, TextureCombinersHandle handle, int count,
                                 const Vireshold::TextureBinding* bindings, const Vireshold::PropertySheet* props,
                                 Vireshold::ShaderPassContext& context);

// A device's combiner record, holding the stage count and the pass's bindings, in a handle.
template<class Record>
TextureCombinersHandle MakeTextureCombinersRecord(int count, const Vireshold::TextureBinding* bindings)
{
    Record* record = KORVA_NEW(Record, kMemGfxDevice)();
    record->count = count;
    record->bindings = bindings;
    TextureCombinersHandle handle;
    handle.object = record;
    return handle;
}

// Frees the handle's record, if any, and empties the handle.
template<class Record>
void FreeTextureCombinersRecord(TextureCombinersHandle& handle)
{
    Record* record = static_cast<Record*>(handle.object);
    if (record != nullptr)
        KORVA_DELETE(record, kMemGfxDevice);
    handle.object = nullptr;
}
