// SPDX-License-Identifier: MIT
#pragma once

// What the page benchmarks share: one panel page shown in a window of its
// own, and the time from an action until the page has drawn its result.

#include "viewmodels/symbol_icons.h"
#include "viewmodels/thumbnail_provider.h"
#include "wait_until.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

namespace corvelle::bench {

inline void idle(int ms)
{
    waitUntil([] { return false; }, ms);
}

// The page (a QML type of the Corvelle module) in a 320 × 480 window,
// shown; null with the reason on standard error when it cannot be made.
inline std::unique_ptr<QQuickWindow> showPage(QQmlEngine& engine, const QByteArray& page)
{
    engine.addImportPath(QStringLiteral("qrc:/"));  // where the module's views are
    engine.addImageProvider(QString::fromLatin1(ThumbnailProvider::name), new ThumbnailProvider);
    corvelle::SymbolIcons::addTo(engine);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Corvelle\nWindow { width: 320; height: 480; visible: true; " + page
                          + " { anchors.fill: parent } }",
                      QUrl());
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.create()));
    if (!window)
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
    return window;
}

// Milliseconds from calling `act` until the first frame drawn after
// `sender` emitted `changed`; negative when that never happened.
template <class Sender, class Signal>
double timeToFrame(QQuickWindow& window, Sender* sender, Signal changed, const std::function<void()>& act)
{
    bool seen = false;
    bool drawn = false;
    auto onChange = QObject::connect(sender, changed, [&] { seen = true; });
    auto onFrame = QObject::connect(&window, &QQuickWindow::frameSwapped, [&] { drawn = drawn || seen; });
    QElapsedTimer timer;
    timer.start();
    act();
    const bool ok = waitUntil([&] { return drawn; });
    const double ms = timer.nsecsElapsed() / 1e6;
    QObject::disconnect(onChange);
    QObject::disconnect(onFrame);
    return ok ? ms : -1;
}

// "median_ms=... p95_ms=..." of the samples, for run_benchmarks.py.
inline void printPercentiles(QList<double> samples)
{
    std::sort(samples.begin(), samples.end());
    std::printf("median_ms=%.2f p95_ms=%.2f", samples[samples.size() / 2], samples[samples.size() * 95 / 100]);
}

}  // namespace corvelle::bench
