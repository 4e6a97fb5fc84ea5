#pragma once

#include <memory>
#include <string>

#include "Platform/Foundation/NSCollections.h"

// A class a framework layer offers by name, as its class object: it says which class selectors it answers.
class NSClassObject : public NSObject
{
public:
    explicit NSClassObject(std::string name) : m_Name(std::move(name)) {}
    const std::string& className() const { return m_Name; }
    virtual bool respondsToSelector(const std::string& selector) const = 0;
    // Asked each time a bundle is asked for the class by name; a class that answers false is not found.
    virtual bool answersLookup() const { return true; }

private:
    std::string m_Name;
};

class NSBundle : public NSObject
{
public:
    explicit NSBundle(std::string path) : m_Path(std::move(path)) {}

    // The application's bundle: the folder set by the host (the executable's folder by default), a relative one
    // taken from the working directory, so its path is always absolute. Its information dictionary is read from
    // "Info.json" in that folder (strings, numbers and booleans at the top level).
    static NSBundle* mainBundle();
    // Replaces the main bundle; the one replaced stays alive, so a pointer mainBundle() returned never dangles.
    static void setMainBundlePath(const std::string& path);

    // A bundle for an existing folder or for a system framework a layer provides; null otherwise.
    static std::shared_ptr<NSBundle> bundleWithPath(const std::string& path);

    // A layer standing for a system framework says here whether the framework exists on this machine.
    static void registerSystemFramework(const std::string& path, bool (*available)());
    // A class of such a framework, found by name in a loaded bundle of that path.
    static void registerSystemClass(const std::string& frameworkPath, NSClassObject* classObject);

    const std::string& bundlePath() const { return m_Path; }
    NSDictionary* infoDictionary() { return &m_Info; }
    // The path of the bundle's file "<name>.<type>" when it exists; empty otherwise (names with '/' or "..", too).
    std::string pathForResource(const std::string& name, const std::string& type) const;

    // The named class of a loaded bundle; null when the bundle is not loaded or has no such class.
    NSClassObject* classNamed(const std::string& name) const;

    bool load();
    void unload() { m_Loaded = false; }
    bool isLoaded() const { return m_Loaded; }

private:
    static NSBundle* publishMainBundle(const std::string& folder);
    void readInfoFile();

    std::string m_Path;
    NSDictionary m_Info;
    bool m_Loaded = false;
};
