#pragma once
#include <QFont>
#include <QSizeF>
#include <QString>

#include <functional>
#include <string>

class QAbstractButton;
class QColor;
class QLabel;

// The windows' texts by key, text measuring and the small text helpers the
// main window's views share.
// Layouts that follow a text's width ask here, so tests can pin the widths
// whatever fonts the machine has.
namespace AppText {
// What a lookup answers while no language table is set (no culture applied
// yet). With a table, a key it lacks answers the key itself either way.
enum class WithoutTable { Empty, Key };
// The key's text in the application's language.
QString text(const std::string& key, WithoutTable without = WithoutTable::Empty);
// The same, for texts still put together as std::string.
std::string textStd(const std::string& key, WithoutTable without = WithoutTable::Empty);

using Measurer = std::function<QSizeF(const QString& text, const QFont& font)>;
// The size of the text in the font (the installed measurer, or the font's metrics).
QSizeF measure(const QString& text, const QFont& font);
// Tests: a measurer of their own; an empty one returns to the font's metrics.
void setMeasurer(Measurer measurer);
// "Tahoma" at the given size in device-independent pixels.
QFont tahoma(qreal pixelSize);
// A label that shows the text as it is, never as markup.
void setPlainText(QLabel* label, const QString& text);
}  // namespace AppText

// The colour of a button's title.
namespace ButtonTextColor {
QColor textColor(const QAbstractButton* button);
void setTextColor(QAbstractButton* button, const QColor& color);
}  // namespace ButtonTextColor
