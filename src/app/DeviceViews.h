#pragma once
// The drive views the main window creates and places but does not build
// itself: the drive row of the drive list, the lock-mode sub-form, the
// overwrite prompt and the service row's status bubble. The drive views' own code registers a factory for each;
// while a factory is missing the view cannot be created and the caller goes
// on without it.
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QPoint;
class QSize;
class QWidget;
class KTDeviceOverwriteView;

// A row of the drive list.
class KTDeviceListCellView {
public:
    virtual ~KTDeviceListCellView() = default;
    virtual QWidget* view() = 0;
    virtual void setTitle(const std::string& title) = 0;
    virtual void setSpace(const std::string& space) = 0;
    virtual void setBackupStatus(const std::string& status) = 0;
    virtual void setSelectedDevice(bool selected) = 0;
};

// The lock-mode sub-form: the device password typed twice and the lock box.
class KTDeviceAdvanceOptionsView {
public:
    virtual ~KTDeviceAdvanceOptionsView() = default;
    virtual QWidget* view() = 0;
    // The fields' texts (empty when nothing is typed) and the lock box.
    virtual std::string password() const = 0;
    virtual std::string rePassword() const = 0;
    virtual bool lockMode() const = 0;
    // Lock box off, both fields cleared.
    virtual void resetPasswordFields() = 0;
};

class KTDeviceOverwriteDelegate {
public:
    virtual ~KTDeviceOverwriteDelegate() = default;
    // The user's answer: false keeps the drive's backup, true erases it.
    virtual void controller(KTDeviceOverwriteView* prompt, bool shouldOverwrite) = 0;
};

// The prompt that asks before a drive's existing backup is erased.
class KTDeviceOverwriteView {
public:
    virtual ~KTDeviceOverwriteView() = default;
    virtual QWidget* view() = 0;
};

// The bubble a service row shows with its backup status text.
class KTBubbleView {
public:
    virtual ~KTBubbleView() = default;
    // The view the main window lays over its content.
    virtual QWidget* outlet_bubbleView() = 0;
    // Fills the bubble for the status of the service's row at the given
    // place, within a window of the given size.
    virtual void checkBackupStatus(int backupStatus, const QPoint& location, const std::string& serviceID,
                                   const QSize& windowSize) = 0;
};

struct DeviceViewFactories {
    std::function<std::unique_ptr<KTDeviceListCellView>()> listCell;
    // Given the passwords the drive list kept from an earlier opening.
    std::function<std::unique_ptr<KTDeviceAdvanceOptionsView>(const std::optional<std::string>& password,
                                                              const std::optional<std::string>& rePassword)>
        advanceOptions;
    std::function<std::unique_ptr<KTDeviceOverwriteView>(KTDeviceOverwriteDelegate* delegate)> overwrite;
    // Of 319 x 47 points.
    std::function<std::unique_ptr<KTBubbleView>()> bubble;

    // The process-wide factories (main thread only).
    static DeviceViewFactories& shared();
};
