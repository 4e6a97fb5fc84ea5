#pragma once

// Everything the data builder asks of the persistent manager: the instance ID of a built object, and the
// conversion of references relative to the file being written (or read back).
#include <cstdint>
#include <string>
#include <vector>

#include "Runtime/Serialize/SerializedFile.h"

class DataBuilder;
class BuiltFile;

// The instance ID of (file, local identifier).
int GetBuiltObjectInstanceID(const std::string& fileName, int64_t localID);

// While alive, references between built objects convert relative to one file: its own objects as (0, local
// ID), objects of other built files through the file's externals, which are added as first met (in the order
// of the file's objects and of their references). A reference to an object outside the build fails the scope.
class BuiltFileReferenceScope
{
public:
    BuiltFileReferenceScope(const DataBuilder& builder, const BuiltFile& file);
    ~BuiltFileReferenceScope();

    bool IsValid() const { return m_Valid; }
    const std::vector<FileIdentifier>& GetExternals() const { return m_Externals; }

private:
    BuiltFileReferenceScope(const BuiltFileReferenceScope&) = delete;
    BuiltFileReferenceScope& operator=(const BuiltFileReferenceScope&) = delete;

    std::vector<FileIdentifier> m_Externals;
    bool m_Valid = true;
};
