#pragma once
#include "crashlogger/CrashReport.h"
#include "crashlogger/Symbolicator.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// What the report builder knows of the application: its identifier, names,
// version and localisations.
struct CrashApplicationInfo {
    std::string identifier;
    std::string displayName;
    std::string shortVersion;
    std::string developmentRegion;
    std::vector<std::string> localizations;
};

// Turns a parsed crash report into the JSON document of a stored report.
class CrashReportBuilder {
public:
    using SymbolLookup = std::function<std::optional<Symbolicator::Entry>(std::uint64_t)>;

    struct Environment {
        CrashApplicationInfo app;
        std::string locale;    // "en_US"
        int reachability = 0;  // Reachability's status
        SymbolLookup symbols;  // empty: no names
        std::string timeZone;  // empty: the default one
    };

    // The document's UTF-8 text, with a CR LF after each comma that
    // separates two members or elements and is followed by a double quote;
    // nothing when the report is missing, is not this application's, or
    // lacks a value that every document carries.
    static std::optional<std::string> build(const CrashReport* report, const Environment& environment);

    // One backtrace line: number, image name, address, then the kept symbol
    // and offset or the image base and distance.
    static std::string backtraceLine(std::size_t index, std::uint64_t address, const CrashReport& report,
                                     const SymbolLookup& symbols);
    // The line breaks after separating commas, outside strings only.
    static std::string insertLineBreaks(const std::string& compactJson);
    // gzip (RFC 1952) of the data; nothing for empty data or on failure.
    static std::optional<std::string> gzip(const std::string& data);
};
