#pragma once
#include "app/DeviceViews.h"

#include <optional>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QTextEdit;

// The device-password sub-form of drive set-up: the lock box, the password
// typed twice (hidden as typed), a label and a note. It only collects the
// entries; the drive list page reads them when the user goes on.
class KTDeviceAdvanceOptionsController : public KTDeviceAdvanceOptionsView {
public:
    // The entries kept from an earlier opening (nothing when none).
    KTDeviceAdvanceOptionsController(std::optional<std::string> password, std::optional<std::string> rePassword);
    ~KTDeviceAdvanceOptionsController() override;
    KTDeviceAdvanceOptionsController(const KTDeviceAdvanceOptionsController&) = delete;
    KTDeviceAdvanceOptionsController& operator=(const KTDeviceAdvanceOptionsController&) = delete;

    QWidget* view() override { return m_view; }
    std::string password() const override;
    std::string rePassword() const override;
    bool lockMode() const override;
    void resetPasswordFields() override;

    QCheckBox* outlet_lockModeButton() const { return m_lock; }
    QLineEdit* outlet_password() const { return m_password; }
    QLineEdit* outlet_rePassword() const { return m_rePassword; }
    QTextEdit* outlet_lockModeLabelText() const { return m_label; }
    QTextEdit* outlet_noteText() const { return m_note; }

    void onLockModeSelected();
    void enablePasswordFields(bool enable);

private:
    void loadLocalizedUIElements();

    QWidget* m_view = nullptr;
    QCheckBox* m_lock = nullptr;
    QLineEdit* m_password = nullptr;
    QLineEdit* m_rePassword = nullptr;
    QTextEdit* m_label = nullptr;
    QTextEdit* m_note = nullptr;
    std::optional<std::string> m_pPassword;
    std::optional<std::string> m_pRePassword;
};
