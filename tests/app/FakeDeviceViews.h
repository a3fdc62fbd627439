/*
 * Swaps the application's drive view factories for ones that build recording fakes. Each factory
 * call hands ownership of a new fake to the caller and leaves a raw pointer in the scope object,
 * through which a test reads what the fake was told or plays the user. Such a pointer is good only
 * while the application keeps that view. The scope must exist before the code under test asks for
 * a view.
 */
#pragma once
// Stand-ins for the drive views another part of the application builds
// (drive row, lock-mode sub-form, overwrite prompt), installed as the
// factories for the life of a test. They record what they were told.
#include "app/DeviceViews.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include <vector>

namespace mwtest {

class FakeListCell : public KTDeviceListCellView {
public:
    FakeListCell() : m_view(new QLabel) {}
    QWidget* view() override { return m_view; }
    void setTitle(const std::string& title) override {
        // The parameter hides the field of the same name, hence this->.
        this->title = title;
        m_view->setText(QString::fromStdString(title));
    }
    void setSpace(const std::string& value) override { space = value; }
    void setBackupStatus(const std::string& value) override { status = value; }
    void setSelectedDevice(bool value) override { selected = value; }
    std::string title, space, status;
    bool selected = false;

private:
    QLabel* m_view;
};

class FakeAdvanceOptions : public KTDeviceAdvanceOptionsView {
public:
    FakeAdvanceOptions(const std::optional<std::string>& password, const std::optional<std::string>& rePassword)
        : m_view(new QWidget), given{password, rePassword} {
        m_view->resize(400, 90);
        m_password = new QLineEdit(m_view);
        m_rePassword = new QLineEdit(m_view);
        m_lock = new QCheckBox(m_view);
        m_password->setText(QString::fromStdString(password.value_or("")));
        m_rePassword->setText(QString::fromStdString(rePassword.value_or("")));
        // A password that is present but empty still ticks the box: "" gives lockMode() true,
        // nullopt gives false, though password() returns "" for both.
        m_lock->setChecked(password.has_value());
    }
    // The fields and the checkbox are Qt children of m_view and go with it, so m_view must still
    // exist at this point.
    ~FakeAdvanceOptions() override { delete m_view; }
    QWidget* view() override { return m_view; }
    std::string password() const override { return m_password->text().toStdString(); }
    std::string rePassword() const override { return m_rePassword->text().toStdString(); }
    bool lockMode() const override { return m_lock->isChecked(); }
    void resetPasswordFields() override {
        m_lock->setChecked(false);
        m_password->clear();
        m_rePassword->clear();
    }
    // Plays the user's input; the two passwords may differ, to try a mismatch.
    void type(const std::string& password, const std::string& rePassword, bool lock) {
        m_password->setText(QString::fromStdString(password));
        m_rePassword->setText(QString::fromStdString(rePassword));
        m_lock->setChecked(lock);
    }
    QWidget* m_view;
    // The constructor's arguments as passed, which type() and resetPasswordFields() leave alone.
    std::pair<std::optional<std::string>, std::optional<std::string>> given;

private:
    QLineEdit* m_password;
    QLineEdit* m_rePassword;
    QCheckBox* m_lock;
};

class FakeOverwritePrompt : public KTDeviceOverwriteView {
public:
    explicit FakeOverwritePrompt(KTDeviceOverwriteDelegate* delegate) : delegate(delegate), m_view(new QWidget) {
        m_view->resize(300, 150);
        ++alive;
    }
    ~FakeOverwritePrompt() override {
        delete m_view;
        --alive;
    }
    QWidget* view() override { return m_view; }
    // The delegate is called directly and unchecked, so it must be non-null and still alive.
    void answer(bool erase) { delegate->controller(this, erase); }
    KTDeviceOverwriteDelegate* delegate;
    // Shared by all prompts and not reset by the scope: two open prompts give 2, closing one gives
    // 1.
    static inline int alive = 0;

private:
    QWidget* m_view;
};

// Installs the fakes; the last made ones stay reachable.
class FakeDeviceViewsScope {
public:
    FakeDeviceViewsScope() {
        auto& factories = DeviceViewFactories::shared();
        factories.listCell = [this] {
            auto cell = std::make_unique<FakeListCell>();
            // Entries are only added: after two builds of three cells, the second set starts at
            // index 3.
            cells.push_back(cell.get());
            return cell;
        };
        factories.advanceOptions = [this](const std::optional<std::string>& p, const std::optional<std::string>& r) {
            auto form = std::make_unique<FakeAdvanceOptions>(p, r);
            lastForm = form.get();
            return form;
        };
        factories.overwrite = [this](KTDeviceOverwriteDelegate* delegate) {
            auto prompt = std::make_unique<FakeOverwritePrompt>(delegate);
            lastPrompt = prompt.get();
            return prompt;
        };
    }
    // Installs a default-constructed set, not the factories found at construction, so scopes don't
    // nest.
    ~FakeDeviceViewsScope() { DeviceViewFactories::shared() = DeviceViewFactories(); }
    // The factories capture this object's address, so a copy would record nothing.
    FakeDeviceViewsScope(const FakeDeviceViewsScope&) = delete;
    FakeDeviceViewsScope& operator=(const FakeDeviceViewsScope&) = delete;

    std::vector<FakeListCell*> cells;
    FakeAdvanceOptions* lastForm = nullptr;
    FakeOverwritePrompt* lastPrompt = nullptr;
};

}  // namespace mwtest
