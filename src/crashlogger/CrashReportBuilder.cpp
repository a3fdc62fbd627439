/*
 * Builds the JSON document for a parsed crash and compresses data with gzip. build checks that the
 * report belongs to this application and is complete, describes the environment, formats one
 * backtrace line per reported frame and picks the line where the crash happened. Texts from the
 * report pass through validUtf8 before they enter the document, and insertLineBreaks works on the
 * finished JSON. Failures give no value instead of an exception.
 */
#include "crashlogger/CrashReportBuilder.h"

#include "platform/DateFormat.h"

#include <Poco/DeflatingStream.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

namespace {
// The frame after this one threw the exception.
const char* const kRaiseSymbol = "__cxa_throw";

// Exception texts and paths are bytes: a sequence that is not UTF-8 becomes
// U+FFFD, so the document stays valid JSON.
std::string validUtf8(const std::string& text) {
    std::string out;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        // The leading bits of the first byte give the sequence length. Zero marks a byte that
        // cannot start one, such as a stray continuation byte.
        std::size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool ok = length > 0 && i + length <= n;
        for (std::size_t k = 1; ok && k < length; ++k) ok = (p[i + k] & 0xC0) == 0x80;
        if (ok && length > 1) {
            // No overlong forms, surrogates or values past U+10FFFF.
            std::uint32_t cp = c & (0x7F >> length);
            for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (p[i + k] & 0x3F);
            // Indexed by sequence length, the smallest code point that needs that many bytes. C0
            // 80 decodes to 0, below the 0x80 for two bytes, so it is refused and each of its
            // bytes becomes U+FFFD.
            static const std::uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
            ok = cp >= minimum[length] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        }
        if (ok) {
            out.append(text, i, length);
            i += length;
        } else {
            out += "\xEF\xBF\xBD";
            // Only one byte is skipped, so a valid character right after a broken lead byte is
            // kept.
            ++i;
        }
    }
    return out;
}

// "a.b.Notes" gives "Notes"; an identifier without a dot is returned whole.
std::string lastComponent(const std::string& identifier) {
    auto dot = identifier.rfind('.');
    return dot == std::string::npos ? identifier : identifier.substr(dot + 1);
}

// Region "en" with localizations "en" and "fr" gives "en(en,fr)".
std::string languages(const CrashApplicationInfo& app) {
    std::string list = "(";
    for (std::size_t i = 0; i < app.localizations.size(); ++i) list += (i ? "," : "") + app.localizations[i];
    return app.developmentRegion + list + ")";
}
}  // namespace

// Pads the index to 4 columns and the image name to 36, then writes the address and either the
// symbol with its offset or the image start with the distance from it. Without a symbol, 0x1234 in
// an image starting at 0x1000 ends in "0x1000 + 564"; an address in no image ends in "0x0 + 0".
std::string CrashReportBuilder::backtraceLine(std::size_t index, std::uint64_t address, const CrashReport& report,
                                              const SymbolLookup& symbols) {
    const auto* image = report.imageForAddress(address);
    const std::string imageName = image ? std::filesystem::path(image->path).filename().string() : std::string("???");
    char head[64];
    std::snprintf(head, sizeof head, "%-4ld", static_cast<long>(index));
    char name[256];
    // A name over 255 bytes is cut, perhaps inside a character; build runs the finished line
    // through validUtf8 afterwards.
    std::snprintf(name, sizeof name, "%-36s", imageName.c_str());
    char ip[32];
    std::snprintf(ip, sizeof ip, "0x%08llx ", static_cast<unsigned long long>(address));
    std::string line = std::string(head) + name + ip;
    if (auto entry = symbols ? symbols(address) : std::nullopt) {
        return line + entry->name + " + " + std::to_string(static_cast<long long>(entry->offset));
    }
    const std::uint64_t base = image ? image->start : 0;
    char tail[64];
    std::snprintf(tail, sizeof tail, "0x%llx + %lld", static_cast<unsigned long long>(base),
                  static_cast<long long>(image ? address - base : 0));
    return line + tail;
}

// Breaks the line after a comma that is followed by a quote, so {"a":1,"b":2} is split before "b"
// while [1,2] stays whole. Commas inside strings are left alone, since a raw line break there
// would make the JSON invalid.
std::string CrashReportBuilder::insertLineBreaks(const std::string& json) {
    std::string out;
    out.reserve(json.size() + json.size() / 8);
    bool inString = false;
    for (std::size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        out += c;
        if (inString) {
            // An escaped character is copied together with its backslash, so an escaped quote does
            // not end the string.
            if (c == '\\' && i + 1 < json.size())
                out += json[++i];
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == ',' && i + 1 < json.size() && json[i + 1] == '"') {
            out += "\r\n";
        }
    }
    return out;
}

std::optional<std::string> CrashReportBuilder::build(const CrashReport* report, const Environment& env) {
    if (!report) return std::nullopt;
    try {
        if (!report->appIdentifier || *report->appIdentifier != env.app.identifier) return std::nullopt;
        // Values that every document carries.
        if (!report->appVersion || !report->osVersion || !report->timestamp) return std::nullopt;
        // An exception needs both name and reason, a signal its name. The dereferences further
        // down rely on this check.
        if (report->hasExceptionInfo ? !report->exceptionName || !report->exceptionReason : !report->signalName)
            return std::nullopt;

        Poco::JSON::Object::Ptr environment = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
        environment->set("appname", validUtf8(lastComponent(*report->appIdentifier)));
        if (!env.app.shortVersion.empty()) environment->set("appver", env.app.shortVersion);
        environment->set("internal_version", validUtf8(*report->appVersion));
        environment->set("languages", languages(env.app));
        environment->set("locale", env.locale);
        // 0 writes both flags as false; a value outside 0 to 2 leaves both keys out.
        if (env.reachability >= 0 && env.reachability <= 2) {
            environment->set("wifi_on", env.reachability == 1);
            environment->set("mobile_net_on", env.reachability == 2);
        }
        environment->set("osver", validUtf8(*report->osVersion));
        DateFormat format("yyyy-MM-dd HH:mm:ss zzzzz", {}, env.timeZone);
        environment->set("timestamp",
                         format.format(std::chrono::time_point_cast<std::chrono::milliseconds>(*report->timestamp)));

        Poco::JSON::Object::Ptr exception = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
        const auto frames = report->reportedFrames();
        std::vector<std::string> lines;
        for (std::size_t i = 0; i < frames.size(); ++i)
            lines.push_back(validUtf8(backtraceLine(i, frames[i], *report, env.symbols)));
        std::optional<std::size_t> where;
        if (report->hasExceptionInfo) {
            // The frame after a raise symbol is the candidate and counts unless it is a raise
            // symbol itself. With the symbol at frames 1 and 2, the candidate moves from 2 to 3
            // and frame 3 is chosen. A later throw in the list replaces an earlier one.
            std::optional<std::size_t> candidate;
            for (std::size_t i = 0; i < frames.size(); ++i) {
                auto entry = env.symbols ? env.symbols(frames[i]) : std::nullopt;
                const bool raises = entry && entry->name.rfind(kRaiseSymbol, 0) == 0;
                if (candidate == i && !raises) where = i;
                if (raises) candidate = i + 1;
            }
        } else {
            // For a signal, the last frame whose address equals the fault address is taken.
            for (std::size_t i = 0; i < frames.size(); ++i)
                if (frames[i] == report->faultAddress) where = i;
        }
        // Falls back to the innermost frame. There is one line per frame, so where is set whenever
        // lines is not empty, as the lookup below needs.
        if (!where && !frames.empty()) where = 0;
        if (lines.empty()) {
            exception->set("backtrace", std::string("No backtrace available [?]"));
        } else {
            Poco::JSON::Array::Ptr backtrace = new Poco::JSON::Array;
            for (const auto& line : lines) backtrace->add(line);
            exception->set("backtrace", backtrace);
            exception->set("where", lines[*where]);
        }
        exception->set("klass", validUtf8(report->hasExceptionInfo ? *report->exceptionName : std::string("SIGNAL")));
        exception->set("message", validUtf8(report->hasExceptionInfo ? *report->exceptionReason : *report->signalName));

        Poco::JSON::Object root(Poco::JSON_PRESERVE_KEY_ORDER);
        root.set("application_environment", environment);
        root.set("exception", exception);
        root.set("request", Poco::JSON::Object::Ptr(new Poco::JSON::Object));
        std::ostringstream text;
        // Indent 0 writes no white space after commas, which insertLineBreaks needs to find the
        // quote right behind them.
        root.stringify(text, 0);
        return insertLineBreaks(text.str());
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::string> CrashReportBuilder::gzip(const std::string& data) {
    if (data.empty()) return std::nullopt;
    try {
        std::ostringstream out;
        Poco::DeflatingOutputStream deflate(out, Poco::DeflatingStreamBuf::STREAM_GZIP);
        deflate.write(data.data(), static_cast<std::streamsize>(data.size()));
        // Closing writes the remaining compressed data and the gzip trailer, so it must come
        // before the stream check and the copy of the text.
        deflate.close();
        if (!out) return std::nullopt;
        return out.str();
    } catch (...) {
        return std::nullopt;
    }
}
