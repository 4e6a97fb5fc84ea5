#pragma once

// Stand-in until materials are built: the records of a material property block (property overrides for one
// draw over one float buffer) and the appends that fill them.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Shaders/ShaderImpl/FastPropertyName.h"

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

    void AddProperty(Vireshold::FastPropertyName name, const float* values, int rows, int columns, int arraySize)
    {
        Property prop;
        prop.nameIndex = name;
        prop.rows = (uint8_t)rows;
        prop.cols = (uint8_t)columns;
        prop.texDim = 0;
        prop.arraySize = (uint32_t)arraySize;
        prop.offset = (uint32_t)m_Buffer.size();
        m_Properties.push_back(prop);
        m_Buffer.insert(m_Buffer.end(), values, values + rows * columns * arraySize);
    }
    void AddPropertyFloat(Vireshold::FastPropertyName name, float value) { AddProperty(name, &value, 1, 1, 1); }
    void AddPropertyVector(Vireshold::FastPropertyName name, const float vector[4]) { AddProperty(name, vector, 1, 4, 1); }
    void AddPropertyMatrix(Vireshold::FastPropertyName name, const float matrix[16]) { AddProperty(name, matrix, 4, 4, 1); }
    void AddPropertyTexture(Vireshold::FastPropertyName name, TextureDimension dimension, TextureID texture)
    {
        float slot;
        std::memcpy(&slot, &texture, sizeof(slot));
        AddProperty(name, &slot, 1, 1, 1);
        m_Properties.back().texDim = (uint8_t)dimension;
    }

    bool IsEmpty() const { return m_Properties.empty(); }
    const std::vector<Property>& GetProperties() const { return m_Properties; }
    const float* GetBufferBegin() const { return m_Buffer.data(); }
    size_t GetBufferSize() const { return m_Buffer.size(); }

private:
    std::vector<Property> m_Properties;
    std::vector<float> m_Buffer;
};
