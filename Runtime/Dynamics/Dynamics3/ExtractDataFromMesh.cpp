/*
 * Gathers a mesh's positions and 16-bit triangle indices from all its sub-meshes, checks them and
 * welds the result. Each sub-mesh appends to one shared triangle list, and one bad sub-mesh fails
 * the whole extraction. The remaining functions build the error text, which names the mesh and
 * where it is.
 */
#include "Runtime/Dynamics/Dynamics3/ExtractDataFromMesh.h"

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Dynamics/Dynamics3/PhysicsManager.h"
#include "Runtime/GameCode/GameObjectQueries.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshUtility.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
void LogMeshExtractionError(Mesh& mesh, const TempString& message)
{
    const TempString text = ConcatWithSeparator(message, " ", GetMeshLocationDetail(mesh));
    DebugStringToFile(text.c_str(), 0, __FILE__, __LINE__, kError, mesh.GetInstanceID());
}
} // namespace

// An unknown value still yields printable text, so the result can go straight into a format
// string.
const char* GetPrimitiveTypeName(int topology)
{
    switch (topology)
    {
        case kPrimitiveTriangles: return "Triangles";
        case kPrimitiveTriangleStrip: return "TriangleStrip";
        case kPrimitiveQuads: return "Quads";
        case kPrimitiveLines: return "Lines";
        case kPrimitiveLineStrip: return "LineStrip";
        case kPrimitivePoints: return "Points";
        default: return "Unknown type";
    }
}

TempString GetMeshLocationDetail(Mesh& mesh)
{
    Object* owner = Object::IDToPointer(mesh.GetOwnerInstanceID());
    // A mesh without a live owner gets an empty scene path; asset path and name still follow.
    const KorvaStr path = owner != nullptr ? GetSceneHierarchyPathDescriptive(owner) : KorvaStr();
    TempString detail = ConcatWithSeparator(path.c_str(), ", ", GetMeshAssetPathDescriptive(&mesh));
    TempString name("Mesh name \"");
    name += mesh.GetName();
    name += "\"";
    return ConcatWithSeparator(detail, " ", name);
}

// Use the outputs only after true: a failure part-way leaves positions and triangles partly filled
// and remap not yet written.
bool ExtractDataFromMesh(Mesh& mesh, dynamic_array<Vector3f>& positions, dynamic_array<uint16_t>& triangles,
                         dynamic_array<uint16_t>& remap)
{
    const uint32_t vertexCount = mesh.GetVertexCount();
    if (vertexCount == 0)
        return false;
    if (mesh.GetSharedMeshData().m_VertexData.GetDataPtr() == nullptr)
    {
        LogMeshExtractionError(
            mesh, TempString("CollisionMeshData couldn't be created because the mesh has been marked as non-accessible."));
        return false;
    }
    positions.resize_uninitialized(vertexCount);
    mesh.ExtractVertexArray(positions.data());
    // Sub-meshes append below, so leftovers from the caller's array must go first.
    triangles.clear();
    const Mesh::IndexContainer& buffer = mesh.GetIndexBuffer();
    for (uint32_t s = 0; s < mesh.GetSubMeshCount(); ++s)
    {
        const SubMesh& subMesh = mesh.GetSubMesh(s);
        const uint16_t* indices = static_cast<const Mesh&>(mesh).GetSubMeshBuffer16(s);
        if (indices == nullptr)
        {
            LogMeshExtractionError(mesh, FormatString("Failed getting triangles. Submesh %u has no indices.", s));
            return false;
        }
        // Only the indices that lie inside the buffer.
        const uint32_t available = (uint32_t)((buffer.size() - subMesh.firstByte) / sizeof(uint16_t));
        // With 12 indices declared but only 10 left in the buffer, count is 10.
        const uint32_t count = std::min(subMesh.indexCount, available);
        // Marks where this sub-mesh's indices begin, for the copy and for the range check below.
        const size_t start = triangles.size();
        if (subMesh.topology == kPrimitiveTriangles)
        {
            // Drops a trailing incomplete triangle: 10 indices give 10 - 1 = 9, so three
            // triangles.
            const uint32_t whole = count - count % 3;
            triangles.resize_uninitialized(start + whole);
            for (uint32_t i = 0; i < whole; ++i)
                triangles[start + i] = indices[i];
        }
        else if (subMesh.topology == kPrimitiveTriangleStrip)
        {
            Destripify(indices, (int)count, triangles);
        }
        else
        {
            TempString message = FormatString(
                "Failed to extract collision data: Submesh %u uses unsupported primitive type \"%s\". Please use "
                "either \"%s\" or \"%s\".",
                s, GetPrimitiveTypeName(subMesh.topology), "TriangleStrip", "Triangles");
            if (subMesh.topology == kPrimitiveQuads)
                message += " Please make sure you have unchecked \"Keep Quads\" on your model's Import Settings.";
            LogMeshExtractionError(mesh, message);
            return false;
        }
        // Indices past the vertices (damaged data) would make the welding read outside the positions.
        for (size_t i = start; i < triangles.size(); ++i)
        {
            // With 4 vertices, index 3 passes and index 4 fails the extraction.
            if (triangles[i] >= vertexCount)
            {
                LogMeshExtractionError(
                    mesh, FormatString("Failed getting triangles. Submesh %u has indices beyond its vertices.", s));
                return false;
            }
        }
    }
    // Has to come last: until here the indices refer to mesh vertices, which is what the check
    // against vertexCount assumes. Welding changes positions and triangles together.
    WeldVertexArray(positions, triangles, remap);
    return true;
}
