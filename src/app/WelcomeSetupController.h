#pragma once
#include "app/KTFirstLaunchWizardPage.h"
#include "app/WelComeSetupControllerDelegate.h"

#include <QColor>
#include <QTextCharFormat>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAbstractScrollArea;
class QComboBox;
class QLabel;
class QPushButton;
class QTextDocument;
class QTextEdit;
class KTFirstLaunchWizardTrackingArea;

// The wizard's first page: the language choice and the end-user licence.
// Showing a language writes its culture to "app.culture" at once and
// relabels the page in it; agreeing tells the wizard which language was
// chosen.
class WelcomeSetupController : public KTFirstLaunchWizardPage {
    Q_OBJECT
public:
    // One entry of the language list.
    struct Language {
        const char* titleKey;  // key of the entry's title
        const char* title;     // the title the page recognises
        const char* culture;   // written to "app.culture"
        const char* document;  // licence, relative to the resource folder
    };
    static const std::array<Language, 7>& languages();

    // The shared print settings the licence is printed with.
    struct PrintInfo {
        bool automaticVerticalPagination = false;
        double leftMargin = 72.0;
        double rightMargin = 72.0;
        double topMargin = 90.0;
        double bottomMargin = 90.0;
        bool horizontallyCentered = false;
    };
    static PrintInfo& sharedPrintInfo();
    // Runs the print operation for the licence; the default shows the
    // platform's print dialog. Tests replace it (nullptr restores the default).
    using PrintRunner = std::function<void(QTextDocument* document, const PrintInfo& info)>;
    static void setPrintRunner(PrintRunner runner);

    // The user's preferred languages, first preferred first: the user
    // default "AppleLanguages" when it is set, otherwise the language of the
    // environment (LANGUAGE, LC_ALL, LC_MESSAGES, LANG) in the form "de-DE".
    static std::vector<std::string> preferredLanguages();

    // Cancel's title colour: red 205, green 28, blue 33.
    static QColor cancelTitleColor();

    explicit WelcomeSetupController(const QString& windowNibName = QStringLiteral("WelcomeSetupScreen"));
    ~WelcomeSetupController() override;

    void initializeAllStaticStrings();
    void findCurrentLocaleOfTheSystem();
    void findEqivalentCodeForLanguage(const std::string& title);
    void udpateEULADataFor(const std::string& title);
    void setCultureinAppConfigFile();
    static void setButtonTitleFor(QPushButton* button, const QString& text, const QColor& color);
    static QTextCharFormat customStringAttributesWithFontSize(double size);
    void updateTrackingAreas();

    // Actions.
    void iAgreeBtnPressed();
    void cancelBtnPressed();
    void printLicenceLblPressed();
    // The pop-up's action; does something only when the sender's state is on (1).
    void languagePopupPressed(int senderState);
    void windowWillClose();
    void mouseEntered(const QPoint& position);
    void mouseExited(const QPoint& position);
    void mouseDown();

    QAbstractScrollArea* eulaScrollView() const { return m_pEulaScrollView; }
    QPushButton* iAgreeBtn() const { return m_pIAgreeBtn; }
    QPushButton* cancelBtn() const { return m_pCancelBtn; }
    QPushButton* printLicence() const { return m_pPrintLicence; }
    QLabel* printText() const { return m_pPrintText; }
    QComboBox* languageButton() const { return m_pLanguageButton; }
    QLabel* iAgreeBtnImage() const { return m_pIAgreeBtnImage; }
    QTextEdit* eulaDataField() const { return m_pEulaDataField; }
    KTFirstLaunchWizardTrackingArea* trackingMouseOverArea() const { return m_pTrackingMouseOverArea; }
    const std::string& languageRep() const { return m_pLanguageRep; }
    void setLanguageRep(const std::string& value) { m_pLanguageRep = value; }
    const std::shared_ptr<WelComeSetupControllerDelegate>& delegate() const { return m_pDelegate; }
    void setDelegate(std::shared_ptr<WelComeSetupControllerDelegate> delegate) { m_pDelegate = std::move(delegate); }
    QLabel* pleaseSelectLanguageText() const { return m_pPleaseSelectLanguageText; }
    QLabel* welcomeToKelvodaText() const { return m_pWelcomeToKelvodaText; }
    QLabel* pleaseReviewLicenceText() const { return m_pPleaseReviewLicenceText; }
    QLabel* stratoharborText() const { return m_pStratoharborText; }

protected:
    void loadWindowContent(QWidget* window) override;
    void awakeFromNib() override;
    void windowCloseRequested(QCloseEvent* event) override;
    void windowMousePressed() override { mouseDown(); }

private:
    void setAgreeImage(const char* name);

    QAbstractScrollArea* m_pEulaScrollView = nullptr;
    QPushButton* m_pIAgreeBtn = nullptr;
    QPushButton* m_pCancelBtn = nullptr;
    QPushButton* m_pPrintLicence = nullptr;
    QLabel* m_pPrintText = nullptr;
    QComboBox* m_pLanguageButton = nullptr;
    QLabel* m_pIAgreeBtnImage = nullptr;
    QTextEdit* m_pEulaDataField = nullptr;
    KTFirstLaunchWizardTrackingArea* m_pTrackingMouseOverArea = nullptr;
    std::string m_pLanguageRep;
    std::shared_ptr<WelComeSetupControllerDelegate> m_pDelegate;
    QLabel* m_pPleaseSelectLanguageText = nullptr;
    QLabel* m_pWelcomeToKelvodaText = nullptr;
    QLabel* m_pPleaseReviewLicenceText = nullptr;
    QLabel* m_pStratoharborText = nullptr;
};
