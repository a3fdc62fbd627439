#pragma once
// Shared pieces of the main window's tests: a pinned text measurer, so
// layouts that follow text widths come out the same on every machine.
#include "app/AppText.h"
#include "AppSeams.h"

#include <QFont>
#include <QString>

#include <map>
#include <optional>

namespace mwtest {

// Widths by text; any other text is 7 points per character. Heights are
// the font's size plus 4.
class PinnedMeasurer {
public:
    PinnedMeasurer()
        : m_textMeasurerSeam([this](const QString& text, const QFont& font) {
              auto found = m_widths.find(text);
              qreal width = found != m_widths.end() ? found->second : 7.0 * text.size();
              return QSizeF(width, font.pixelSize() + 4);
          }) {}
    PinnedMeasurer(const PinnedMeasurer&) = delete;
    PinnedMeasurer& operator=(const PinnedMeasurer&) = delete;
    void pin(const QString& text, qreal width) { m_widths[text] = width; }

private:
    std::map<QString, qreal> m_widths;
    // Put back when the measurer ends, after which the widths go.
    ScopedTextMeasurer m_textMeasurerSeam;
};

}  // namespace mwtest
