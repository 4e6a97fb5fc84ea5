/*
 * Turns a pass's texture stage bindings into the plain arrays a device takes. A first loop fills
 * the environment data and scale-offsets, and a second fills the constant colours.
 * SetResolvedTextureCombiners supplies four-entry stack arrays for both and forwards them to the
 * device. The output arrays belong to the caller and need room for count entries.
 */
#include "Runtime/GfxDevice/TextureCombinerInputs.h"

#include <algorithm>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Shaders/ShaderImpl/PropertySheet.h"
#include "Runtime/Shaders/ShaderImpl/ShaderPass.h"
#include "Runtime/Shaders/ShaderImpl/TexEnv.h"

void ResolveTextureCombinerInputs(const Vireshold::TextureBinding* bindings, int count,
                                  const Vireshold::PropertySheet* props, Vireshold::ShaderPassContext& context,
                                  TexEnvData* data, Vector4f* scaleOffsets, Vector4f* colors)
{
    namespace shaderprops = Vireshold::shaderprops;
    for (int i = 0; i < count; ++i)
    {
        const Vireshold::TextureBinding& binding = bindings[i];
        Vireshold::TexEnv* env = Vireshold::GetTexEnvForBinding(binding, props, context);
        if (env != nullptr)
        {
            env->PrepareData(&data[i]);
            scaleOffsets[i] = env->GetScaleOffsetValue();
        }
        else
        {
            // data[i] is left as it came in on this path, so the caller must have initialised it;
            // SetResolvedTextureCombiners zeroes its array for that.
            scaleOffsets[i] = Vector4f(1.0f, 1.0f, 0.0f, 0.0f);
        }
    }
    for (int i = 0; i < count; ++i)
    {
        const Vireshold::VectorVal& color = bindings[i].m_ConstantColorValue;
        shaderprops::PropertyLocation location;
        // A valid vector name takes precedence over the four components, and a name that is not
        // found gives all zeros.
        if (color.name.IsValid())
        {
            const Vector4f* value = shaderprops::GetVector(props, context, color.name, location);
            colors[i] = value != nullptr ? *value : Vector4f(0.0f, 0.0f, 0.0f, 0.0f);
            continue;
        }
        float components[4];
        const Vireshold::FloatVal* values[4] = { &color.x, &color.y, &color.z, &color.w };
        for (int c = 0; c < 4; ++c)
        {
            // Components resolve separately, so names and literals can mix: x named and found as
            // 0.5 with literals 1, 0, 0 gives (0.5, 1, 0, 0). A named float that is not found
            // counts as 0.
            const float* value = values[c]->name.IsValid()
                                     ? shaderprops::GetFloat(props, context, values[c]->name, location)
                                     : &values[c]->val;
            components[c] = value != nullptr ? *value : 0.0f;
        }
        colors[i] = Vector4f(components[0], components[1], components[2], components[3]);
    }
}

void SetResolvedTextureCombiners(GfxThreadableDevice& device, TextureCombinersHandle handle, int count,
                                 const Vireshold::TextureBinding* bindings, const Vireshold::PropertySheet* props,
                                 Vireshold::ShaderPassContext& context)
{
    const int kStages = 4;
    // The local arrays hold four entries, so a count of 6 becomes 4 and a negative one becomes 0.
    count = std::clamp(count, 0, kStages);
    TexEnvData data[kStages] = {};
    Vector4f scaleOffsets[kStages];
    Vector4f colors[kStages];
    ResolveTextureCombinerInputs(bindings, count, props, context, data, scaleOffsets, colors);
    device.SetTextureCombinersThreadable(handle, data, scaleOffsets, colors);
}
