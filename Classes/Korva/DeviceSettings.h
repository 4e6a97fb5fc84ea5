#pragma once

// The application folders, the processor count, the system font folders and the backup attribute, answered over
// POSIX so that a program linking only the foundation has them. Text results live for the whole process.
extern "C"
{
const char* KorvaApplicationDir();
const char* KorvaLibraryDir();
const char* KorvaCachesDir();
// Sets (set != 0) or removes the attribute that keeps `path` out of device backups; 1 on success, 0 on failure.
int KorvaUpdateNoBackupFlag(const char* path, int set);
int KorvaDeviceCPUCount();
}

// The main bundle's folder, given by the Foundation layer whenever its main bundle changes; until then the
// executable's folder. The Library and Caches folders follow the bundle folder's name.
void KorvaSetApplicationDir(const char* path);

// The name of the attribute that keeps a file out of backups ("user." namespace of Linux extended attributes).
extern const char* const kKorvaNoBackupAttribute;
