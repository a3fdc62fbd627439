// Every text the service settings pages and their pop-ups show, in each of
// the seven languages, is a text of that language's table (with its
// placeholders filled) or the user's own data: a key without a text would
// otherwise be shown to the user as it is.
#include "app/KTAdvanceOptionsController.h"
#include "app/KTAuthenticationManager.h"
#include "app/KTBackupTerminationController.h"
#include "app/KTCalendarController.h"
#include "app/KTFlickrOAuthViewController.h"
#include "app/KTOAuthSettingsViewController.h"
#include "app/KTPicasaSettingsViewController.h"
#include "app/KTServiceSettingsPages.h"
#include "app/KTTwitterPinWindow.h"
#include "app/KTTypeListController.h"
#include "app/MainWindowPages.h"
#include "appcore/KTUtilities.h"
#include "AppTestSupport.h"
#include "common/KTLanguage.h"
#include "common/KTServiceSettings.h"
#include "CommonSeams.h"
#include "LocalNoon.h"
#include "platform/AppPaths.h"
#include "platform/StringsTable.h"
#include "TestClock.h"

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QWidget>

#include <algorithm>
#include <ctime>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

using apptest::localNoon;

namespace {

const std::vector<std::pair<std::string, std::string>> kLanguages = {
    {"English", "en-US"},  {"French", "fr-FR"},  {"Spanish", "es-ES"}, {"Japanese", "ja-JP"},
    {"Chinese", "zh-CHS"}, {"Italian", "it-IT"}, {"German", "de-DE"}};

// The service names the pages show, by page kind.
const std::map<int, std::string> kPageKinds = {{5, "Picasa"},   {6, "Google Docs"}, {7, "Gmail"},   {8, "Flickr"},
                                               {9, "Facebook"}, {10, "Twitter"},    {11, "YouTube"}};

std::string regexQuote(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

// What a language's table lets a widget show: a text as it stands, or one
// whose "{n}" the page filled with anything.
class TableTexts {
public:
    explicit TableTexts(const std::string& language) {
        std::string error;
        auto parsed =
            StringsTable::parseFile(AppPaths::resourcesDir() / (language + ".lproj") / "Localizable.strings", &error);
        EXPECT_TRUE(parsed.has_value()) << language << ": " << error;
        if (!parsed) return;
        static const std::regex placeholder(R"(\\\{[0-9]+\\\})");
        for (const auto& [key, text] : *parsed) {
            m_texts.insert(text);
            if (text.find('{') != std::string::npos)
                m_patterns.emplace_back(std::regex_replace(regexQuote(text), placeholder, ".*"));
        }
    }
    bool holds(const std::string& shown) const {
        if (m_texts.count(shown)) return true;
        for (const auto& pattern : m_patterns)
            if (std::regex_match(shown, pattern)) return true;
        return false;
    }
    bool empty() const { return m_texts.empty(); }

private:
    std::set<std::string> m_texts;
    std::vector<std::regex> m_patterns;
};

// The user's data, and what holds no word: the calendar's day numbers,
// year, picked date and arrows.
bool isUserDataOrSign(const std::string& shown, const std::set<std::string>& userData) {
    const QString text = QString::fromStdString(shown);
    return userData.count(shown) || std::none_of(text.begin(), text.end(), [](QChar c) { return c.isLetter(); });
}

// The texts a widget and everything inside it show, hidden ones included:
// each of them is shown in some state of the page.
std::vector<std::string> textsIn(QWidget* root) {
    std::vector<std::string> out;
    if (!root) return out;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* w : widgets) {
        std::vector<QString> texts;
        if (auto* label = qobject_cast<QLabel*>(w)) texts.push_back(label->text());
        if (auto* button = qobject_cast<QAbstractButton*>(w)) texts.push_back(button->text());
        if (auto* line = qobject_cast<QLineEdit*>(w)) texts.push_back(line->placeholderText());
        if (auto* edit = qobject_cast<QTextEdit*>(w)) texts.push_back(edit->toPlainText());
        if (w->isWindow()) texts.push_back(w->windowTitle());
        texts.push_back(w->toolTip());
        for (const auto& text : texts)
            if (!text.trimmed().isEmpty()) out.push_back(text.toStdString());
    }
    return out;
}

class SettingsPageTextsTest : public ::testing::TestWithParam<std::pair<std::string, std::string>> {
protected:
    SettingsPageTextsTest() {
        m_applicationLanguageSeam.emplace(GetParam().second);
        const SHDate now = localNoon(2012, 3, 15);
        m_clockSeam.emplace(std::make_shared<PinnedWallClock>(now));
    }
    ~SettingsPageTextsTest() override {
        m_clockSeam.reset();
        KTLanguage::reset();
    }
    // Records what the widget shows that the table does not hold.
    void collect(const std::string& where, QWidget* root) {
        ASSERT_NE(root, nullptr) << where;
        for (const auto& shown : textsIn(root))
            if (!table.holds(shown) && !isUserDataOrSign(shown, userData)) raw.insert(where + ": \"" + shown + "\"");
    }
    // Opens the panel's calendar, checklist and termination question in turn.
    void collectPanel(const std::string& where, KTAdvanceOptionsController* panel) {
        ASSERT_NE(panel, nullptr) << where;
        panel->setMediaTypes(
            std::vector<std::string>{"Images", "Videos", "Others", "Messages", "Contacts", "Documents", "Friends"});
        collect(where + " panel", panel->view());
        panel->showCalendar(true);
        ASSERT_NE(panel->calendar(), nullptr);
        collect(where + " calendar", panel->calendar()->view());
        panel->showCalendar(false);
        panel->showTypesDropDown(true);
        ASSERT_NE(panel->checklist(), nullptr);
        collect(where + " checklist", panel->checklist()->view());
        panel->showTypesDropDown(false);
        panel->showTerminateBackupWindow(true);
        ASSERT_NE(panel->confirmation(), nullptr);
        collect(where + " termination", panel->confirmation()->view());
        panel->showTerminateBackupWindow(false);
        // Both states of the on/off sentence.
        panel->setServiceStatus(false);
        collect(where + " panel off", panel->view());
        panel->setServiceStatus(true);
        collect(where + " panel on", panel->view());
    }

    TableTexts table{GetParam().first};
    std::set<std::string> userData = {"Picasa",   "Google Docs", "Gmail",   "Flickr",
                                      "Facebook", "Twitter",     "YouTube", "someone@example.com"};
    std::set<std::string> raw;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedApplicationLanguage> m_applicationLanguageSeam;
    std::optional<ScopedClock> m_clockSeam;
};

TEST_P(SettingsPageTextsTest, EveryPageAndPopupShowsOnlyTextsOfTheTable) {
    ASSERT_FALSE(table.empty());
    ASSERT_EQ(KTLanguage::applicationLanguageFolder().value_or("?"), GetParam().first);
    MainWindowPageFactories factories;
    KTServiceSettingsPages::registerPages(factories);
    for (const auto& [kind, name] : kPageKinds) {
        for (bool configured : {false, true}) {
            const std::string where = name + (configured ? " (configured)" : "");
            auto service = std::make_shared<KTServiceSettings>();
            service->setServiceID("id-" + std::to_string(kind));
            service->setServiceName(name);
            service->setEnabled(true);
            service->setConfigured(configured);
            if (configured) {
                service->setAuthID(std::string("someone@example.com"));
                service->setServiceOAuthToken(std::string("token"));
                service->setBackupFrom(localNoon(2011, 5, 2));
                service->setDataTypes(std::vector<std::string>{"Images"});
            }
            KTPageRequest request;
            request.kind = kind;
            request.service = service;
            auto page = factories.pages.at(kind)(request);
            QWidget window;
            window.resize(900, 760);
            page->view()->setParent(&window);
            window.show();
            collect(where, &window);
            if (auto* credentials = dynamic_cast<KTPicasaSettingsViewController*>(page.get())) {
                // The help link shows its whole question, inside the page.
                const QPushButton* why = credentials->outlet_whyLink();
                EXPECT_LE(why->fontMetrics().horizontalAdvance(why->text()), why->width()) << where;
                EXPECT_TRUE(why->parentWidget()->rect().contains(why->geometry())) << where;
                credentials->onAdvance();
                collectPanel(where, credentials->advanceController());
                credentials->showConnectionTestingPopup(true);
                ASSERT_NE(credentials->connectionPopup(), nullptr);
                collect(where + " sign-in test", credentials->connectionPopup()->view());
                credentials->showConnectionTestingPopup(false);
            } else if (auto* oauth = dynamic_cast<KTOAuthSettingsViewController*>(page.get())) {
                oauth->showOAuthView(true);
                collect(where + " signed out", &window);
                oauth->showOAuthView(false);
                collect(where + " signed in", &window);
                oauth->onAdvance();
                collectPanel(where, oauth->advanceController());
            } else {
                ADD_FAILURE() << where << ": unknown page";
            }
            collect(where + " advanced", &window);
            apptest::saveScreenshot(&window, "SettingsPageTexts-" + GetParam().first + "-" + std::to_string(kind) +
                                                 (configured ? "-configured" : ""));
        }
    }
    // The pop-ups the OAuth grants open, inside the page's window as the pages show them.
    QWidget host;
    auto* pin = new KTTwitterPinWindow;
    pin->setParent(&host);
    collect("Twitter PIN window", pin);
    KTFlickrOAuthViewController flickr;
    collect("Flickr authorisation panel", flickr.view());
    KTAuthConnectionController popup("Picasa");
    collect("connection pop-up", popup.view());

    EXPECT_TRUE(raw.empty()) << GetParam().first << " shows texts its table lacks:\n" << ::testing::PrintToString(raw);
}

INSTANTIATE_TEST_SUITE_P(Languages, SettingsPageTextsTest, ::testing::ValuesIn(kLanguages),
                         [](const auto& info) { return info.param.first; });

}  // namespace
