#pragma once
#include "plugincore/PluginCoreExport.h"

#include <string>
#include <vector>

namespace Kelvoda_Plugin_Core {

// One property line of a vCard 2.1 (without its line end), its value written
// so that it stays one property and reads back as it was. A value holding a
// line break is written quoted-printable (ENCODING=QUOTED-PRINTABLE, each
// break as =0D=0A, with CHARSET=UTF-8 when it holds bytes beyond ASCII); any
// other value is written as it is.
class KTRV_CORE_API VCardLine {
public:
    // "NAME;PARAMETERS:value"; the name and parameters are given as written.
    static std::string text(const std::string& nameAndParameters, const std::string& value);
    // The same for a value of components joined by ";" (N, ADR, ORG): a ";"
    // inside a component is written "\;", a "\" is written "\\".
    static std::string structured(const std::string& nameAndParameters, const std::vector<std::string>& components);
};

}  // namespace Kelvoda_Plugin_Core
