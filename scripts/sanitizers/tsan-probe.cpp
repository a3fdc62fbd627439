// Races of our own that ThreadSanitizer must still report with the
// suppressions of tsan.supp in place; scripts/test-sanitizers.sh tsan builds
// this program and fails when a case goes unreported. A suppression that names
// a whole library hides such races, since it matches when any frame of either
// stack lies in that library.
//   tsan-probe timer    a worker thread and a QTimer slot write one plain int
//                       (the slot runs under Qt's and GLib's event dispatch)
//   tsan-probe socket   one thread sends on a Poco socket while another
//                       closes it (our own client socket, not a test server)
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

int shared = 0;  // written by two threads with nothing ordering them

int timerRace(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::atomic<bool> stop{false};
    std::thread worker([&stop] {
        while (!stop.load(std::memory_order_relaxed)) {
            ++shared;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, &app, [&] {
        ++shared;
        if (++ticks == 20) app.quit();
    });
    timer.start(2);
    app.exec();
    stop.store(true, std::memory_order_relaxed);
    worker.join();
    return 0;
}

int socketRace() {
    Poco::Net::ServerSocket listener(Poco::Net::SocketAddress("127.0.0.1", 0));
    Poco::Net::StreamSocket client(listener.address());
    Poco::Net::StreamSocket peer = listener.acceptConnection();
    std::atomic<bool> sent{false};
    std::thread sender([&client, &sent] {
        char byte = 'x';
        try {
            client.sendBytes(&byte, 1);
        } catch (const Poco::Exception&) {
        }
        sent.store(true, std::memory_order_relaxed);
    });
    while (!sent.load(std::memory_order_relaxed)) std::this_thread::yield();
    client.close();
    sender.join();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "timer") == 0) return timerRace(argc, argv);
    if (argc == 2 && std::strcmp(argv[1], "socket") == 0) return socketRace();
    std::fprintf(stderr, "usage: %s timer|socket\n", argv[0]);
    return 2;
}
