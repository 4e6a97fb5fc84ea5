#pragma once

#include <cstdint>

// A reference as stored in a file: the index of the file among the writing file's references (0: the same
// file) and the object's local identifier in it.
struct LocalSerializedObjectIdentifier
{
    int localSerializedFileIndex;
    int64_t localIdentifierInFile;

    LocalSerializedObjectIdentifier() : localSerializedFileIndex(0), localIdentifierInFile(0) {}
};
