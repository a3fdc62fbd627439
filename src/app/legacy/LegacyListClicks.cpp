/*
 * Turns mouse presses on a cell list into selections worked out by LegacyRules. The event filter
 * sorts a press into one on a cell or one beside the cells, and the matching handler reads the
 * current row, asks the rules and writes the answer back to the list. Handled presses are
 * consumed. The list stays the one holder of the selection; this object, its child, keeps no copy.
 */
#include "app/legacy/LegacyListClicks.h"

#include "app/KTCellListView.h"
#include "app/legacy/calenderWindow.h"
#include "app/legacy/ComboBoxView.h"
#include "app/legacy/KTRVSetupFormUI.h"

#include <QMouseEvent>

namespace Legacy {

void closeSetupFormPopups(const QPoint& globalPos) {
    KTRVSetupFormUI* form = KTRVSetupFormUI::returnSetupFormView();
    // There may be no current form, and then there is nothing to close.
    if (!form || !form->window()) return;
    form->closeViews(form->window()->mapFromGlobal(globalPos));
}

}  // namespace Legacy

LegacyListClicks::LegacyListClicks(KTCellListView* list) : QObject(list), m_list(list) {
    m_list->viewport()->installEventFilter(this);
    if (QWidget* content = m_list->widget()) content->installEventFilter(this);
}

// Passing a reused cell again is harmless: Qt moves an already installed filter to the front
// instead of adding it twice.
void LegacyListClicks::watchCell(QWidget* cell) {
    // Installed after the list's own filter, so it runs first.
    if (cell) cell->installEventFilter(this);
}

LegacyRules::ClickState LegacyListClicks::state() const {
    LegacyRules::ClickState state;
    // A negative row means no selection and gives an empty set.
    if (m_list->selectedRow() >= 0) state.selected.insert(m_list->selectedRow());
    return state;
}

void LegacyListClicks::apply(const std::set<int>& selection) {
    // The list keeps one row; an empty selection (never given with these flags) deselects.
    m_list->selectRow(selection.empty() ? -1 : *selection.begin());
}

void LegacyListClicks::handleMouseDownInCell(int row, bool toggling, const QPoint& globalPos) {
    Legacy::closeSetupFormPopups(globalPos);
    apply(LegacyRules::clickOnRow(state(), row, toggling));
    m_list->setFocus(Qt::MouseFocusReason);
}

void LegacyListClicks::handleMouseDownOutsideCells(double y, const QPoint& globalPos) {
    std::vector<double> offsets;
    for (int row = 0; row < m_list->numberOfRows(); ++row) offsets.push_back(m_list->cellForRow(row)->y());
    const auto before = state();
    const auto after = LegacyRules::clickOutsideCells(before, offsets, y);
    if (after != before.selected) apply(after);
    Legacy::closeSetupFormPopups(globalPos);
}

bool LegacyListClicks::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::MouseButtonPress) return QObject::eventFilter(watched, event);
    auto* press = static_cast<QMouseEvent*>(event);
    const QPoint global = press->globalPosition().toPoint();
    // The row is looked up at each press because cells are reused, so a number remembered from
    // watchCell could be out of date.
    for (int row = 0; row < m_list->numberOfRows(); ++row)
        if (m_list->cellForRow(row) == watched) {
            const bool toggling = press->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier);
            handleMouseDownInCell(row, toggling, global);
            return true;
        }
    QWidget* content = m_list->widget();
    if (watched == content || watched == m_list->viewport()) {
        // The press position is relative to the watched widget. Going through global coordinates
        // gives the same content y for viewport and content, also when the list is scrolled.
        const QPoint inContent = content->mapFromGlobal(global);
        handleMouseDownOutsideCells(inContent.y(), global);
        return true;
    }
    return QObject::eventFilter(watched, event);
}
