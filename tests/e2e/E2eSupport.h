#pragma once
// Shared by the end-to-end tests and the backup benchmark: a private copy of
// the built application folder whose Picasa configuration points at a
// stand-in, the services file of the e2e program, and running the program.
#include "PicasaStandIn.h"
#include "TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace e2e {

namespace fs = std::filesystem;

inline std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeAll(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

inline std::string xmlText(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

// Sets one setting of a plug-in configuration file: the first "value" of the
// setting with that name, or a new setting ahead of the first one.
inline void setPluginSetting(const fs::path& file, const std::string& key, const std::string& value) {
    std::string text = readAll(file);
    const std::string open = "name=\"" + key + "\"";
    auto at = text.find(open);
    if (at != std::string::npos) {
        auto v = text.find("<value>", at);
        auto end = text.find("</value>", v);
        auto close = text.find("</setting>", at);
        if (v != std::string::npos && end != std::string::npos && v < close) {
            text.replace(v + 7, end - v - 7, xmlText(value));
            writeAll(file, text);
            return;
        }
        auto selfClose = text.find("/>", at);
        auto tagEnd = text.find('>', at);
        if (selfClose != std::string::npos && selfClose + 1 == tagEnd) {
            text.replace(selfClose, 2, "><value>" + xmlText(value) + "</value></setting>");
            writeAll(file, text);
            return;
        }
        text.insert(text.find('>', at) + 1, "<value>" + xmlText(value) + "</value>");
        writeAll(file, text);
        return;
    }
    auto first = text.find("<setting ");
    if (first == std::string::npos) throw std::runtime_error("no settings in " + file.string());
    text.insert(first,
                "<setting name=\"" + key + "\" type=\"string\"><value>" + xmlText(value) + "</value></setting>\n");
    writeAll(file, text);
}

// The value of one setting; empty when absent.
inline std::string pluginSetting(const fs::path& file, const std::string& key) {
    const std::string text = readAll(file);
    auto at = text.find("name=\"" + key + "\"");
    if (at == std::string::npos) return {};
    auto v = text.find("<value>", at);
    auto close = text.find("</setting>", at);
    if (v == std::string::npos || v > close) return {};
    auto end = text.find("</value>", v);
    return text.substr(v + 7, end - v - 7);
}

// The built application folder copied to a temp folder: Resources and
// PlugIns are real copies (the tests edit them); bin and lib are links.
class AppCopy {
public:
    AppCopy() {
        const fs::path built = SH_APP_DIR;
        for (const auto& entry : fs::directory_iterator(built)) {
            const auto name = entry.path().filename();
            if (name == "bin" || name == "lib")
                fs::create_directory_symlink(entry.path(), m_dir / name);
            else if (entry.is_directory())
                fs::copy(entry.path(), m_dir / name, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
            else
                fs::copy(entry.path(), m_dir / name, fs::copy_options::copy_symlinks);
        }
    }
    fs::path path() const { return m_dir.path(); }
    fs::path picasaConfig() const { return m_dir / "PlugIns/Picasa.bundle/Picasa_plugin_config.xml"; }
    bool hasPicasa() const {
        return fs::exists(picasaConfig()) && fs::exists(m_dir / "PlugIns/Picasa.bundle/libPicasa.so");
    }

    // Points the Picasa plug-in at the stand-in.
    void pointAt(const PicasaStandIn& standIn, int retryAttempts = 3) {
        setPluginSetting(picasaConfig(), "plugin.autheticationUrl", standIn.authUrl());
        setPluginSetting(picasaConfig(), "plugin.dataUrl", standIn.dataUrl());
        setPluginSetting(picasaConfig(), "plugin.caFile", standIn.caFile().string());
        setPluginSetting(picasaConfig(), "plugin.retryAttempts", std::to_string(retryAttempts));
    }

private:
    TempDir m_dir;
};

// The error log of the runs of one test, in a folder of its own: each failed
// run adds its code and the text it recorded ("Backup Info 511 : ...").
class StateFolder {
public:
    explicit StateFolder(const fs::path& folder) : m_folder(folder) {
        if (const char* was = std::getenv("XDG_STATE_HOME")) m_was = was;
        setenv("XDG_STATE_HOME", folder.c_str(), 1);
    }
    ~StateFolder() {
        if (m_was) {
            setenv("XDG_STATE_HOME", m_was->c_str(), 1);
        } else {
            unsetenv("XDG_STATE_HOME");
        }
    }
    std::string errorLog() const { return readAll(m_folder / "Stratoharbor" / "KTRVException.log"); }

private:
    fs::path m_folder;
    std::optional<std::string> m_was;
};

struct RunResult {
    int exitCode = -1;
    std::string output;
};

// Runs the e2e program over the drive with one Picasa service.
inline RunResult runBackup(const AppCopy& app, const fs::path& drive, const PicasaStandIn::Options& account,
                           const std::string& devicePassword = {}, const fs::path& workDir = {}) {
    const fs::path work = workDir.empty() ? drive.parent_path() : workDir;
    const fs::path services = work / "services.txt";
    std::string text = "# one Picasa account\n";
    if (!devicePassword.empty()) text += "protected\t" + devicePassword + "\n";
    text += "service\tPicasa\t" + account.accountId + "\t" + account.password + "\n";
    writeAll(services, text);
    const fs::path out = work / "e2e-output.txt";
    RunResult result;
    result.exitCode = runProgram({SH_E2E_PROGRAM, app.path().string(), drive.string(), services.string()}, out);
    result.output = readAll(out);
    return result;
}

// Every regular file below the folder.
inline std::vector<fs::path> filesBelow(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    if (!fs::exists(dir, ec)) return out;
    for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file()) out.push_back(it->path());
    return out;
}

// The folders below `dir` with that name.
inline std::vector<fs::path> foldersNamed(const fs::path& dir, const std::string& name) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_directory() && it->path().filename() == name) out.push_back(it->path());
    return out;
}

// Where a folder's catalogue and its files disagree: every media entry's
// physicalFileName in a Data.xml below `dir` must name a file in that
// Data.xml's folder, byte for byte. One line per entry without its file.
// Every file and folder below the folder (a product folder, or a service
// folder in it) whose name starts with a dot, as a file manager hides it, one
// a line: no item a backup stores is hidden. Left out is what the product
// keeps hidden on purpose: the catalogues' journals ("-journal"), the
// product folder's lock files (".lock", ".lock-<service folder>") and its
// settings folder.
inline std::string hiddenNamesBelow(const fs::path& dir) {
    std::string out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::path relative = fs::relative(it->path(), dir);
        const bool inProduct = it->path().parent_path().filename() == "Stratoharbor";
        if (inProduct && it->path().filename() == "Settings") {
            it.disable_recursion_pending();
            continue;
        }
        const std::string name = it->path().filename().string();
        if (name.empty() || name.front() != '.') continue;
        if (name.size() > 8 && name.compare(name.size() - 8, 8, "-journal") == 0) continue;
        if (inProduct && name.rfind(".lock", 0) == 0) continue;
        out += "hidden: " + relative.string() + "\n";
    }
    return out;
}

inline std::string entriesWithoutTheirFile(const fs::path& dir) {
    std::string out;
    for (const auto& data : filesBelow(dir)) {
        if (data.filename() != "Data.xml") continue;
        const std::string text = readAll(data);
        const std::string open = "<physicalFileName>", close = "</physicalFileName>";
        for (auto at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
            const auto end = text.find(close, at);
            if (end == std::string::npos) break;
            std::string value = text.substr(at + open.size(), end - at - open.size());
            // CDATA sections, joined.
            std::string name;
            for (auto c = value.find("<![CDATA["); c != std::string::npos; c = value.find("<![CDATA[", c)) {
                const auto e = value.find("]]>", c);
                if (e == std::string::npos) break;
                name += value.substr(c + 9, e - c - 9);
                c = e + 3;
            }
            if (value.find("<![CDATA[") == std::string::npos) name = value;
            if (name.empty() || name.find('/') != std::string::npos) continue;
            if (!fs::exists(data.parent_path() / name))
                out += "entry without its file: " + fs::relative(data.parent_path() / name, dir).string() + "\n";
        }
    }
    return out;
}

}  // namespace e2e
