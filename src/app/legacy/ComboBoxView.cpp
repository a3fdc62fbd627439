/*
 * Builds a panel of check boxes drawn as flat buttons and keeps the ticked types in one list
 * shared by the whole process. The constructor makes two or four hidden boxes and restores their
 * ticks from that list; servicesAvailable then names and reveals the ones a service uses. A click
 * only swaps a box's picture, and the shared list is rewritten when OK collects the ticked tags.
 * The host form is optional, as each call to it is guarded.
 */
#include "app/legacy/ComboBoxView.h"

#include "app/AppText.h"
#include "app/legacy/KTRVSetupFormUI.h"
#include "app/legacy/LegacyRules.h"
#include "app/legacy/LegacySupport.h"

namespace {
std::vector<int> g_selectedFileTypes;
const char* const kTicked = "C-CheckBoxwithCheckMark-N.png";
const char* const kUnticked = "C-CheckBox-N.png";

// The picture name is the box's state: isTicked, buttonChecked and numberOfSelectedTypesY compare
// it with the two constants, while the text is only the visible glyph. Set both here so that they
// can't disagree.
void setBoxImage(QPushButton* box, const char* name) {
    box->setProperty("imageName", QString(name));
    box->setText(QString(name) == kTicked ? QString::fromUtf8("\u2611") : QString::fromUtf8("\u2610"));
}
}  // namespace

const std::vector<int>& ComboBoxView::getTheSelectedListOfFileTypes() { return g_selectedFileTypes; }

ComboBoxView::ComboBoxView(bool small, KTRVSetupFormUI* host, bool freshSelection, QWidget* parent)
    : QWidget(parent), m_pKTRVSetupView(host), m_small(small) {
    setObjectName("ComboBoxView");
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    resize(190, small ? 105 : 130);
    const int slotCount = small ? 2 : 4;
    for (int i = 0; i < slotCount; ++i) {
        auto* box = new QPushButton(this);
        box->setFlat(true);
        // Box and name tags stay four apart in both sizes: slot 0 has 1231 and 1235, slot 3 has
        // 1234 and 1238. A small panel simply has no 1233 or 1234.
        box->setProperty("tag", 1231 + i);
        box->setGeometry(8, 8 + i * 22, 20, 20);
        setBoxImage(box, kUnticked);
        box->hide();
        connect(box, &QPushButton::clicked, this, [this, box] { buttonChecked(box); });
        m_boxes.push_back(box);
        auto* name = new QLabel(this);
        name->setProperty("tag", 1235 + i);
        name->setFont(AppText::tahoma(11));
        name->setGeometry(32, 8 + i * 22, 150, 20);
        m_names.push_back(name);
    }
    auto* ok = new QPushButton(Legacy::text("GmailSetting_btnOkBackupData_Text"), this);
    ok->setGeometry(32, height() - 30, 60, 24);
    connect(ok, &QPushButton::clicked, this, [this] { okButtonClicked(); });
    auto* cancel = new QPushButton(Legacy::text("GmailSetting_lblCancelBackupDataType_Text"), this);
    cancel->setGeometry(100, height() - 30, 80, 24);
    connect(cancel, &QPushButton::clicked, this, [this] { cancelButtonClicked(); });
    // The list must be emptied before restoredTicks reads it, or old ticks would return.
    if (freshSelection) g_selectedFileTypes.clear();
    // A tag without a box in this panel is skipped, since checkBox returns null for it.
    for (int tag : LegacyRules::restoredTicks(small, freshSelection, g_selectedFileTypes))
        if (auto* box = checkBox(tag)) setBoxImage(box, kTicked);
}

QPushButton* ComboBoxView::checkBox(int tag) const {
    for (auto* box : m_boxes)
        if (box->property("tag").toInt() == tag) return box;
    return nullptr;
}

QLabel* ComboBoxView::typeName(int tag) const {
    for (auto* name : m_names)
        if (name->property("tag").toInt() == tag) return name;
    return nullptr;
}

bool ComboBoxView::isTicked(int tag) const {
    auto* box = checkBox(tag);
    return box && Legacy::imageName(box) == kTicked;
}

std::vector<std::string> ComboBoxView::servicesAvailable(const std::string& serviceName) {
    const auto keys = LegacyRules::typeNameKeys(serviceName);
    if (keys.empty()) return {};
    m_iMaxnoOfservices = m_small ? 2 : 4;
    std::vector<std::string> names;
    // The shorter of keys and slots sets the limit, so four keys in a small panel fill just two
    // rows.
    for (std::size_t i = 0; i < keys.size() && i < m_names.size(); ++i) {
        // "Freinds" and "Others" are shown as they stand.
        const bool literal = keys[i].find('_') == std::string::npos;
        names.push_back(literal ? keys[i] : LegacyRules::localized(keys[i]));
        AppText::setPlainText(m_names[i], QString::fromStdString(names.back()));
        m_boxes[i]->show();
    }
    return names;
}

void ComboBoxView::buttonChecked(QPushButton* box) {
    setBoxImage(box, Legacy::imageName(box) == kUnticked ? kTicked : kUnticked);
}

void ComboBoxView::numberOfSelectedTypesY() {
    m_iMaxnoOfservices = m_small ? 2 : 4;
    m_iNumberOfSelection = 0;
    std::vector<int> ticked;
    for (auto* box : m_boxes)
        if (Legacy::imageName(box) == kTicked) {
            ++m_iNumberOfSelection;
            ticked.push_back(box->property("tag").toInt());
        }
    // The previous list is passed along with the new ticks, and the result replaces it for every
    // panel.
    g_selectedFileTypes = LegacyRules::recordSelection(ticked, g_selectedFileTypes);
}

void ComboBoxView::okButtonClicked() {
    // The selection is recorded before the host is called, so the host can already read the new
    // count and list.
    numberOfSelectedTypesY();
    if (m_pKTRVSetupView) m_pKTRVSetupView->setTextForComboBoxFeild(this);
    hide();
}

void ComboBoxView::cancelButtonClicked() {
    if (m_pKTRVSetupView) m_pKTRVSetupView->cancelbuttonActionForDropDown();
    for (auto* box : m_boxes) box->hide();
    for (auto* name : m_names) name->hide();
}
