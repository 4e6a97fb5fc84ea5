#pragma once

// KorvaEngine.Mesh (vertices, per-vertex channels, triangles and bounds built by scripts), KorvaEngine.MeshFilter
// (the component that holds a renderer's mesh) and the value type KorvaEngine.BoneWeight.
#include <cstdint>

#include "KorvaEngine/Color.h"
#include "KorvaEngine/GameObject.h"
#include "KorvaEngine/Geometry.h"
#include "KorvaEngine/MathTypes.h"

namespace KorvaEngine
{
// Array arguments and results are script arrays of Vector3, Vector4, Vector2, Color, Color32 or Int32.
struct Mesh : Object
{
    static BrannocClass* s_Class;

    // An empty run-time mesh.
    static Ref<Mesh> New();
    static void Internal_Create(Mesh* mono);

    void Clear() { Clear(true); }
    void Clear(bool keepVertexLayout);
    BrannocArray* vertices();
    void set_vertices(BrannocArray* value);
    void set_normals(BrannocArray* value);
    void set_tangents(BrannocArray* value);
    void set_uv(BrannocArray* value);
    void set_uv2(BrannocArray* value);
    void set_colors(BrannocArray* value);
    BrannocArray* colors32();
    void set_colors32(BrannocArray* value);
    // One submesh of triangles holding the indices.
    void set_triangles(BrannocArray* value);
    void SetTriangles(BrannocArray* triangles, int32_t submesh);
    void set_subMeshCount(int32_t value);
    Bounds bounds();
    void set_bounds(const Bounds& value);
    void RecalculateBounds();
    void RecalculateNormals();
    void MarkDynamic();

    void INTERNAL_get_bounds(Bounds* value);
    void INTERNAL_set_bounds(Bounds* value);
};

struct MeshFilter : Component
{
    static BrannocClass* s_Class;

    // The filter's own copy of its mesh, made on first read.
    Ref<Mesh> mesh();
    void set_mesh(Mesh* value);
    Ref<Mesh> sharedMesh();
    void set_sharedMesh(Mesh* value);
};

struct BoneWeight
{
    float m_Weight0;
    float m_Weight1;
    float m_Weight2;
    float m_Weight3;
    int32_t m_BoneIndex0;
    int32_t m_BoneIndex1;
    int32_t m_BoneIndex2;
    int32_t m_BoneIndex3;

    static BrannocClass* s_Class;

    float weight0() const { return m_Weight0; }
    void set_weight0(float value) { m_Weight0 = value; }
    float weight1() const { return m_Weight1; }
    void set_weight1(float value) { m_Weight1 = value; }
    float weight2() const { return m_Weight2; }
    void set_weight2(float value) { m_Weight2 = value; }
    float weight3() const { return m_Weight3; }
    void set_weight3(float value) { m_Weight3 = value; }
    int32_t boneIndex0() const { return m_BoneIndex0; }
    void set_boneIndex0(int32_t value) { m_BoneIndex0 = value; }
    int32_t boneIndex1() const { return m_BoneIndex1; }
    void set_boneIndex1(int32_t value) { m_BoneIndex1 = value; }
    int32_t boneIndex2() const { return m_BoneIndex2; }
    void set_boneIndex2(int32_t value) { m_BoneIndex2 = value; }
    int32_t boneIndex3() const { return m_BoneIndex3; }
    void set_boneIndex3(int32_t value) { m_BoneIndex3 = value; }

    int32_t GetHashCode() const;
    // False for anything but a boxed BoneWeight; the weights compare exactly, as Vector4.Equals does.
    bool Equals(const BrannocObject* other) const;
};

// Equal bone indices and weights within a squared distance of 9.9999994e-11.
bool operator==(const BoneWeight& lhs, const BoneWeight& rhs);
inline bool operator!=(const BoneWeight& lhs, const BoneWeight& rhs) { return !(lhs == rhs); }

void RegisterMeshes(BrannocImage* image);
}
