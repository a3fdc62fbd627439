#pragma once
#include <functional>
#include <optional>
#include <string>

// The user texts of a drive's recorded backup errors. The error list holds
// entries "code;service id" joined by "|" (a sentence stored by an earlier
// version may stand in for an entry); a code's text comes from the
// localised tables ("Error_<code>" for number codes and a few named ones)
// and may hold "{0}" (the service name) or "{0}" and "{1}" (the drive's
// volume name).
class DriveErrorTexts {
public:
    // The display name of a service id, or none.
    using ServiceNameOf = std::function<std::optional<std::string>(const std::string& serviceId)>;

    // The whole list as one text: each entry's text with its service's
    // name, each text once, joined by " ,"; none when no entry has a text.
    // The mount point is the drive's whose list it is.
    static std::optional<std::string> listText(const std::optional<std::string>& errorList,
                                               const ServiceNameOf& serviceNameOf,
                                               const std::optional<std::string>& mountPoint);
    // The localised text of one code with its variables filled; empty when
    // the code has no text.
    static std::string codeText(const std::string& code, const std::optional<std::string>& serviceName,
                                const std::optional<std::string>& mountPoint);
    // Fills the variables of a text: with "{0}" and "{1}" the volume name of
    // the mount point, with "{0}" alone the service name.
    static std::string fillVariables(const std::optional<std::string>& text,
                                     const std::optional<std::string>& serviceName,
                                     const std::optional<std::string>& mountPoint);
};
