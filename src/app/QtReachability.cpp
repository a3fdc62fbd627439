/*
 * Answers reachability questions from Qt's network information and forwards its changes to the
 * installed source's listeners. Only an explicit "disconnected" counts as unreachable; an unknown
 * state or a missing backend counts as reachable.
 */
#include "app/QtReachability.h"

#include <QNetworkInformation>

int QtReachability::currentReachabilityStatus() const {
    const QNetworkInformation* info = QNetworkInformation::instance();
    if (info == nullptr) return ReachableViaWiFi;
    return info->reachability() == QNetworkInformation::Reachability::Disconnected ? NotReachable : ReachableViaWiFi;
}

bool QtReachability::isConnectionRequired() const {
    const QNetworkInformation* info = QNetworkInformation::instance();
    return info != nullptr && info->reachability() == QNetworkInformation::Reachability::Disconnected;
}

bool QtReachability::install() {
    if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) return false;
    QNetworkInformation* info = QNetworkInformation::instance();
    if (info == nullptr) return false;
    // The connection's lambda holds a reference too, so the source lives at least as long as the
    // backend can signal a change.
    auto source = std::make_shared<QtReachability>();
    Reachability::install(source);
    QObject::connect(info, &QNetworkInformation::reachabilityChanged, info,
                     [source](QNetworkInformation::Reachability) { source->notifyChanged(); });
    return true;
}
