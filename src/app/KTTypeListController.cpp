/*
 * Builds a checklist from a service's type names and returns the chosen names through a delegate.
 * Names become display texts on the way in, so ticking, matching and m_types all work on display
 * texts, and they are turned back only when OK or Cancel reports. Each check box carries its row
 * index in the "tag" property, which ties a click to its entry in m_types.
 */
#include "app/KTTypeListController.h"

#include "app/AppText.h"
#include "app/ImageNames.h"
#include "app/KTSettingsPageSupport.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <array>
#include <utility>

namespace {
using SettingsPage::setFrame;

// Type names and the keys of their display texts; the order settles ties.
const std::array<std::pair<const char*, const char*>, 7> kMediaNames = {{
    {"Images", "FacebookSetting_Images_Text"},
    {"Messages", "GmailSetting_Messages_Text"},
    {"Videos", "Videos_FolderName"},
    {"Friends", "Friends_FolderName"},
    {"Documents", "GoogleDocsSettings_Documents_Text"},
    {"Others", "GoogleDocsSettings_Others_Text"},
    {"Contacts", "GmailSetting_Contacts_Text"},
}};

// setChecked emits toggled but not clicked, so calling this from the click handler does not start
// that handler again.
void showTicked(QCheckBox* box, bool ticked) {
    box->setChecked(ticked);
    ImageNames::setImage(box, ticked ? "C-CheckBoxwithCheckMark-N.png" : "C-CheckBox-N.png");
}
}  // namespace

KTTypeListController::KTTypeListController(const TypeList& types, const std::optional<TypeList>& selectedTypes)
    : m_view(new QWidget) {
    // Both lists are translated before they are compared, since getMediaTypes matches them by
    // text.
    m_types = getMediaTypes(
        convertTypesToMultilingualText(types),
        selectedTypes ? std::optional<TypeList>(convertTypesToMultilingualText(*selectedTypes)) : std::nullopt);
    if (selectedTypes) m_selectedTypes = convertTypesToMultilingualText(*selectedTypes);

    const int n = static_cast<int>(m_types.size());
    m_view->setObjectName("KTTypeListController");
    m_view->resize(kWidth, 17 * n + 36);
    m_view->setAutoFillBackground(true);
    QPalette palette = m_view->palette();
    palette.setColor(QPalette::Window, Qt::white);
    m_view->setPalette(palette);

    m_background = new QLabel(m_view);
    setFrame(m_background, QRect(0, 17 * n + 37, kWidth, 0));
    for (int i = 0; i < n; ++i) {
        // The y of setFrame grows upwards, so row 0 gets the largest. With three types the view is
        // 87 high and the rows sit at 70, 53 and 36, just above the separator at 31.
        const int y = 17 * n + 19 - 17 * i;
        auto* box = new QCheckBox(m_view);
        box->setProperty("tag", i);
        setFrame(box, QRect(7, y, 13, 13));
        showTicked(box, m_types[i].isMediaSelected);
        connect(box, &QCheckBox::clicked, this, [this, box] { onCheckboxSelect(box); });
        m_boxes.push_back(box);
        auto* name = new QLabel(m_view);
        name->setFont(AppText::tahoma(11));
        setFrame(name, QRect(28, y, 150, 18));
        AppText::setPlainText(name, QString::fromStdString(m_types[i].mediaName));
        m_names.push_back(name);
    }
    m_separator = new QLabel(m_view);
    m_separator->setFrameShape(QFrame::HLine);
    setFrame(m_separator, QRect(0, 31, kWidth, 1));
    m_ok = new QPushButton(SettingsPage::text("GmailSetting_btnOkBackupData_Text"), m_view);
    setFrame(m_ok, QRect(20, 6, 50, 22));
    m_cancel = new QPushButton(SettingsPage::text("GmailSetting_lblCancelBackupDataType_Text"), m_view);
    setFrame(m_cancel, QRect(20 + m_ok->width() + 40, 6, 60, 22));
    connect(m_ok, &QPushButton::clicked, this, [this] { onOK(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { onCancel(); });
}

KTTypeListController::~KTTypeListController() {
    m_delegate = nullptr;
    // The view is held by a QPointer: if a parent widget has already destroyed it, the pointer is
    // null and the delete does nothing.
    delete m_view.data();
}

QCheckBox* KTTypeListController::checkbox(std::size_t index) const {
    return index < m_boxes.size() ? m_boxes[index] : nullptr;
}

QLabel* KTTypeListController::nameLabel(std::size_t index) const {
    return index < m_names.size() ? m_names[index] : nullptr;
}

KTTypeListController::TypeList KTTypeListController::convertTypesToMultilingualText(const TypeList& types) {
    TypeList out;
    for (const auto& type : types) {
        auto row = std::find_if(kMediaNames.begin(), kMediaNames.end(), [&](const auto& r) { return type == r.first; });
        // A type without a row keeps its own name as its display text. The way back passes texts
        // without a row through as well, so such types normally return unchanged.
        out.push_back(row != kMediaNames.end() ? SettingsPage::textStd(row->second) : type);
    }
    return out;
}

KTTypeListController::TypeList KTTypeListController::convertTypesToOriginalText(const TypeList& texts) {
    TypeList out;
    for (const auto& text : texts) {
        // The texts are looked up afresh, so the way back works only while textStd gives the same
        // text as when the checklist was built.
        auto row = std::find_if(kMediaNames.begin(), kMediaNames.end(),
                                [&](const auto& r) { return text == SettingsPage::textStd(r.second); });
        out.push_back(row != kMediaNames.end() ? row->first : text);
    }
    return out;
}

std::vector<MediaType> KTTypeListController::getMediaTypes(const TypeList& texts,
                                                           const std::optional<TypeList>& selected) {
    std::vector<MediaType> entries;
    for (const auto& text : texts) {
        MediaType entry{text, true};
        // No selection and an empty one both leave every entry ticked. With the texts A, B and C
        // and a selection of B, only B is ticked.
        if (selected && !selected->empty())
            entry.isMediaSelected = std::find(selected->begin(), selected->end(), text) != selected->end();
        entries.push_back(entry);
    }
    return entries;
}

void KTTypeListController::onCheckboxSelect(QCheckBox* box) {
    const int index = box->property("tag").toInt();
    if (index < 0 || index >= static_cast<int>(m_types.size())) return;
    m_types[index].isMediaSelected = box->isChecked();
    showTicked(box, box->isChecked());
}

void KTTypeListController::onOK() {
    TypeList ticked;
    for (const auto& entry : m_types)
        if (entry.isMediaSelected) ticked.push_back(entry.mediaName);
    // Last: the panel destroys the checklist inside this call.
    if (m_delegate) m_delegate->typeListControllerSelectedMediaType(this, convertTypesToOriginalText(ticked));
}

void KTTypeListController::onCancel() {
    // Ticks changed since the opening are ignored. Opened without a selection, the checklist
    // reports an empty list here, not the ticked entries.
    if (m_delegate) m_delegate->typeListControllerSelectedMediaType(this, convertTypesToOriginalText(m_selectedTypes));
}
