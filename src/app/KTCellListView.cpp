/*
 * Stacks widgets supplied by a data source into one scrolling column. reloadData puts the cells it
 * knows into a free pool and asks the source for each row; the source answers from that pool
 * through dequeueReusableCell or registers a new widget with addCell. A mouse press on a placed
 * cell arrives through the event filter that addCell installs and becomes a selection, which is
 * reported back to the source.
 */
#include "app/KTCellListView.h"

#include <QEvent>
#include <QMouseEvent>
#include <QScrollBar>

#include <algorithm>

KTCellListView::KTCellListView(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(false);
    m_content = new QWidget;
    setWidget(m_content);
}

void KTCellListView::setHasVerticalScroller(bool has) {
    setVerticalScrollBarPolicy(has ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

bool KTCellListView::hasVerticalScroller() const { return verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff; }

// A cell is handed out once per reload: it leaves m_free here but stays in m_cells, from which the
// next reload refills the pool.
QWidget* KTCellListView::dequeueReusableCell(const std::string& identifier) {
    auto [first, last] = m_cells.equal_range(identifier);
    for (auto it = first; it != last; ++it) {
        auto free = std::find(m_free.begin(), m_free.end(), it->second);
        if (free == m_free.end()) continue;
        m_free.erase(free);
        return it->second;
    }
    return nullptr;
}

void KTCellListView::addCell(QWidget* cell, const std::string& identifier) {
    if (!cell) return;
    cell->setParent(m_content);
    cell->installEventFilter(this);
    m_cells.emplace(identifier, cell);
}

// Cells the source does not take again stay hidden, and the selected row number is left as it was.
void KTCellListView::reloadData() {
    for (QWidget* cell : m_rows) cell->hide();
    m_free.clear();
    for (const auto& entry : m_cells) m_free.push_back(entry.second);
    m_rows.clear();
    const int rows = m_source ? m_source->numberOfRowsInListView(this) : 0;
    int y = 0;
    for (int row = 0; row < rows; ++row) {
        QWidget* cell = m_source->listViewCellForRow(this, row);
        const int height = m_source->listViewHeightOfRow(this, row);
        if (!cell) {
            y += height + m_spacing;
            continue;
        }
        cell->setGeometry(0, y, viewport()->width(), height);
        cell->show();
        m_rows.push_back(cell);
        y += height + m_spacing;
    }
    // The spacing after the last row is taken off: three rows of 20 with spacing 5 end at y 75 and
    // give a height of 70. With no rows the maximum keeps the height at 0.
    m_content->resize(viewport()->width(), std::max(0, y - m_spacing));
}

void KTCellListView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    // Rows span the list's width.
    for (QWidget* cell : m_rows) cell->resize(viewport()->width(), cell->height());
    m_content->resize(viewport()->width(), m_content->height());
}

QWidget* KTCellListView::cellForRow(int row) const {
    return row >= 0 && row < numberOfRows() ? m_rows[static_cast<std::size_t>(row)] : nullptr;
}

void KTCellListView::selectRow(int row) {
    m_selected = row;
    if (m_source) m_source->listViewSelectionDidChange(this);
}

bool KTCellListView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) {
        auto row = std::find(m_rows.begin(), m_rows.end(), watched);
        if (row != m_rows.end()) {
            // Exactly one row stays selected.
            selectRow(static_cast<int>(row - m_rows.begin()));
            // The press ends here, so the cell itself does not receive it.
            return true;
        }
    }
    return QScrollArea::eventFilter(watched, event);
}
