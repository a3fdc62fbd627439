#pragma once
// The e2e program's Qt side, in a module of its own (libsh_e2e_web.so beside
// the program) that only a run with a YouTube line loads: every other run
// starts without Qt and its web engine, as fast and as small as before.
//
// start: makes the offscreen QApplication (argc and argv must outlive it),
// installs the Qt main thread and the web view; answers false when it could
// not. processEvents: runs the Qt loop for up to ms milliseconds. stop: ends
// the QApplication.
extern "C" {
bool sh_e2e_web_start(int* argc, char** argv);
void sh_e2e_web_process_events(int ms);
void sh_e2e_web_stop();
}
