/*
 * Builds the licence page's widgets, fills them with localized text and turns clicks into delegate
 * reports. loadWindowContent has to run before awakeFromNib, which labels the widgets, fills the
 * language list and loads a first licence. A later choice in the list goes through
 * languagePopupPressed to udpateEULADataFor, which sets m_pLanguageRep, saves it in the
 * configuration and relabels the page from there. Print settings and the print runner are static,
 * so all instances share them.
 */
#include "app/WelcomeSetupController.h"

#include "app/KTLaunchTexts.h"

#include "app/AppImages.h"
#include "app/KTFirstLaunchWizardTrackingArea.h"
#include "common/KTLanguage.h"
#include "host/ConfigurationManager.h"
#include "platform/AppPaths.h"
#include "platform/Console.h"
#include "platform/UserDefaults.h"

#include <QAbstractScrollArea>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFont>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#if __has_include(<QPrinter>) && __has_include(<QPrintDialog>)
#include <QPageLayout>
#include <QPrintDialog>
#include <QPrinter>
#define SH_HAVE_PRINT_SUPPORT 1
#endif

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int kAgreeAreaTag = 5553;
constexpr const char* kRoundButton = "RoundButton.png";
constexpr const char* kRoundButtonHover = "RoundButton_Hover.png";

// The runner lives in a function-local static, so it can be set before a page exists. It starts
// out empty, which printLicenceLblPressed takes as the sign to use runPlatformPrint.
WelcomeSetupController::PrintRunner& printRunner() {
    static WelcomeSetupController::PrintRunner runner;
    return runner;
}

// Blocks in the dialog until the user answers and prints only on acceptance. The top margin of
// -600 that printLicenceLblPressed sets becomes 0 here, while a replaced runner receives it
// unclamped.
void runPlatformPrint(QTextDocument* document, const WelcomeSetupController::PrintInfo& info) {
#ifdef SH_HAVE_PRINT_SUPPORT
    QPrinter printer;
    // Qt lays pages out inside the printable area and cannot place text
    // outside it: negative margins stand for "as close to the edge as the
    // printer allows".
    QMarginsF margins(std::max(0.0, info.leftMargin), std::max(0.0, info.topMargin), std::max(0.0, info.rightMargin),
                      std::max(0.0, info.bottomMargin));
    printer.setPageMargins(margins, QPageLayout::Point);
    QPrintDialog dialog(&printer);
    if (dialog.exec() == QDialog::Accepted) document->print(&printer);
#else
    (void)document;
    (void)info;
    Console::log("Printing is not available in this build");
#endif
}

}  // namespace

// The row order is a contract: awakeFromNib fills the list in this order, and
// findCurrentLocaleOfTheSystem uses fixed indexes into it, such as 3 for German. Moving or
// inserting a row means changing those indexes too. The title is the lookup key, compared exactly
// with the text shown in the list, so the localized entry has to equal it.
const std::array<WelcomeSetupController::Language, 7>& WelcomeSetupController::languages() {
    static const std::array<Language, 7> table = {{
        {"FirstLaunch.Welcome.Language.List.English.Text", "English", "en-US", "/EULA_Documents/Eula-en-us.rtf"},
        {"FirstLaunch.Welcome.Language.List.French.Text", "Fran\u00e7ais", "fr-FR", "/EULA_Documents/Eula-fr-fr.rtf"},
        {"FirstLaunch.Welcome.Language.List.italian.Text", "Italiano", "it-IT", "/EULA_Documents/Eula-it-it.rtf"},
        {"FirstLaunch.Welcome.Language.List.German.Text", "Deutsch", "de-DE", "/EULA_Documents/Eula-de-de.rtf"},
        {"FirstLaunch.Welcome.Language.List.Spanish.Text", "Espa\u00f1ol", "es-ES", "/EULA_Documents/Eula-es-es.rtf"},
        {"FirstLaunch.Welcome.Language.List.simplifiedChinese.Text", "\u4e2d\u6587", "zh-CHS",
         "/EULA_Documents/Eula-zh-cn.rtf"},
        {"FirstLaunch.Welcome.Language.List.Japanese.Text", "\u65e5\u672c\u8a9e", "ja-JP",
         "/EULA_Documents/Eula-ja-jp.rtf"},
    }};
    return table;
}

WelcomeSetupController::PrintInfo& WelcomeSetupController::sharedPrintInfo() {
    static PrintInfo info;
    return info;
}

void WelcomeSetupController::setPrintRunner(PrintRunner runner) { printRunner() = std::move(runner); }

// A default that is set but empty counts as missing and falls through to the environment. The
// result is empty when neither source names a language, so callers must check before taking the
// first entry.
std::vector<std::string> WelcomeSetupController::preferredLanguages() {
    if (auto list = UserDefaults::standardUserDefaults().stringArrayForKey("AppleLanguages"); list && !list->empty())
        return *list;
    // Without the default, the environment's language ("de" of "de_DE.UTF-8").
    if (auto language = KTLaunchTexts::firstPreferredLanguage(); !language.empty()) return {language};
    return {};
}

QColor WelcomeSetupController::cancelTitleColor() { return QColor::fromRgbF(0.8039f, 0.1098f, 0.1294f, 1.0f); }

WelcomeSetupController::WelcomeSetupController(const QString& windowNibName) : KTFirstLaunchWizardPage(windowNibName) {}

// The area is also a child of this page; deleting it here takes it out of the child list, so
// QObject's own cleanup does not delete it again.
WelcomeSetupController::~WelcomeSetupController() {
    // The hover areas call into this page: they go before its window does.
    delete m_pTrackingMouseOverArea;
}

// Every widget has the window or a child of it as parent, so the window owns them all. Most texts
// are left to initializeAllStaticStrings, which runs once the widgets exist.
void WelcomeSetupController::loadWindowContent(QWidget* window) {
    window->setFixedSize(600, 540);

    m_pStratoharborText = new QLabel(window);
    m_pStratoharborText->setGeometry(0, 0, 600, 30);
    m_pStratoharborText->setAlignment(Qt::AlignCenter);
    m_pStratoharborText->setAutoFillBackground(true);
    QPalette titleBar = m_pStratoharborText->palette();
    titleBar.setColor(QPalette::Window, QColor(236, 236, 236));
    m_pStratoharborText->setPalette(titleBar);

    m_pWelcomeToKelvodaText = new QLabel(window);
    m_pWelcomeToKelvodaText->setGeometry(30, 42, 540, 32);
    QFont header = m_pWelcomeToKelvodaText->font();
    header.setPointSize(17);
    header.setBold(true);
    m_pWelcomeToKelvodaText->setFont(header);

    m_pPleaseSelectLanguageText = new QLabel(window);
    m_pPleaseSelectLanguageText->setGeometry(30, 84, 250, 24);
    m_pLanguageButton = new QComboBox(window);
    m_pLanguageButton->setGeometry(290, 82, 200, 28);

    m_pPleaseReviewLicenceText = new QLabel(window);
    m_pPleaseReviewLicenceText->setGeometry(30, 120, 540, 24);

    m_pEulaDataField = new QTextEdit(window);
    m_pEulaDataField->setGeometry(30, 148, 540, 288);
    // A licence is read, not edited.
    m_pEulaDataField->setReadOnly(true);
    m_pEulaScrollView = m_pEulaDataField;
    // On the page's white the style draws the handle paler than its groove:
    // the handle at the top reads as groove and the darker rest as a handle
    // at the bottom. The handle is drawn dark on a light groove instead.
    m_pEulaDataField->verticalScrollBar()->setStyleSheet(
        "QScrollBar:vertical { background: #f0f0f0; width: 12px; margin: 0; }"
        "QScrollBar::handle:vertical { background: #a0a0a0; border-radius: 5px; min-height: 24px; margin: 1px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }");

    m_pPrintText = new QLabel(window);
    m_pPrintText->setGeometry(30, 442, 260, 22);
    QPalette link = m_pPrintText->palette();
    link.setColor(QPalette::WindowText, QColor(20, 90, 200));
    m_pPrintText->setPalette(link);
    QFont underlined = m_pPrintText->font();
    underlined.setUnderline(true);
    m_pPrintText->setFont(underlined);
    // The print link: a flat, caption-less button over its text.
    m_pPrintLicence = new QPushButton(window);
    // Siblings created later lie on top, so this button covers the label and takes its clicks. It
    // copies the label's geometry, so the clickable area follows if the label is moved.
    m_pPrintLicence->setGeometry(m_pPrintText->geometry());
    m_pPrintLicence->setFlat(true);
    m_pPrintLicence->setCursor(Qt::PointingHandCursor);
    m_pPrintLicence->setStyleSheet("background: transparent; border: none;");

    m_pCancelBtn = new QPushButton(window);
    m_pCancelBtn->setGeometry(150, 482, 130, 36);

    // The agree button lies on its round image; the pair is the hover area.
    auto* agreeArea = new QWidget(window);
    agreeArea->setGeometry(320, 480, 130, 40);
    setTag(agreeArea, kAgreeAreaTag);
    m_pIAgreeBtnImage = new QLabel(agreeArea);
    m_pIAgreeBtnImage->setGeometry(0, 0, 130, 40);
    m_pIAgreeBtnImage->setScaledContents(true);
    // Created after the image and therefore above it; the transparent style lets the image show as
    // the button's face.
    m_pIAgreeBtn = new QPushButton(agreeArea);
    m_pIAgreeBtn->setGeometry(0, 0, 130, 40);
    m_pIAgreeBtn->setFlat(true);
    m_pIAgreeBtn->setStyleSheet("background: transparent; border: none; color: white; font-weight: bold;");
    m_pIAgreeBtn->setDefault(true);
    setAgreeImage(kRoundButton);

    connect(m_pIAgreeBtn, &QPushButton::clicked, this, [this] { iAgreeBtnPressed(); });
    connect(m_pCancelBtn, &QPushButton::clicked, this, [this] { cancelBtnPressed(); });
    connect(m_pPrintLicence, &QPushButton::clicked, this, [this] { printLicenceLblPressed(); });
    // Choosing an entry of a pop-up leaves it in the "on" state.
    connect(m_pLanguageButton, &QComboBox::activated, this, [this](int) { languagePopupPressed(1); });
}

// The order matters: the strings come first because that step sets the application language, then
// the list is filled, and only then can an index be selected. A language remembered by the
// delegate wins over the system's. If its title matches no row, the system's entry stays selected.
void WelcomeSetupController::awakeFromNib() {
    makeBackgroundWhite(window());
    initializeAllStaticStrings();
    for (const Language& language : languages()) m_pLanguageButton->addItem(localized(language.titleKey));
    findCurrentLocaleOfTheSystem();

    std::optional<std::string> remembered;
    if (m_pDelegate) remembered = m_pDelegate->returnLanguage();
    if (remembered) {
        udpateEULADataFor(*remembered);
        findEqivalentCodeForLanguage(*remembered);
    } else {
        udpateEULADataFor(m_pLanguageButton->currentText().toStdString());
    }
    setButtonTitleFor(m_pCancelBtn, m_pCancelBtn->text(), cancelTitleColor());
    updateTrackingAreas();
}

// Reads the culture from the stored configuration, not from m_pLanguageRep, and passes it on unset
// when there is none. The entries of the language list are not touched; they keep the text they
// got in awakeFromNib.
void WelcomeSetupController::initializeAllStaticStrings() {
    std::optional<std::string> culture;
    if (auto configuration = ConfigurationManager().getApplicationConfiguration()) {
        auto it = configuration->settings().find("app.culture");
        if (it != configuration->settings().end()) {
            if (const auto* setting = std::get_if<ConfigSetting>(&it->second)) culture = setting->value();
        }
    }
    KTLanguage::setApplicationLangauge(culture);

    m_pPleaseReviewLicenceText->setText(localized("FirstLaunch.Welcome.EULA.Label.Text"));
    m_pPleaseSelectLanguageText->setText(localized("FirstLaunch.Welcome.SelectLanguage.Text"));
    m_pWelcomeToKelvodaText->setText(localized("FirstLaunch.Welcome.Header.Text"));
    m_pIAgreeBtn->setText(localized("FirstLaunch.Welcome.IAgreeButton.Label"));
    m_pPrintText->setText(localized("FirstLaunch.Welcome.PrintLicense.Link.Text"));
    m_pCancelBtn->setText(localized("FirstLaunch.Welcome.CancelButton.Label"));
    m_pStratoharborText->setText(localized("FirstLaunch.ScreenTitle.Text"));
    window()->setWindowTitle(m_pStratoharborText->text());
    setButtonTitleFor(m_pCancelBtn, m_pCancelBtn->text(), cancelTitleColor());
}

// Only the first preferred language counts. Codes are compared whole, "fr" giving 1, except that
// "zh" may stand anywhere, so "zh-Hans" gives 5. An empty list or an unlisted code ends at 0,
// English.
void WelcomeSetupController::findCurrentLocaleOfTheSystem() {
    std::vector<std::string> preferred = preferredLanguages();
    const std::string first = preferred.empty() ? std::string() : preferred.front();
    int index = 0;
    if (first == "es")
        index = 4;
    else if (first == "fr")
        index = 1;
    else if (first == "it")
        index = 2;
    else if (first == "de")
        index = 3;
    else if (first.find("zh") != std::string::npos)
        index = 5;
    else if (first == "ja")
        index = 6;
    // QComboBox sends activated only for a user's choice, so selecting in code does not run
    // languagePopupPressed and loads no licence.
    m_pLanguageButton->setCurrentIndex(index);
}

// Selects the entry whose index equals the matching row, 2 for "Italiano". An unknown title leaves
// the selection as it was.
void WelcomeSetupController::findEqivalentCodeForLanguage(const std::string& title) {
    const auto& table = languages();
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (title == table[i].title) {
            m_pLanguageButton->setCurrentIndex(static_cast<int>(i));
            return;
        }
    }
}

// A title outside the table changes neither the culture nor the text, but still sends the view
// back to the top. For "Deutsch" the culture becomes "de-DE" and the licence read is
// Eula-de-de.html.
void WelcomeSetupController::udpateEULADataFor(const std::string& title) {
    const auto& table = languages();
    auto row = std::find_if(table.begin(), table.end(), [&](const Language& l) { return title == l.title; });
    if (row != table.end()) {
        m_pLanguageRep = row->culture;
        // The build converts each RTF licence into HTML beside it.
        QString rtfPath = QString::fromStdString(AppPaths::resourcesDir().string() + row->document);
        // The four characters cut off are ".rtf", so a document in the table must keep an ending
        // of that length.
        QString htmlPath = rtfPath.left(rtfPath.size() - 4) + ".html";
        QFile file(htmlPath);
        QString html;
        bool loaded = file.open(QIODevice::ReadOnly);
        if (loaded) html = QString::fromUtf8(file.readAll());
        m_pEulaDataField->setAlignment(Qt::AlignCenter);
        if (std::string(row->title) == "English") m_pEulaDataField->setReadOnly(true);
        if (loaded)
            m_pEulaDataField->setHtml(html);
        else
            Console::log("Licence document missing: " + htmlPath.toStdString());
        // Saving must come before relabelling, because initializeAllStaticStrings reads the
        // culture back from the configuration.
        setCultureinAppConfigFile();
        initializeAllStaticStrings();
        // Said in the newly chosen language, so after the relabelling.
        if (!loaded) m_pEulaDataField->setPlainText(localized("FirstLaunch.Welcome.EULA.Missing.Text"));
    }
    // A new licence is read from its start.
    m_pEulaDataField->moveCursor(QTextCursor::Start);
    m_pEulaDataField->verticalScrollBar()->setValue(0);
    m_pEulaDataField->setCurrentCharFormat(customStringAttributesWithFontSize(14));
}

// Loads the whole configuration, changes one entry and stores it again, so the other settings are
// carried over. The index operator adds the key when it is missing.
void WelcomeSetupController::setCultureinAppConfigFile() {
    ConfigurationManager manager;
    auto configuration = manager.getApplicationConfiguration();
    if (!configuration) return;  // the manager has logged why
    configuration->settings()["app.culture"] = ConfigSetting("string", m_pLanguageRep);
    manager.setApplicationConfiguration(*configuration);
}

// Sets the colour in the style sheet as well as the palette, since a style sheet takes precedence.
// color.name() gives the "#rrggbb" form, "#cd1c21" for Cancel. A style sheet the button already
// had is replaced.
void WelcomeSetupController::setButtonTitleFor(QPushButton* button, const QString& text, const QColor& color) {
    if (!button) return;
    button->setText(text);
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, color);
    button->setPalette(palette);
    // Push buttons centre their title.
    button->setStyleSheet(QString("color: %1; text-align: center;").arg(color.name()));
}

QTextCharFormat WelcomeSetupController::customStringAttributesWithFontSize(double size) {
    QTextCharFormat format;
    QFont font("Helvetica");
    font.setPointSizeF(size);
    format.setFont(font);
    return format;
}

// Makes the hover area once. If the tagged widget is not found, the pointer stays null and a later
// call tries again.
void WelcomeSetupController::updateTrackingAreas() {
    if (m_pTrackingMouseOverArea) return;
    QWidget* area = viewWithTag(kAgreeAreaTag);
    if (!area) return;
    m_pTrackingMouseOverArea = new KTFirstLaunchWizardTrackingArea(
        area, [this](const QPoint& p) { mouseEntered(p); }, [this](const QPoint& p) { mouseExited(p); });
    m_pTrackingMouseOverArea->setParent(this);
}

// The local shared pointer keeps the delegate alive through both calls, even if one of them
// replaces the page's delegate. The final report comes last, and no member is used after it.
void WelcomeSetupController::iAgreeBtnPressed() {
    const std::string title = m_pLanguageButton->currentText().toStdString();
    auto delegate = m_pDelegate;
    if (delegate) delegate->selectedLanguage(title);
    setCultureinAppConfigFile();
    if (delegate) delegate->welComeSetupController(this, nullptr);
}

void WelcomeSetupController::cancelBtnPressed() {
    if (auto delegate = m_pDelegate) delegate->welComeSetupControllerCancel(this, nullptr);
}

// The delegate cannot tell a closed window from a press on Cancel, as both send the same report.
void WelcomeSetupController::windowWillClose() {
    Console::log("Window Closed");
    if (auto delegate = m_pDelegate) delegate->welComeSetupControllerCancel(this, nullptr);
}

void WelcomeSetupController::windowCloseRequested(QCloseEvent*) { windowWillClose(); }

// Writes into the shared settings, not a copy, so the values stay for later users of
// sharedPrintInfo. The document printed is the one on display, in the language shown.
void WelcomeSetupController::printLicenceLblPressed() {
    PrintInfo& info = sharedPrintInfo();
    info.automaticVerticalPagination = true;
    info.leftMargin = 0;
    info.rightMargin = 0;
    info.topMargin = -600;
    info.bottomMargin = -100;
    info.horizontallyCentered = true;
    if (printRunner())
        printRunner()(m_pEulaDataField->document(), info);
    else
        runPlatformPrint(m_pEulaDataField->document(), info);
}

// The list's connection passes 1 for each choice. From the first choice on, the scroll bar stays
// visible.
void WelcomeSetupController::languagePopupPressed(int senderState) {
    if (senderState != 1) return;
    m_pEulaScrollView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_pEulaDataField->verticalScrollBar()->setValue(0);
    m_pEulaDataField->moveCursor(QTextCursor::Start);
    udpateEULADataFor(m_pLanguageButton->currentText().toStdString());
}

void WelcomeSetupController::mouseEntered(const QPoint&) { setAgreeImage(kRoundButtonHover); }

void WelcomeSetupController::mouseExited(const QPoint&) { setAgreeImage(kRoundButton); }

void WelcomeSetupController::mouseDown() { Console::log("Mouse clicked"); }

// A pixmap does not carry its file name, so the name is kept as a dynamic property that tells
// which image is showing. The label must exist before the first call.
void WelcomeSetupController::setAgreeImage(const char* name) {
    m_pIAgreeBtnImage->setPixmap(AppImages::pixmap(name));
    m_pIAgreeBtnImage->setProperty("imageName", QString::fromLatin1(name));
}
