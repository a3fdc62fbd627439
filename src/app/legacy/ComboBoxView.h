#pragma once
// The setup form's data-type drop-down: a two-type panel (Gmail, Picasa,
// Flickr) or a four-type panel with check boxes (tags 1231 … 1234) and type
// names (1235 … 1238). The ticked types are recorded in one selection shared
// by all panels; the form is told on OK and Cancel.
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <string>
#include <vector>

class KTRVSetupFormUI;

class ComboBoxView : public QWidget {
    Q_OBJECT
public:
    // freshSelection starts with nothing recorded; otherwise the recorded
    // selection shows ticked.
    ComboBoxView(bool small, KTRVSetupFormUI* host, bool freshSelection, QWidget* parent = nullptr);

    static const std::vector<int>& getTheSelectedListOfFileTypes();

    std::vector<std::string> servicesAvailable(const std::string& serviceName);
    void numberOfSelectedTypesY();
    void buttonChecked(QPushButton* box);
    void okButtonClicked();
    void cancelButtonClicked();

    int maxnoOfservices() const { return m_iMaxnoOfservices; }
    int numberOfSelection() const { return m_iNumberOfSelection; }
    QPushButton* checkBox(int tag) const;
    QLabel* typeName(int tag) const;
    bool isTicked(int tag) const;

private:
    KTRVSetupFormUI* m_pKTRVSetupView;
    bool m_small;
    int m_iMaxnoOfservices = 0;
    int m_iNumberOfSelection = 0;
    std::vector<QPushButton*> m_boxes;
    std::vector<QLabel*> m_names;
};
