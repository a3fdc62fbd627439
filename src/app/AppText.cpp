#include "app/AppText.h"

#include "common/KTLanguage.h"

#include <QAbstractButton>
#include <QColor>
#include <QFontMetricsF>
#include <QLabel>
#include <QPalette>

namespace {
AppText::Measurer g_measurer;
}

std::string AppText::textStd(const std::string& key, WithoutTable without) {
    return KTLanguage::localizedString(key).value_or(without == WithoutTable::Key ? key : std::string());
}

QString AppText::text(const std::string& key, WithoutTable without) {
    return QString::fromStdString(textStd(key, without));
}

QSizeF AppText::measure(const QString& text, const QFont& font) {
    if (g_measurer) return g_measurer(text, font);
    QFontMetricsF metrics(font);
    return QSizeF(metrics.horizontalAdvance(text), metrics.height());
}

void AppText::setMeasurer(Measurer measurer) { g_measurer = std::move(measurer); }

QFont AppText::tahoma(qreal pixelSize) {
    QFont font("Tahoma");
    font.setPixelSize(qRound(pixelSize));
    return font;
}

void AppText::setPlainText(QLabel* label, const QString& text) {
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
}

QColor ButtonTextColor::textColor(const QAbstractButton* button) {
    return button->palette().color(QPalette::ButtonText);
}

void ButtonTextColor::setTextColor(QAbstractButton* button, const QColor& color) {
    // Only the colour changes: the title and its font stay.
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, color);
    palette.setColor(QPalette::WindowText, color);
    button->setPalette(palette);
}
