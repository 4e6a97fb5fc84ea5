#pragma once

#include <cstddef>
#include <vector>

#include "Runtime/Utilities/KorvaStr.h"

// Text functions on '/'-separated path names. None of them touches the file system.

typedef std::vector<KorvaStr, stl_allocator<KorvaStr> > PathComponents;

KorvaStr AppendPathName(const KorvaStr& pathName, const KorvaStr& append);
KorvaStr AppendPathNameExtension(const KorvaStr& pathName, const KorvaStr& extension);
KorvaStr GetPathNameExtension(const KorvaStr& pathName);
KorvaStr DeletePathNameExtension(const KorvaStr& pathName);
KorvaStr GetLastPathNameComponent(const KorvaStr& pathName);
KorvaStr DeleteLastPathNameComponent(const KorvaStr& pathName);
KorvaStr StandardizePathName(const KorvaStr& pathName);

// Turns every '\\' into '/' in place.
void ConvertSeparatorsToKorva(char* pathName);
void ConvertSeparatorsToKorva(KorvaStr& pathName);

// The non-empty runs of characters between separators in the first `length` characters of `text`.
PathComponents FindSeparatedPathComponents(const char* text, size_t length, char separator);

// Exact: skips `prefix` when `path` starts with it. Not exact: skips to just after the first occurrence of
// `prefix` anywhere in `path`. Then skips every '/' at that position.
const char* SkipPathPrefix(const char* path, const char* prefix, size_t prefixLength, bool exact);

// Drops a drive ("C:"), device ("//./dev") or network-share ("//server/share") prefix.
KorvaStr RemoveMountpoint(const KorvaStr& pathName);

// Resolves ".", ".." and doubled separators after removing the mount point. Leading ".." components are dropped
// (and an absolute path made relative) when `dropLeadingParents` is true, kept otherwise.
KorvaStr FlattenRelativePathAndRemoveMountpoint(const KorvaStr& pathName, bool dropLeadingParents);
