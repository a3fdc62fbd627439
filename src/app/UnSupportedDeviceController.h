#pragma once
#include <QObject>
#include <QPointer>

#include <memory>
#include <string>

class KTDeviceSettings;
class QLabel;
class QPushButton;
class QWidget;
class UnSupportedDeviceDelegate;

// The window about a drive whose product folder was written by a newer
// version of the application: an explanation and three answers, upgrade
// (a round button), exit and ignore. Each answer goes to the delegate,
// which decides what happens to the window; the error line stays hidden
// until the delegate shows it (showErrorMessage) because no update can be
// installed.
class UnSupportedDeviceController : public QObject {
    Q_OBJECT
public:
    static constexpr int kWidth = 400;
    static constexpr int kHeight = 272;
    static constexpr const char* kNormalImage = "UnsupportedVersion_Normal.png";
    static constexpr const char* kHoverImage = "UnsupportedVersion_Hover.png";

    // Builds the window for the drive (a tool window of the parent when one
    // is given) and fills in its texts; it is not shown.
    explicit UnSupportedDeviceController(std::shared_ptr<KTDeviceSettings> device, QWidget* parentWindow = nullptr);
    ~UnSupportedDeviceController() override;

    QWidget* window() const { return m_window; }
    const std::shared_ptr<KTDeviceSettings>& deviceSettings() const { return m_deviceSettings; }

    UnSupportedDeviceDelegate* delegate() const { return m_delegate; }
    void setDelegate(UnSupportedDeviceDelegate* delegate) { m_delegate = delegate; }

    QLabel* headerText() const { return m_headerText; }
    QLabel* infoText() const { return m_infoText; }
    QLabel* outlet_errorMsg() const { return m_errorMsg; }
    QLabel* outlet_OkButtonText() const { return m_okButtonText; }
    QLabel* outlet_exitText() const { return m_exitText; }
    QLabel* outlet_ignoreButtonText() const { return m_ignoreButtonText; }
    QPushButton* okBtn() const { return m_okBtn; }
    QPushButton* exitBtn() const { return m_exitBtn; }
    QPushButton* ignoreBtn() const { return m_ignoreBtn; }
    QLabel* roundButtonImage() const { return m_roundButtonImage; }
    // The picture the round button shows now.
    const std::string& roundButtonImageName() const { return m_roundButtonImageName; }

    // Shows the error line with the text, also as its tooltip.
    void showErrorMessage(const std::string& text);

    // Closing the window is always allowed and tells the delegate nothing.
    bool windowShouldClose() const { return true; }

public slots:
    void okBtnPressed();
    void exitAppPressed();
    void ignorePressed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void awakeFromNib();
    void setRoundButtonImage(const std::string& name);

    std::shared_ptr<KTDeviceSettings> m_deviceSettings;
    QPointer<QWidget> m_window;
    QLabel* m_headerText = nullptr;
    QLabel* m_infoText = nullptr;
    QLabel* m_errorMsg = nullptr;
    QLabel* m_okButtonText = nullptr;
    QLabel* m_exitText = nullptr;
    QLabel* m_ignoreButtonText = nullptr;
    QPushButton* m_okBtn = nullptr;
    QPushButton* m_exitBtn = nullptr;
    QPushButton* m_ignoreBtn = nullptr;
    QLabel* m_roundButtonImage = nullptr;
    std::string m_roundButtonImageName;
    UnSupportedDeviceDelegate* m_delegate = nullptr;
};
