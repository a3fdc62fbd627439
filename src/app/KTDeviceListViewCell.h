#pragma once
#include "app/DeviceViews.h"

#include <QPointer>
#include <QSize>
#include <QWidget>

#include <string>

class QLabel;

// One row of the drive list: volume name, capacity and a note for a drive
// already set up, on a plain or a highlighted background.
class KTDeviceListViewCell : public KTDeviceListCellView {
public:
    static constexpr const char* kReuseIdentifier = "DeviceListViewCell";

    KTDeviceListViewCell();
    ~KTDeviceListViewCell() override;
    KTDeviceListViewCell(const KTDeviceListViewCell&) = delete;
    KTDeviceListViewCell& operator=(const KTDeviceListViewCell&) = delete;

    QWidget* view() override { return m_view; }
    void setTitle(const std::string& title) override;
    void setSpace(const std::string& space) override;
    void setBackupStatus(const std::string& status) override;
    void setSelectedDevice(bool selected) override;
    bool selectedDevice() const { return m_bSelectedDevice; }
    void prepareForReuse();

    QLabel* outlet_title() const { return m_title; }
    QLabel* outlet_space() const { return m_space; }
    QLabel* outlet_backupStatus() const { return m_status; }
    // The background image the row is drawn on.
    QString backgroundImage() const;

private:
    class RowView;
    void restyle();
    void layOutRow();

    QPointer<QWidget> m_view;
    QLabel* m_title = nullptr;
    QLabel* m_space = nullptr;
    QLabel* m_status = nullptr;
    bool m_bSelectedDevice = false;
};

// The bubble beside a service row with the service's backup state in words
// and, for a failed backup, the reason.
class KTBubbleViewController : public KTBubbleView {
public:
    KTBubbleViewController();
    ~KTBubbleViewController() override;
    KTBubbleViewController(const KTBubbleViewController&) = delete;
    KTBubbleViewController& operator=(const KTBubbleViewController&) = delete;

    QWidget* outlet_bubbleView() override { return m_bubble; }
    void checkBackupStatus(int backupStatus, const QPoint& location, const std::string& serviceID,
                           const QSize& windowSize) override;

    QLabel* outlet_bubbleMsgText() const { return m_message; }
    QLabel* outlet_exclamationImage() const { return m_exclamation; }
    QLabel* outlet_bubbleImageL() const { return m_left; }
    QLabel* outlet_bubbleImageC() const { return m_centre; }
    QLabel* outlet_bubbleImageR() const { return m_right; }
    int backupStatus() const { return m_iBackupStatus; }
    void checkErrorStringLenght(const QString& message);

private:
    void fixedLayout(const QString& message);
    void fittedLayout(const QString& message);

    QPointer<QWidget> m_bubble;
    QLabel* m_message = nullptr;
    QLabel* m_exclamation = nullptr;
    QLabel* m_left = nullptr;
    QLabel* m_centre = nullptr;
    QLabel* m_right = nullptr;
    int m_iBackupStatus = 0;
};
