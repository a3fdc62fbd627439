#include "platform/AlertPresenter.h"

#include "platform/Console.h"
#include "platform/MainThread.h"

#include <mutex>

namespace {
class ConsoleAlertPresenter : public AlertPresenter {
public:
    int runModal(const AlertRequest& request) override {
        Console::log("Alert: " + request.messageText + " - " + request.informativeText);
        return 0;
    }
};

std::mutex g_mutex;
std::shared_ptr<AlertPresenter> g_presenter;

std::shared_ptr<AlertPresenter> current() {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Made on first need, so installing an empty pointer brings the console presenter back at the
    // next call.
    if (!g_presenter) g_presenter = std::make_shared<ConsoleAlertPresenter>();
    return g_presenter;
}
}  // namespace

AlertPresenter& AlertPresenter::instance() { return *current(); }

void AlertPresenter::install(std::shared_ptr<AlertPresenter> presenter) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_presenter = std::move(presenter);
}

int AlertPresenter::showOnMainThread(const AlertRequest& request) {
    // The local shared pointer keeps this presenter alive through the wait even if another is
    // installed meanwhile.
    auto presenter = current();
    int answer = 0;
    MainThread::instance().postAndWait([&] { answer = presenter->runModal(request); });
    return answer;
}
