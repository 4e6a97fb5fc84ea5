#pragma once

// Quantized vertex and index streams: least-significant-bit-first bit streams of fixed-width items, and the
// compressed form of a mesh built from them.
#include <cstdint>

#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Serialize/SerializeTraits.h"
#include "Runtime/Utilities/dynamic_array.h"

class Mesh;

// Floats mapped onto [start, start + range] with bitSize bits each.
class PackedFloatVector
{
public:
    PackedFloatVector() : m_NumItems(0), m_Range(0.0f), m_Start(0.0f), m_BitSize(0), m_Data(kMemVertexData) {}

    // chunkCount chunks of itemCountInChunk floats, chunkStride bytes apart.
    void PackFloats(const float* data, int itemCountInChunk, int chunkStride, int chunkCount, int bitSize,
                    bool adjustBitSize);
    // chunkCount -1: every item from startItem on.
    void UnpackFloats(float* data, int itemCountInChunk, int chunkStride, int startItem = 0,
                      int chunkCount = -1) const;
    // The bytes the stream needs for its items and bit size.
    bool HasConsistentSize() const;

    uint32_t Count() const { return m_NumItems; }
    bool IsEmpty() const { return m_NumItems == 0; }
    float GetRange() const { return m_Range; }
    float GetStart() const { return m_Start; }
    int GetBitSize() const { return m_BitSize; }
    const dynamic_array<uint8_t>& GetData() const { return m_Data; }

    static const char* GetTypeString() { return "PackedBitVector"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_NumItems, "m_NumItems");
        transfer.Transfer(m_Range, "m_Range");
        transfer.Transfer(m_Start, "m_Start");
        transfer.Transfer(m_Data, "m_Data");
        transfer.Align();
        transfer.Transfer(m_BitSize, "m_BitSize");
        transfer.Align();
    }

    uint32_t m_NumItems;
    float m_Range;
    float m_Start;
    uint8_t m_BitSize;
    dynamic_array<uint8_t> m_Data;
};

// Unsigned integers with as many bits as the largest needs.
class PackedIntVector
{
public:
    PackedIntVector() : m_NumItems(0), m_BitSize(0), m_Data(kMemVertexData) {}

    template<class T>
    void PackInts(const T* data, int count);
    template<class T>
    void UnpackInts(T* data) const;
    bool HasConsistentSize() const;

    uint32_t Count() const { return m_NumItems; }
    bool IsEmpty() const { return m_NumItems == 0; }
    int GetBitSize() const { return m_BitSize; }
    const dynamic_array<uint8_t>& GetData() const { return m_Data; }

    static const char* GetTypeString() { return "PackedBitVector"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_NumItems, "m_NumItems");
        transfer.Transfer(m_Data, "m_Data");
        transfer.Align();
        transfer.Transfer(m_BitSize, "m_BitSize");
        transfer.Align();
    }

    uint32_t m_NumItems;
    uint8_t m_BitSize;
    dynamic_array<uint8_t> m_Data;
};

// Unit quaternions in 32 bits: the largest component dropped, the others in 9, 10 and 10 bits.
class PackedQuatVector
{
public:
    PackedQuatVector() : m_NumItems(0), m_Data(kMemVertexData) {}

    void PackQuats(const Quaternionf* data, int count);
    void UnpackQuats(Quaternionf* data) const;

    uint32_t Count() const { return m_NumItems; }

    static const char* GetTypeString() { return "PackedBitVector"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_NumItems, "m_NumItems");
        transfer.Transfer(m_Data, "m_Data");
        transfer.Align();
    }

    uint32_t m_NumItems;
    dynamic_array<uint8_t> m_Data;
};

struct CompressedMeshQuality
{
    int positionBits;
    int normalBits;
    int uvBits;
    int colorBits;
};

class CompressedMesh
{
public:
    void Compress(const Mesh& mesh, int compressionLevel);
    // False, with "Corrupt compressed mesh" logged and the mesh unchanged, when the streams do not fit together.
    bool Decompress(Mesh& mesh) const;
    bool Validate() const;
    static const CompressedMeshQuality& GetQuality(int level);

    static const char* GetTypeString() { return "CompressedMesh"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Vertices, "m_Vertices");
        transfer.Transfer(m_UV, "m_UV");
        transfer.Transfer(m_Normals, "m_Normals");
        transfer.Transfer(m_Tangents, "m_Tangents");
        transfer.Transfer(m_Weights, "m_Weights");
        transfer.Transfer(m_NormalSigns, "m_NormalSigns");
        transfer.Transfer(m_TangentSigns, "m_TangentSigns");
        transfer.Transfer(m_FloatColors, "m_FloatColors");
        transfer.Transfer(m_BoneIndices, "m_BoneIndices");
        transfer.Transfer(m_Triangles, "m_Triangles");
        transfer.Transfer(m_UVInfo, "m_UVInfo");
    }

    PackedFloatVector m_Vertices;
    PackedFloatVector m_UV;
    PackedFloatVector m_Normals;
    PackedIntVector m_NormalSigns;
    PackedFloatVector m_Tangents;
    PackedIntVector m_TangentSigns;
    PackedFloatVector m_FloatColors;
    PackedIntVector m_Weights;
    PackedIntVector m_BoneIndices;
    PackedIntVector m_Triangles;
    uint32_t m_UVInfo = 0;
};

// A rotation curve stored with key times in hundredths, quantized rotations and 6-bit slopes.
class CompressedAnimationCurve
{
public:
    CompressedAnimationCurve() : m_PreInfinity(0), m_PostInfinity(0) {}

    void CompressQuatCurve(const AnimationClip::QuaternionCurve& curve);
    // False, with an error logged and the curve unchanged, when the stored counts do not fit together.
    bool DecompressQuatCurve(AnimationClip::QuaternionCurve& curve) const;

    // Key times as tick differences (ticks of 0.01 from the earlier of 0 and the first key).
    template<class T>
    void CompressTimeKeys(const AnimationCurveTpl<T>& curve);
    // Sets the times of the curve's keys; the curve already holds Count() keys.
    template<class T>
    void DecompressTimeKeys(AnimationCurveTpl<T>& curve) const;

    static const char* GetTypeString() { return "CompressedAnimationCurve"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Path, "m_Path");
        transfer.Transfer(m_Times, "m_Times");
        transfer.Transfer(m_Values, "m_Values");
        transfer.Transfer(m_Slopes, "m_Slopes");
        transfer.Transfer(m_PreInfinity, "m_PreInfinity");
        transfer.Transfer(m_PostInfinity, "m_PostInfinity");
    }

    PackedIntVector m_Times;
    PackedQuatVector m_Values;
    PackedFloatVector m_Slopes;
    int m_PreInfinity;
    int m_PostInfinity;
    KorvaStr m_Path;
};
