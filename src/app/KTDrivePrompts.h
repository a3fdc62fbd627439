/*
 * Declares three widget holders that share one pattern: a root widget handed out by view(), and
 * plain accessors for the labels and buttons that go with it. The overwrite prompt and the
 * drive-full notice are given a delegate at construction, while the empty-drive page takes none.
 * The notice and the empty-drive page are main window pages; the prompt derives from a view
 * interface of its own. None of the three can be copied.
 */
#pragma once
// The small views about the drive itself: the prompt before a set-up drive
// is erased and set up again, the drive-full notice and the page shown
// while no drive is connected.
#include "app/DeviceViews.h"
#include "app/MainWindowPages.h"

#include <QSizeF>
#include <QString>

class QFrame;
class QLabel;
class QPushButton;

class KTDeviceOverwriteViewController : public KTDeviceOverwriteView {
public:
    explicit KTDeviceOverwriteViewController(KTDeviceOverwriteDelegate* delegate);
    ~KTDeviceOverwriteViewController() override;
    // The widgets are held by raw pointer, so a copy would point at the same ones as the original;
    // the same goes for the two classes below.
    KTDeviceOverwriteViewController(const KTDeviceOverwriteViewController&) = delete;
    KTDeviceOverwriteViewController& operator=(const KTDeviceOverwriteViewController&) = delete;

    QWidget* view() override { return m_view; }
    KTDeviceOverwriteDelegate* delegate() const { return m_pDelegate; }
    // Replaces the pointer and nothing else: the previous delegate is neither told nor deleted.
    void setDelegate(KTDeviceOverwriteDelegate* delegate) { m_pDelegate = delegate; }
    QPushButton* outlet_overwriteButton() const { return m_overwrite; }
    QPushButton* outlet_cancelButton() const { return m_cancel; }
    QLabel* outlet_noteText() const { return m_note; }
    void onCancel();
    void onOverwrite();

private:
    // The null initialisers make the accessors give null, not garbage, for anything the
    // constructor has not set.
    QWidget* m_view = nullptr;
    QPushButton* m_overwrite = nullptr;
    QPushButton* m_cancel = nullptr;
    QLabel* m_note = nullptr;
    KTDeviceOverwriteDelegate* m_pDelegate = nullptr;
};

// Shown beside the drive page when the drive is 95 % full.
class KTDeviceFullViewController : public KTMainWindowPage {
public:
    explicit KTDeviceFullViewController(KTDeviceFullDelegate* delegate);
    ~KTDeviceFullViewController() override;
    KTDeviceFullViewController(const KTDeviceFullViewController&) = delete;
    KTDeviceFullViewController& operator=(const KTDeviceFullViewController&) = delete;

    // Only hands out the stored pointer; unlike the export panel's view(), it builds nothing on
    // first use.
    QWidget* view() override { return m_view; }
    QLabel* outlet_yourDeviceIsFullText() const { return m_caption; }
    QPushButton* outlet_setupAnotherDeviceBtn() const { return m_setup; }
    QPushButton* outlet_shopForNewDeviceBtn() const { return m_shop; }
    QPushButton* outlet_closeBtn() const { return m_close; }
    QFrame* outlet_upperLine() const { return m_upperLine; }
    QFrame* outlet_LoverLine() const { return m_lowerLine; }

    // Texts and the layout that follows their widths.
    void initializeAllStaticStrings();
    QSizeF sizeOfString(const QString& text) const;

private:
    QWidget* m_view = nullptr;
    QLabel* m_caption = nullptr;
    QPushButton* m_setup = nullptr;
    QPushButton* m_shop = nullptr;
    QPushButton* m_close = nullptr;
    QFrame* m_upperLine = nullptr;
    QFrame* m_lowerLine = nullptr;
    // No setter goes with this pointer: the constructor is the only way the class offers to name
    // the delegate.
    KTDeviceFullDelegate* m_pDeviceFullDelegate = nullptr;
};

// The page shown while no drive is connected.
class KTEmptyDeviceViewController : public KTMainWindowPage {
public:
    KTEmptyDeviceViewController();
    ~KTEmptyDeviceViewController() override;
    KTEmptyDeviceViewController(const KTEmptyDeviceViewController&) = delete;
    KTEmptyDeviceViewController& operator=(const KTEmptyDeviceViewController&) = delete;

    QWidget* view() override { return m_view; }
    QPushButton* kelvodaLogoBtn() const { return m_logo; }
    QLabel* ifYouDontHaveDeviceTEXT() const { return m_ifYouDontHave; }
    QLabel* outlet_topbarTitle() const { return m_topbarTitle; }
    QLabel* hereTEXT() const { return m_here; }
    void onKelvodaLogo();

private:
    // Private here, while the drive-full notice lets callers run its namesake.
    void initializeAllStaticStrings();

    QWidget* m_view = nullptr;
    QPushButton* m_logo = nullptr;
    QLabel* m_topbarTitle = nullptr;
    QLabel* m_ifYouDontHave = nullptr;
    QLabel* m_here = nullptr;
};
