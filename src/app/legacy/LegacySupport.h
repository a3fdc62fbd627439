#pragma once
// Small helpers the first-generation views share: frames given from the
// bottom-left corner, pictures kept by name, the legacy alert, texts by key
// and the network probe run off the main thread.
#include "app/AppText.h"

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <string>

namespace Legacy {

// Places the widget at a frame whose origin is the parent's bottom-left corner.
void place(QWidget* widget, int x, int y, int width, int height);
void place(QWidget* widget, const QRect& bottomLeftFrame);
// The frame of the widget measured from its parent's bottom-left corner.
QRect frameOf(const QWidget* widget);

// A text by key, as the current windows look it up.
using AppText::text;

// Shows the named picture in the label (an animated GIF plays); the name is
// kept in the label's "imageName" property so the state can be read back.
void setImage(QLabel* label, const std::string& name);
std::string imageName(const QWidget* label);

// The legacy alert: "Strato Harbor™ Software", "OK", the product icon;
// titleKey, when given, is looked up instead of the fixed title.
void alert(const std::string& message, const std::string& titleKey = std::string());
// The same alert from any thread, shown on the main thread.
void alertOnMainThread(const std::string& message);

// The internet probe: answers whether the probe page came back. The default
// fetches the configured probe page (5 s time-out); tests may set another.
using Probe = std::function<bool()>;
void setProbe(Probe probe);
// Runs the probe on a worker thread and hands the answer to done on the main
// thread, unless the receiver is gone by then.
void probeThen(QObject* receiver, std::function<void(bool reachable)> done);

}  // namespace Legacy
