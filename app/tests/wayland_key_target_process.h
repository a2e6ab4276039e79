// SPDX-License-Identifier: MIT
#pragma once

// wayland_key_target (CORVELLE_KEY_TARGET) run by a test on a Wayland
// session, and what it logged.

#include "test_support.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

namespace corvelle::testing {

// The focused window that logs every key press it gets.
class KeyTarget {
public:
    explicit KeyTarget(const QStringList& arguments = {})
    {
        logPath_ = folder_.filePath(QStringLiteral("keys.log"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(qEnvironmentVariable("CORVELLE_KEY_TARGET"),
                       QStringList{QStringLiteral("--log"), logPath_} + arguments);
    }

    ~KeyTarget()
    {
        process_.kill();
        process_.waitForFinished();
    }

    QStringList lines() const
    {
        QFile log(logPath_);
        if (!log.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    bool waitForLine(const QRegularExpression& pattern, int ms = 10000) const
    {
        return waitFor([&] { return !lines().filter(pattern).isEmpty(); }, ms);
    }

    bool waitUntilFocused() const { return waitForLine(QRegularExpression(QStringLiteral("^ready$")), 15000); }

    QStringList presses(const QString& key) const
    {
        return lines().filter(QRegularExpression(QStringLiteral("^press key=%1 ").arg(key)));
    }

    // The field's text as last logged.
    QString text() const
    {
        const QStringList texts = lines().filter(QRegularExpression(QStringLiteral("^text ")));
        return texts.isEmpty() ? QString() : QUrl::fromPercentEncoding(texts.last().mid(5).toUtf8());
    }

private:
    QTemporaryDir folder_;
    QString logPath_;
    QProcess process_;
};

}  // namespace corvelle::testing
