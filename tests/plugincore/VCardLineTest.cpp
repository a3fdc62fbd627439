// vCard 2.1 property lines: a value holding a line break stays one property
// (quoted-printable), a semicolon or backslash inside a component stays inside it, and a
// reader (python3-vobject) gets every value back as it was.
#include "VCardReader.h"

#include "plugincore/VCardLine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using Kelvoda_Plugin_Core::VCardLine;

namespace {

// Line breaks as a reader gives them back, whatever the writer had.
std::string lineFeeds(std::string text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

struct Case {
    const char* what;
    const char* name;  // with parameters
    std::vector<std::string> components;
    bool structured;
    const char* line;  // as written
};

const std::vector<Case> kCases = {
    {"plain", "TEL;TYPE=HOME", {"+1 650 253 0000"}, false, "TEL;TYPE=HOME:+1 650 253 0000"},
    {"empty", "NICKNAME", {""}, false, "NICKNAME:"},
    {"semicolons of a plain value", "URL", {"http://a;http://b;"}, false, "URL:http://a;http://b;"},
    {"UTF-8 on one line", "FN", {"Zo\xC3\xAB M\xC3\xBCller"}, false, "FN:Zo\xC3\xAB M\xC3\xBCller"},
    {"a note on two lines",
     "NOTE",
     {"Met at the fair.\nCall after 5pm = late"},
     false,
     "NOTE;ENCODING=QUOTED-PRINTABLE:Met at the fair.=0D=0ACall after 5pm =3D late"},
    {"CR LF, CR alone and a trailing blank",
     "NOTE",
     {"a\r\nb\rc "},
     false,
     "NOTE;ENCODING=QUOTED-PRINTABLE:a=0D=0Ab=0D=0Ac=20"},
    {"UTF-8 on two lines",
     "NOTE",
     {"Stra\xC3\x9F"
      "e\nK\xC3\xB6ln"},
     false,
     "NOTE;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:Stra=C3=9Fe=0D=0AK=C3=B6ln"},
    {"a name's components", "N", {"Lee", "Ann", "", "Dr.", ""}, true, "N:Lee;Ann;;Dr.;"},
    {"a semicolon inside a component", "N", {"Smith; Jones", "Ann", "", "", ""}, true, "N:Smith\\; Jones;Ann;;;"},
    {"a postal address on three lines",
     "ADR;TYPE=HOME",
     {"", "1600 Amphitheatre Pkwy\nMountain View, CA 94043\nUSA"},
     true,
     "ADR;TYPE=HOME;ENCODING=QUOTED-PRINTABLE:;1600 Amphitheatre Pkwy=0D=0AMountain View, CA 94043=0D=0AUSA"},
    {"an address with a semicolon and a break",
     "ADR;TYPE=WORK",
     {"", "Suite 5; Floor 2\n10 Downing St"},
     true,
     "ADR;TYPE=WORK;ENCODING=QUOTED-PRINTABLE:;Suite 5\\; Floor 2=0D=0A10 Downing St"},
    {"an organisation with a semicolon", "ORG", {"Smith; Sons"}, true, "ORG:Smith\\; Sons"},
    // The escape is escaped too: a component ending in it would escape the
    // ";" after it and take the next component in.
    {"a component ending in a backslash", "N", {"Back\\", "Slash", "", "", ""}, true, "N:Back\\\\;Slash;;;"},
    {"backslashes inside components", "N", {"C:\\temp", "a\\;b", "", "", ""}, true, "N:C:\\\\temp;a\\\\\\;b;;;"},
    {"an organisation ending in a backslash", "ORG", {"Smith\\"}, true, "ORG:Smith\\\\"},
    {"an address with a backslash and a break",
     "ADR;TYPE=HOME",
     {"", "Flat 2\\\nHigh St\\"},
     true,
     "ADR;TYPE=HOME;ENCODING=QUOTED-PRINTABLE:;Flat 2\\\\=0D=0AHigh St\\\\"},
};

TEST(VCardLine, EachValueIsWrittenAsOneProperty) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::string line =
            c.structured ? VCardLine::structured(c.name, c.components) : VCardLine::text(c.name, c.components.front());
        EXPECT_EQ(line, c.line);
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
    }
}

TEST(VCardLine, AReaderGetsEveryValueBackAsItWas) {
    if (!vcard_reader::available()) GTEST_SKIP() << "needs python3-vobject (scripts/install-deps.sh --test)";
    // One card per case, so that each property is found by its name.
    std::string text;
    for (const Case& c : kCases) {
        const std::string line =
            c.structured ? VCardLine::structured(c.name, c.components) : VCardLine::text(c.name, c.components.front());
        text += "BEGIN:VCARD\nVERSION:2.1\n" + line + "\nEND:VCARD\n";
    }
    const std::vector<vcard_reader::Card> cards = vcard_reader::read(text);
    ASSERT_EQ(cards.size(), kCases.size());
    for (std::size_t i = 0; i < kCases.size(); ++i) {
        const Case& c = kCases[i];
        SCOPED_TRACE(c.what);
        // VERSION and the one property.
        ASSERT_EQ(cards[i].size(), 2u);
        const vcard_reader::Property& read = cards[i][1];
        const std::string name = std::string(c.name).substr(0, std::string(c.name).find(';'));
        EXPECT_EQ(read.name, name);
        std::vector<std::string> components = read.components;
        for (std::string& component : components) component = lineFeeds(component);
        std::vector<std::string> expected = c.components;
        for (std::string& component : expected) component = lineFeeds(component);
        // The reader gives N and ADR their full count of components.
        expected.resize(std::max(expected.size(), components.size()));
        EXPECT_EQ(components, expected);
    }
}

}  // namespace
