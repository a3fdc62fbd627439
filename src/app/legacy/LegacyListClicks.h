#pragma once
// The clicks of the first-generation lists (the service list and the device
// list, both cell-reusing lists). A click on a row first closes the setup
// form's calendar and data-type pop-ups, then selects as the list's click
// rules say; a click below or between the rows selects first and closes the
// pop-ups after. Clicks inside a pop-up leave it open.
#include "app/legacy/LegacyRules.h"

#include <QObject>
#include <QPoint>

class KTCellListView;
class QWidget;

class LegacyListClicks : public QObject {
    Q_OBJECT
public:
    // The legacy lists allow neither an empty nor a multiple selection.
    explicit LegacyListClicks(KTCellListView* list);

    // A cell the list made: its clicks come here ahead of the list's own handling.
    void watchCell(QWidget* cell);

    // A click on the row; toggling is Control (Command) or Shift held.
    void handleMouseDownInCell(int row, bool toggling, const QPoint& globalPos);
    // A click at y (the list's content coordinates) where no row is.
    void handleMouseDownOutsideCells(double y, const QPoint& globalPos);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    LegacyRules::ClickState state() const;
    void apply(const std::set<int>& selection);

    KTCellListView* m_list;
};

namespace Legacy {
// Closes the current setup form's calendar and data-type drop-down unless the
// point (global coordinates) lies inside them.
void closeSetupFormPopups(const QPoint& globalPos);
}  // namespace Legacy
