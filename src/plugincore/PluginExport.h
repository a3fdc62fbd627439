#pragma once
#include "plugincore/IPlugin.h"

#include <cstring>
#include <new>

// Every plug-in module is built with hidden visibility and exports exactly
// one C symbol: the factory below. The host opens the module with
// dlopen(RTLD_NOW | RTLD_LOCAL), looks the factory up by kSHPluginFactorySymbol
// and calls it with the principal class named in the bundle's Info.xml.
//
// The factory answers a new facade object (the plug-in's "init"), owned by
// the caller and destroyed through IPlugin's virtual destructor, or a null
// pointer when the module has no class of that name or the object cannot be
// made. It never lets an exception out.

#define SH_PLUGIN_EXPORT __attribute__((visibility("default")))

extern "C" {
using SHCreatePluginFunction = IPlugin* (*)(const char* principalClass);
}

inline constexpr const char* kSHPluginFactorySymbol = "SHCreatePlugin";

// Defines the module's factory for its one principal class:
//
//   SH_PLUGIN_PRINCIPAL_CLASS(PicasaPlugin)
//
// placed once in one source file of the module, at global scope, with the
// class fully declared and default-constructible. A class inside a namespace
// names its Info.xml principal class explicitly:
//
//   SH_PLUGIN_PRINCIPAL_CLASS_NAMED(Kelvoda_Plugin_Picasa::PicasaPlugin, "PicasaPlugin")
#define SH_PLUGIN_PRINCIPAL_CLASS_NAMED(ClassType, principalClassName)                           \
    extern "C" SH_PLUGIN_EXPORT IPlugin* SHCreatePlugin(const char* principalClass) {            \
        if (principalClass == nullptr || std::strcmp(principalClass, principalClassName) != 0) { \
            return nullptr;                                                                      \
        }                                                                                        \
        try {                                                                                    \
            return new ClassType();                                                              \
        } catch (...) {                                                                          \
            return nullptr;                                                                      \
        }                                                                                        \
    }

#define SH_PLUGIN_PRINCIPAL_CLASS(ClassName) SH_PLUGIN_PRINCIPAL_CLASS_NAMED(ClassName, #ClassName)
