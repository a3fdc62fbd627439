/*
 * Builds the page shown for a service that has no backup data: a heading, a picture, a message
 * naming the service and a set-up button. A click on the button hands the service record to the
 * delegate. Whether the button is enabled depends on a backup being in progress while the page is
 * constructed. Its width follows the measured title, and an event filter swaps its picture while
 * the pointer is over it.
 */
#include "app/KTBackupScheduleViewController.h"

#include "app/AppText.h"
#include "app/ImageNames.h"
#include "appcore/KTBackupManager.h"
#include "appcore/KTUtilities.h"
#include "common/KTServiceSettings.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>

namespace {
// The set-up button's resting place and size for a short title.
constexpr int kSetupButtonX = 510;
constexpr int kSetupButtonY = 40;
constexpr int kSetupButtonWidth = 138;
constexpr int kSetupButtonHeight = 24;
// A title measuring exactly this much still gets the resting place and size.
constexpr qreal kWidestPlainTitle = 120;

QString qs(const std::string& text) { return QString::fromStdString(text); }

std::string replaceAll(std::string subject, const std::string& token, const std::string& by) {
    // The search resumes behind the inserted text, so a replacement that contains the token itself
    // is not replaced again and the loop ends.
    for (std::size_t at = subject.find(token); at != std::string::npos; at = subject.find(token, at + by.size()))
        subject.replace(at, token.size(), by);
    return subject;
}
}  // namespace

KTBackupScheduleViewController::KTBackupScheduleViewController(std::shared_ptr<KTServiceSettings> service,
                                                               KTBackupScheduleViewDelegate* delegate, QWidget* parent)
    : QWidget(parent), m_pDelegate(delegate), m_pService(std::move(service)) {
    setObjectName("KTBackupScheduleViewController");
    resize(kPageWidth, kPageHeight);
    // A missing record or name gives an empty string, and the page is still built.
    const std::string name = m_pService ? m_pService->serviceName().value_or("") : std::string();

    m_serviceName = new QLabel(this);
    m_serviceName->setGeometry(20, 20, 480, 28);
    m_serviceName->setFont(AppText::tahoma(18));
    AppText::setPlainText(m_serviceName, qs(KTUtilities::localizedServiceBackupName(name).value_or("")));

    m_setupButton = new QPushButton(this);
    m_setupButton->setFlat(true);
    m_setupButton->setFont(AppText::tahoma(12));
    m_setupButton->setGeometry(kSetupButtonX, kSetupButtonY, kSetupButtonWidth, kSetupButtonHeight);
    m_setupButton->installEventFilter(this);
    // The two leading spaces belong to the title, so they are measured along with it.
    const QString title = "  " + qs(KTUtilities::localizedServiceSettingsName(name));
    setSetupLinkWidth(title);
    m_setupButton->setText(title);
    // Passing this as context drops the connection when the page is destroyed.
    connect(m_setupButton, &QPushButton::clicked, this, [this] { onSetupService(); });

    m_setupImage = new QLabel(this);
    m_setupImage->setGeometry(20, 80, 64, 64);
    ImageNames::setImage(m_setupImage, "NoData.png");

    m_scheduleText = new QLabel(this);
    m_scheduleText->setGeometry(100, 80, 520, 120);
    m_scheduleText->setWordWrap(true);
    m_scheduleText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_scheduleText->setFont(AppText::tahoma(12));
    AppText::setPlainText(m_scheduleText,
                          qs(replaceAll(AppText::textStd("AppMessage_NoDataAvilableMsg"), "{0}", name)));

    // Decided once: a backup that starts later does not change it.
    enableServiceSetupButton(!KTBackupManager::sharedManager()->backInPrgress());
}

KTBackupScheduleViewController::~KTBackupScheduleViewController() { m_pDelegate = nullptr; }

void KTBackupScheduleViewController::onSetupService() {
    // The record is passed on as it is, even when null. The enabled state is not tested here; a
    // disabled button simply emits no click.
    if (m_pDelegate) m_pDelegate->controller(this, m_pService);
}

// Text colour, picture and enabled state change together, so that the button looks like what it
// does: red text when enabled, black when not.
void KTBackupScheduleViewController::enableServiceSetupButton(bool enable) {
    ButtonTextColor::setTextColor(m_setupButton,
                                  enable ? QColor::fromRgbF(205 / 255.0, 28 / 255.0, 33 / 255.0) : QColor(Qt::black));
    ImageNames::setImage(m_setupButton, enable ? "B-Setup-N.png" : "B-Setup-D.png");
    m_setupButton->setEnabled(enable);
}

QSizeF KTBackupScheduleViewController::stringSize(const QString& text) {
    // The font must stay the one set on the button in the constructor, or the computed width will
    // not fit the title.
    return AppText::measure(text, AppText::tahoma(12));
}

void KTBackupScheduleViewController::setSetupLinkWidth(const QString& title) {
    const qreal width = stringSize(title).width();
    QRect frame = m_setupButton->geometry();
    if (width > kWidestPlainTitle) {
        // The button grows to the left. A title 150 wide gives extra 30, so x is 480 and the width
        // 170, with the right side at 650. Starting from the constant and not from the current x
        // keeps repeated calls from adding up.
        const int extra = static_cast<int>(width - kWidestPlainTitle);
        // QRect::setX moves only the left edge and so alters the width, which is why setWidth has
        // to follow.
        frame.setX(kSetupButtonX - extra);
        frame.setWidth(extra + 140);
    } else {
        frame.setX(kSetupButtonX);
        frame.setWidth(kSetupButtonWidth);
    }
    m_setupButton->setGeometry(frame);
    m_setupButton->setCursor(Qt::PointingHandCursor);
}

bool KTBackupScheduleViewController::eventFilter(QObject* watched, QEvent* event) {
    // While the button is disabled the hover pictures are skipped, otherwise they would replace
    // the disabled one.
    if (watched == m_setupButton && m_setupButton->isEnabled()) {
        if (event->type() == QEvent::Enter) ImageNames::setImage(m_setupButton, "B-Setup-M.png");
        if (event->type() == QEvent::Leave) ImageNames::setImage(m_setupButton, "B-Setup-N.png");
    }
    // The event is only observed: the base filter's answer is returned, so the button still
    // handles it.
    return QWidget::eventFilter(watched, event);
}
