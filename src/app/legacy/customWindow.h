#pragma once
// The storage panel's zoom content: how the drive's backup divides among the
// services and among the media types, as a wide coloured bar and labels,
// under two tabs (Services 1001, Media types 1002).
#include "app/legacy/LegacyRules.h"

#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <filesystem>
#include <string>
#include <vector>

class customWindow;

class CustomWindowDelegate {
public:
    virtual ~CustomWindowDelegate() = default;
    virtual void customWindowEnlargeView(customWindow*, bool) {}
};

// The wide bar: paints the segments it is given.
class ZoomBar : public QWidget {
    Q_OBJECT
public:
    ZoomBar(std::vector<LegacyRules::Segment> segments, QWidget* parent);
    const std::vector<LegacyRules::Segment>& segments() const { return m_segments; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<LegacyRules::Segment> m_segments;
};

class customWindow : public QWidget {
    Q_OBJECT
public:
    explicit customWindow(QWidget* parent = nullptr);

    void setDelegate(CustomWindowDelegate* delegate) { m_pDelegate = delegate; }
    // The drive whose product folder is read.
    void setMountPoint(const std::filesystem::path& mountPoint, std::optional<std::string> culture = std::nullopt);
    void NumberOfServicesAvailable(int services) { m_services = services; }
    void dataFromFile();
    void getServiceFolderSize();
    void ServiceMediaButtonClick(int tag);
    // The media-type tab as the storage panel opens the zoom: its bar, totals and labels.
    void showMediaTypes();
    // Gives the tab its title in the colour.
    static void setButtonTitleFor(QPushButton* button, const QString& title, const QColor& colour);
    // Shows the named picture behind the tab's title.
    static void setTabImage(QPushButton* button, const std::string& imageName);

    const LegacyRules::MediaSizes& mediaSizes() const { return m_media; }
    // The seven service totals in the bar's order (Facebook … YouTube).
    const std::vector<double>& serviceSizes() const { return m_serviceSizes; }
    ZoomBar* bar() const { return m_bar; }
    QLabel* imageValue() const { return m_labels[0]; }
    QLabel* docsValue() const { return m_labels[4]; }
    // Removes the service legend (the swatches and labels tagged from 9001 and 8001).
    void cleanPreviousView();
    // The service legend's labels (tags 8001 …).
    std::vector<QLabel*> legendLabels() const;
    const std::string& buttonValue() const { return m_pButtonValue; }
    QPushButton* serviceButton() const { return m_pServiceButton; }
    QPushButton* mediaButton() const { return m_pMediaButton; }

private:
    double folderBytes(const std::filesystem::path& folder) const;
    void addToType(const std::filesystem::path& folder, bool descend);

    CustomWindowDelegate* m_pDelegate = nullptr;
    std::filesystem::path m_product;
    std::optional<std::string> m_culture;
    int m_services = 0;
    LegacyRules::MediaSizes m_media;
    std::vector<double> m_serviceSizes = std::vector<double>(7, 0);
    std::vector<QLabel*> m_labels;
    QWidget* m_pProcessorViewBig;
    QPushButton* m_pServiceButton;
    QPushButton* m_pMediaButton;
    QLabel* m_pYourBackupStatsTEXT;
    ZoomBar* m_bar = nullptr;
    std::string m_pButtonValue = "1002";
};
