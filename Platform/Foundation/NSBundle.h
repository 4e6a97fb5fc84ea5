#pragma once

#include <memory>
#include <string>

#include "Platform/Foundation/NSCollections.h"

class NSBundle : public NSObject
{
public:
    explicit NSBundle(std::string path) : m_Path(std::move(path)) {}

    // The application's bundle: the folder set by the host (the executable's folder by default), a relative one
    // taken from the working directory, so its path is always absolute. Its information dictionary is read from
    // "Info.json" in that folder (strings, numbers and booleans at the top level).
    static NSBundle* mainBundle();
    static void setMainBundlePath(const std::string& path);

    // A bundle for an existing folder or for a system framework a layer provides; null otherwise.
    static std::shared_ptr<NSBundle> bundleWithPath(const std::string& path);

    // A layer standing for a system framework says here whether the framework exists on this machine.
    static void registerSystemFramework(const std::string& path, bool (*available)());

    const std::string& bundlePath() const { return m_Path; }
    NSDictionary* infoDictionary() { return &m_Info; }
    // The path of the bundle's file "<name>.<type>" when it exists; empty otherwise (names with '/' or "..", too).
    std::string pathForResource(const std::string& name, const std::string& type) const;

    bool load();
    void unload() { m_Loaded = false; }
    bool isLoaded() const { return m_Loaded; }

private:
    void readInfoFile();

    std::string m_Path;
    NSDictionary m_Info;
    bool m_Loaded = false;
};
