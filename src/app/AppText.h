#pragma once
#include <QFont>
#include <QSizeF>
#include <QString>

#include "platform/DateFormat.h"

#include <functional>
#include <string>
#include <vector>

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

// A count in the application's language: the text of the key with "{0}"
// replaced by the number, or of the key's "One" form for 1 when the table
// has one ("1 album", "2 albums").
QString countText(const std::string& key, long long count);
// The twelve abbreviated month names of the application's table ("Jan_Text"
// ... "Dec_Text"); none while a table lacks one.
std::vector<std::string> shortMonthNames();
// The date in the pattern (the desktop's zone), its month named by the
// application's table rather than by the desktop's language.
QString dateText(SHDate date, const std::string& pattern);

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
