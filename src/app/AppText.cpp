/*
 * Looks up the application's texts by key and builds counts, month names and dates from them, next
 * to small helpers for measuring text, fonts, labels and button colours. Every text goes through
 * textStd or straight to KTLanguage at the moment of the call, so nothing is cached here. The only
 * state is the replaceable measurer.
 */
#include "app/AppText.h"

#include "common/KTLanguage.h"

#include <QAbstractButton>
#include <QColor>
#include <QFontMetricsF>
#include <QLabel>
#include <QPalette>

#include <array>

namespace {
AppText::Measurer g_measurer;
}

std::string AppText::textStd(const std::string& key, WithoutTable without) {
    // The fallback serves only a lookup without a value; a text that was found, even an empty one,
    // is passed on.
    return KTLanguage::localizedString(key).value_or(without == WithoutTable::Key ? key : std::string());
}

QString AppText::text(const std::string& key, WithoutTable without) {
    return QString::fromStdString(textStd(key, without));
}

QString AppText::countText(const std::string& key, long long count) {
    QString chosen;
    if (count == 1) {
        // A table without the singular form says every number one way.
        const auto one = KTLanguage::localizedString(key + "One");
        // An answer equal to the asked key means the table lacks it: "AlbumOne" coming back for
        // "AlbumOne" leaves chosen empty, so the general text is used.
        if (one && *one != key + "One") chosen = QString::fromStdString(*one);
    }
    if (chosen.isEmpty()) chosen = text(key);
    return chosen.replace("{0}", QString::number(count));
}

std::vector<std::string> AppText::shortMonthNames() {
    static const std::array<const char*, 12> keys = {"Jan_Text", "Feb_Text", "Mar_Text", "Apr_Text",
                                                     "May_Text", "Jun_Text", "Jul_Text", "Aug_Text",
                                                     "Sep_Text", "Oct_Text", "Nov_Text", "Dec_Text"};
    std::vector<std::string> names;
    for (const char* key : keys) {
        auto name = KTLanguage::localizedString(key);
        // All twelve or none: one missing name gives an empty list, so a date never mixes the
        // table's names with others.
        if (!name || name->empty() || *name == key) return {};
        names.push_back(*name);
    }
    return names;
}

QString AppText::dateText(SHDate date, const std::string& pattern) {
    return QString::fromStdString(DateFormat(pattern).setShortMonthNames(shortMonthNames()).format(date));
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
    // Both roles get the colour, while textColor reads back ButtonText alone.
    palette.setColor(QPalette::ButtonText, color);
    palette.setColor(QPalette::WindowText, color);
    button->setPalette(palette);
}
