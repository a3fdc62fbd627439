#pragma once
#include <memory>
#include <vector>

class KTAdvanceOptionsController;
class KTAdvanceOptionsDelegate;
class KTServiceSettingsController;
class QPushButton;

// The advanced-options panel of a service settings page (the credential and
// the OAuth pages share it). The "Advanced" button folds it out above itself
// and moves the page's action buttons down to make room; folding it in keeps
// the choices made in it.
class SettingsAdvancePanel {
public:
    // Done and Cancel move down by this much while the panel is open.
    static constexpr int kActionShift = 150;

    // The page answers the panel's termination request; the buttons belong to it.
    SettingsAdvancePanel(KTServiceSettingsController* page, KTAdvanceOptionsDelegate* delegate,
                         QPushButton* advanceButton, std::vector<QPushButton*> actionButtons);
    ~SettingsAdvancePanel();
    SettingsAdvancePanel(const SettingsAdvancePanel&) = delete;
    SettingsAdvancePanel& operator=(const SettingsAdvancePanel&) = delete;

    // The open panel, or null.
    KTAdvanceOptionsController* controller() const { return m_controller.get(); }

    // The "Advanced" button: opens the panel, or closes it keeping its choices.
    void toggle();
    // Copies the panel's choices into the page's service when the panel works
    // on a record of its own.
    void saveChanges() const;
    // The panel asked to end the service's backup: ends it, drops the panel
    // and leaves the page (the page's delegate is told it was cancelled).
    void terminateBackup();

private:
    void show(bool show);
    void moveActionButtons(bool down);
    void drop();

    KTServiceSettingsController* m_page;
    KTAdvanceOptionsDelegate* m_delegate;
    QPushButton* m_advanceButton;
    std::vector<QPushButton*> m_actionButtons;
    std::unique_ptr<KTAdvanceOptionsController> m_controller;
};
