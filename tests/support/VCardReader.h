#pragma once
// Reads vCards back as another program would: with Debian's python3-vobject
// (scripts/install-deps.sh --test installs it). available() tells whether it
// is there, so that tests can skip otherwise.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace vcard_reader {

// One property as the reader gives it: its name (with its group, "item1.X"),
// its parameters ("TYPE=HOME;CHARSET=UTF-8", sorted by name) and its value's
// components (one for a plain value; N and ADR give theirs in order, a
// component the reader split at commas joined again).
struct Property {
    std::string name;
    std::string parameters;
    std::vector<std::string> components;
};
using Card = std::vector<Property>;

inline const char* const kPython = "/usr/bin/python3";

inline const char* const kScript = R"(
import sys, vobject
def h(s):
    return s.encode('utf-8').hex()
def parts(v):
    if isinstance(v, vobject.vcard.Name):
        v = [v.family, v.given, v.additional, v.prefix, v.suffix]
    elif isinstance(v, vobject.vcard.Address):
        v = [v.box, v.extended, v.street, v.city, v.region, v.code, v.country]
    elif isinstance(v, bytes):
        v = [v.decode('latin-1')]
    elif not isinstance(v, list):
        v = [v]
    return [','.join(p) if isinstance(p, list) else (p or '') for p in v]
for card in vobject.readComponents(sys.stdin.buffer.read().decode('utf-8')):
    for p in card.getChildren():
        name = (p.group + '.' if p.group else '') + p.name
        params = ';'.join(k + '=' + ','.join(v) for k, v in sorted(p.params.items()))
        print(h(name), h(params), ','.join(h(x) for x in parts(p.value)), sep='\t')
    print('END')
)";

// Runs the reader on the text; its standard output, or nothing when it failed.
inline bool run(const std::vector<std::string>& argv, const std::string& input, std::string& output) {
    int in[2];
    int out[2];
    if (pipe(in) != 0) return false;
    if (pipe(out) != 0) {
        close(in[0]);
        close(in[1]);
        return false;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[1]);
        close(out[0]);
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    std::size_t written = 0;
    while (pid > 0 && written < input.size()) {
        const ssize_t n = ::write(in[1], input.data() + written, input.size() - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    close(in[1]);
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline bool available() {
    std::string output;
    return access(kPython, X_OK) == 0 && run({kPython, "-c", "import vobject"}, "", output);
}

inline std::string unhex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Every card of the text; throws when the reader refuses it.
inline std::vector<Card> read(const std::string& text) {
    std::string output;
    if (!run({kPython, "-c", kScript}, text, output)) throw std::runtime_error("vobject could not read the cards");
    std::vector<Card> cards(1);
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        const std::string line = output.substr(start, end - start);
        start = end + 1;
        if (line == "END") {
            cards.emplace_back();
            continue;
        }
        const std::size_t tab1 = line.find('\t');
        const std::size_t tab2 = line.find('\t', tab1 + 1);
        Property property{unhex(line.substr(0, tab1)), unhex(line.substr(tab1 + 1, tab2 - tab1 - 1)), {}};
        const std::string values = line.substr(tab2 + 1);
        std::size_t at = 0;
        while (true) {
            const std::size_t comma = values.find(',', at);
            property.components.push_back(unhex(values.substr(at, comma == std::string::npos ? comma : comma - at)));
            if (comma == std::string::npos) break;
            at = comma + 1;
        }
        cards.back().push_back(std::move(property));
    }
    cards.pop_back();
    return cards;
}

// The first property of that name (with group) in the card, or none.
inline const Property* find(const Card& card, const std::string& name) {
    for (const Property& property : card) {
        if (property.name == name) return &property;
    }
    return nullptr;
}

}  // namespace vcard_reader
