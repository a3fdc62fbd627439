#pragma once
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class KTTypeListController;
class QCheckBox;
class QLabel;
class QPushButton;
class QWidget;

// Hears the checklist's answer (type names), once per OK or Cancel.
class KTTypeListDelegate {
public:
    virtual ~KTTypeListDelegate() = default;
    virtual void typeListControllerSelectedMediaType(KTTypeListController* checklist,
                                                     const std::vector<std::string>& types) = 0;
};

// One entry of the checklist: its display text and whether it is ticked.
struct MediaType {
    std::string mediaName;
    bool isMediaSelected = true;
};

// The pop-up list of the media types a service's plug-in supports, ticked
// as the service's selection says, with OK and Cancel. Names are shown in
// the user's language; the plug-ins' type names go in and come out. OK
// hands back the ticked types, Cancel the selection it opened with.
class KTTypeListController : public QObject {
    Q_OBJECT
public:
    static constexpr int kWidth = 180;
    using TypeList = std::vector<std::string>;

    KTTypeListController(const TypeList& types, const std::optional<TypeList>& selectedTypes);
    ~KTTypeListController() override;

    QWidget* view() const { return m_view; }
    KTTypeListDelegate* delegate() const { return m_delegate; }
    void setDelegate(KTTypeListDelegate* delegate) { m_delegate = delegate; }
    const std::vector<MediaType>& types() const { return m_types; }
    const TypeList& selectedTypes() const { return m_selectedTypes; }
    QPushButton* outlet_oKButton() const { return m_ok; }
    QPushButton* outlet_cancelButton() const { return m_cancel; }
    QLabel* outlet_seperater() const { return m_separator; }
    QLabel* outlet_background() const { return m_background; }
    // The entry's check box and name label (0 = top).
    QCheckBox* checkbox(std::size_t index) const;
    QLabel* nameLabel(std::size_t index) const;

    static TypeList convertTypesToMultilingualText(const TypeList& types);
    static TypeList convertTypesToOriginalText(const TypeList& texts);
    static std::vector<MediaType> getMediaTypes(const TypeList& texts, const std::optional<TypeList>& selected);

    void onCheckboxSelect(QCheckBox* box);
    void onOK();
    void onCancel();

private:
    QPointer<QWidget> m_view;
    std::vector<MediaType> m_types;
    TypeList m_selectedTypes;
    std::vector<QCheckBox*> m_boxes;
    std::vector<QLabel*> m_names;
    QLabel* m_background = nullptr;
    QLabel* m_separator = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    KTTypeListDelegate* m_delegate = nullptr;
};
