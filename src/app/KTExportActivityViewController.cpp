#include "app/KTExportActivityViewController.h"

#include "app/AppText.h"

#include <QLabel>
#include <QPushButton>
#include <QUrl>

namespace {
const QColor kLinkRed(205, 28, 33);

using AppText::text;
}  // namespace

KTExportActivityViewController::~KTExportActivityViewController() {
    m_pDelegate = nullptr;
    delete m_view.data();
}

QWidget* KTExportActivityViewController::view() {
    if (!m_view) {
        m_view = new QWidget;
        m_view->setObjectName("KTExportActivityViewController");
        m_view->setFixedSize(420, 130);
        m_view->setAutoFillBackground(true);
        m_title = new QLabel(m_view);
        m_title->setGeometry(20, 18, 380, 22);
        m_title->setFont(AppText::tahoma(13));
        m_count = new QLabel(m_view);
        m_count->setGeometry(20, 50, 380, 22);
        m_count->setFont(AppText::tahoma(12));
        m_cancel = new QPushButton(m_view);
        m_cancel->setGeometry(310, 88, 90, 26);
        QObject::connect(m_cancel, &QPushButton::clicked, m_view, [this] { onCancel(); });
        awakeFromNib();
    }
    return m_view;
}

void KTExportActivityViewController::awakeFromNib() {
    m_cancel->setText(text("DataExportProgress_Cancel"));
    ButtonTextColor::setTextColor(m_cancel, kLinkRed);
    AppText::setPlainText(m_title,
                          text("DataExportProgress_Info").replace("{0}", QString::fromStdString(m_pServiceName)));
}

void KTExportActivityViewController::updateFileCount(const std::string& line) {
    if (!m_view) return;
    AppText::setPlainText(m_count, QString::fromStdString(line));
}

void KTExportActivityViewController::onCancel() {
    if (m_pDelegate) m_pDelegate->didCancelExportActivity(this);
}

QString KTExportActivityViewController::hyperlinkFromString(const QString& text, const QUrl& url) {
    if (text.isEmpty()) return QString();
    return QStringLiteral("<a href=\"%1\" style=\"color:%2;text-decoration:none\">%3</a>")
        .arg(url.toString(QUrl::FullyEncoded).toHtmlEscaped(), kLinkRed.name(), text.toHtmlEscaped());
}
