#pragma once

// Property overrides for one draw, applied over a material's pass: an append-only list of records over one float
// buffer, cheap to fill each frame and to hash. Devices read it; it knows nothing of materials or shaders.
#include <cstdint>
#include <cstring>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Shaders/ShaderImpl/FastPropertyName.h"
#include "Runtime/Utilities/dynamic_array.h"

class MaterialPropertyBlock
{
public:
    struct Property
    {
        Vireshold::FastPropertyName nameIndex;
        uint8_t rows;
        uint8_t cols;
        uint8_t texDim; // 0 for values
        uint32_t arraySize;
        uint32_t offset; // first float in the buffer
    };

    // MurmurHash2A of zero bytes with the block seed.
    static const uint32_t s_ZeroHash;
    static const uint32_t kHashSeed = 0x9747b28c;

    MaterialPropertyBlock();
    // Starts on the caller's storage, `propertyCount` and `floatCount` elements already in place; the first growth
    // beyond it moves to storage of the block's own and the caller's is never freed.
    MaterialPropertyBlock(Property* propertyStorage, size_t propertyCount, float* floatStorage, size_t floatCount);

    void AddProperty(Vireshold::FastPropertyName name, const float* values, int rows, int columns, int arraySize);
    void AddPropertyFloat(Vireshold::FastPropertyName name, float value) { AddProperty(name, &value, 1, 1, 1); }
    void AddPropertyVector(Vireshold::FastPropertyName name, const float vector[4]) { AddProperty(name, vector, 1, 4, 1); }
    void AddPropertyMatrix(Vireshold::FastPropertyName name, const float matrix[16]) { AddProperty(name, matrix, 4, 4, 1); }
    // r, g and b linearised when the active colour space is linear; alpha as given.
    void AddPropertyColor(Vireshold::FastPropertyName name, const ColorRGBAf& color);
    // One slot holding the id's bits.
    void AddPropertyTexture(Vireshold::FastPropertyName name, TextureDimension dimension, TextureID texture);

    // The first record of the name is replaced when its shape fits (else an error, no change); none: appended.
    void ReplacePropertyTexture(Vireshold::FastPropertyName name, TextureDimension dimension, TextureID texture);
    void ReplacePropertyVector(Vireshold::FastPropertyName name, const float vector[4]);
    void ReplacePropertyFloat(Vireshold::FastPropertyName name, float value)
    {
        ReplacePartialFloatProperty(name, value, 1, 0);
    }
    void ReplacePartialFloatProperty(Vireshold::FastPropertyName name, float value, int columns, int component);
    // Linearises `value` in linear colour space (whatever the component, alpha included), then the plain form.
    void ReplacePartialFloatColorProperty(Vireshold::FastPropertyName name, float value, int columns, int component);

    // The floats of the first record of that name and shape (the array size is not compared); null when none.
    const float* Find(Vireshold::FastPropertyName name, int rows, int columns, int arraySize) const;
    const float* FindFloat(Vireshold::FastPropertyName name) const { return Find(name, 1, 1, 1); }
    const float* FindVector(Vireshold::FastPropertyName name) const { return Find(name, 1, 4, 1); }
    // The stored vector, back in gamma space when the active colour space is linear; false when there is none.
    bool GetColor(Vireshold::FastPropertyName name, ColorRGBAf& out) const;

    // Over the float buffer only; stored and returned.
    uint32_t ComputeHash();
    uint32_t GetHash() const { return m_Hash; }

    void Clear()
    {
        m_Properties.resize_uninitialized(0);
        m_Buffer.resize_uninitialized(0);
    }
    bool IsEmpty() const { return m_Properties.size() == 0; }
    // Every property whose floats lie inside the buffer: texture(property, id) for a texture, value(property,
    // floats) for the others, the floats zero-padded to 16 so that no reader passes the property's own.
    template <class TextureFn, class ValueFn>
    void ForEachProperty(TextureFn texture, ValueFn value) const
    {
        for (const Property& prop : m_Properties)
        {
            const size_t count = (size_t)prop.rows * prop.cols * prop.arraySize;
            if (count == 0 || prop.offset + count > m_Buffer.size())
                continue;
            const float* values = m_Buffer.data() + prop.offset;
            if (prop.texDim != 0)
            {
                TextureID id;
                std::memcpy(&id, values, sizeof(id));
                texture(prop, id);
                continue;
            }
            float padded[16] = {};
            std::memcpy(padded, values, (count < 16 ? count : 16) * sizeof(float));
            value(prop, padded);
        }
    }
    const dynamic_array<Property>& GetProperties() const { return m_Properties; }
    const float* GetBufferBegin() const { return m_Buffer.data(); }
    size_t GetBufferSize() const { return m_Buffer.size(); }

private:
    Property* FindFirstNamed(Vireshold::FastPropertyName name);

    dynamic_array<Property> m_Properties;
    dynamic_array<float> m_Buffer;
    uint32_t m_Hash;
};
