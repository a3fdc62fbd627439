#pragma once
#include <QScrollArea>

#include <map>
#include <string>
#include <vector>

class KTCellListView;

class KTCellListDataSource {
public:
    virtual ~KTCellListDataSource() = default;
    virtual int numberOfRowsInListView(KTCellListView* list) = 0;
    // The row's cell: one taken with dequeueReusableCell, or a new one
    // registered with addCell.
    virtual QWidget* listViewCellForRow(KTCellListView* list, int row) = 0;
    virtual int listViewHeightOfRow(KTCellListView* list, int row) = 0;
    virtual void listViewSelectionDidChange(KTCellListView*) {}
};

// A vertical list of cell widgets of fixed row heights, made by the data
// source and reused by identifier on reload; one row is selected at a time.
class KTCellListView : public QScrollArea {
    Q_OBJECT
public:
    explicit KTCellListView(QWidget* parent = nullptr);

    void setDataSource(KTCellListDataSource* source) { m_source = source; }
    void setRowSpacing(int spacing) { m_spacing = spacing; }
    int rowSpacing() const { return m_spacing; }
    void setHasVerticalScroller(bool has);
    bool hasVerticalScroller() const;

    // A cell that an earlier reload made under the identifier and this
    // reload has not used yet; null when there is none.
    QWidget* dequeueReusableCell(const std::string& identifier);
    // Makes the list the owner of a new cell made under the identifier.
    void addCell(QWidget* cell, const std::string& identifier);
    // Asks the data source for every row again.
    void reloadData();

    int numberOfRows() const { return static_cast<int>(m_rows.size()); }
    QWidget* cellForRow(int row) const;
    // -1 when no row is selected.
    int selectedRow() const { return m_selected; }
    // Selects the row (as a click on it does) and tells the data source.
    void selectRow(int row);
    // Selects without telling the data source.
    void setSelectedRow(int row) { m_selected = row; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    KTCellListDataSource* m_source = nullptr;
    QWidget* m_content = nullptr;
    int m_spacing = 0;
    int m_selected = -1;
    std::vector<QWidget*> m_rows;
    // Every cell made, by identifier; reused on reload.
    std::multimap<std::string, QWidget*> m_cells;
    std::vector<QWidget*> m_free;
};
