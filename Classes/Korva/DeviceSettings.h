#pragma once

// Application folders and the backup attribute, answered by the app shell. Text results are owned by the shell
// and live for the whole process.
extern "C"
{
const char* KorvaApplicationDir();
const char* KorvaCachesDir();
// Sets (set != 0) or removes the attribute that keeps `path` out of device backups; a positive value on success.
int KorvaUpdateNoBackupFlag(const char* path, int set);
}
